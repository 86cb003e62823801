// What the mounted formatter reports of its file system for command 40, on to user mode. It
// travels in command packets, so it carries no addresses and has the same layout on both
// widths.
#pragma once
#include <shared/base_types.h>

// Bytes not named are zero.
constexpr ULONG FSINFO_TYPE_NAME_SIZE = 32;
constexpr USHORT FSINFO_VERSION = 0x0100;
constexpr USHORT FSINFO_SIGNATURE = 0xF579;
enum : ULONG {
  FSINFO_METADATA_PARTITION = 0x1,  // the volume keeps its metadata in a partition of its own
  FSINFO_SPARING_TABLE = 0x2,       // partition 0 has a sparing table
  FSINFO_APPENDABLE = 0x4,          // a write-once medium that still takes writes
  FSINFO_GENERIC_OWN = 0x8,         // integrity last written under the generic own identifier
};
struct FileSystemInformation {
  CHAR TypeName[FSINFO_TYPE_NAME_SIZE];  // "UDF", "BLANK"; zero-padded
  USHORT Version;                        // FSINFO_VERSION
  USHORT Signature;                      // FSINFO_SIGNATURE
  ULONG Reserved1;
  USHORT RevisionMajor;  // 0x02 for UDF 2.50
  USHORT RevisionMinor;  // 0x50 for UDF 2.50
  ULONG Reserved2;
  ULONG Flags;              // FSINFO_*
  ULONG SparingEntriesUsed;  // entries of partition 0's sparing map in use
  UCHAR Reserved3[112];
};
static_assert(sizeof(FileSystemInformation) == 168);
static_assert(offsetof(FileSystemInformation, Version) == 0x20);
static_assert(offsetof(FileSystemInformation, RevisionMajor) == 0x28);
static_assert(offsetof(FileSystemInformation, RevisionMinor) == 0x2A);
static_assert(offsetof(FileSystemInformation, Flags) == 0x30);
static_assert(offsetof(FileSystemInformation, SparingEntriesUsed) == 0x34);
