// The record the engine answers QOPENMEDIA and QREOPENMEDIA with: what medium is in the drive.
#pragma once
#include <ntddk.h>
#include <stddef.h>

// Status bits (offset 20).
enum : USHORT {
  MI_CHANGED = 0x1, MI_FORMATTED = 0x2, MI_WRITE_PROTECT = 0x4, MI_WRITEABLE = 0x8,
  MI_FORMATTABLE = 0x10, MI_CLOSED = 0x20, MI_UNREADABLE = 0x40, MI_EXTENDED_VALID = 0x80,
  MI_FILEMARKS = 0x100, MI_EARLY_WARNING = 0x200, MI_REWRITES = 0x400, MI_OVERWRT_ERASE = 0x800,
  MI_HIDDEN_DEFECT = 0x1000, MI_HIDDEN_ECC = 0x2000, MI_EOD = 0x4000,
};
// Feature bits (offset 22).
enum : USHORT {
  MF_HW_ECC = 0x1, MF_HW_COMPRESS = 0x2, MF_MULTI_FORMAT = 0x4, MF_QFA = 0x8, MF_ACCUTRAK = 0x10,
  MF_ABS_SEEKS = 0x20, MF_REL_SEEKS = 0x40, MF_REVERSE_SEEKS = 0x80, MF_REM_CAP = 0x100,
  MF_SESSIONS = 0x200, MF_SAO = 0x400,
};
// Media kind bits (offset 29).
enum : USHORT {
  MK_CD = 0x1, MK_DVD = 0x2, MK_DDCD = 0x4, MK_BD = 0x8, MK_HDDVD = 0x10, MK_WRITE_ONCE = 0x100,
  MK_REWRITABLE = 0x200, MK_PLUS_R = 0x400, MK_RAM = 0x800, MK_DL = 0x1000,
};
// Drive write capabilities (offset 31).
enum : ULONG {
  WC_CDR = 1u << 9, WC_CDRW = 1u << 10, WC_DDCDR = 1u << 11, WC_DDCDRW = 1u << 12,
  WC_DVDR = 1u << 13, WC_DVDR_DL = 1u << 14, WC_DVDRW_RO = 1u << 15, WC_DVDPR = 1u << 17,
  WC_DVDPR_DL = 1u << 18, WC_DVDPRW = 1u << 19, WC_DVDPRW_DL = 1u << 20, WC_DVDRAM = 1u << 21,
  WC_MRW = 1u << 22, WC_BD1 = 1u << 23, WC_BD2 = 1u << 24, WC_HDDVDR = 1u << 26,
  WC_HDDVDRW = 1u << 27,
};

#pragma pack(push, 1)
struct MEDIA_INFO {
  ULONG CapacityMB;
  ULONG CapacityBlocks;
  ULONG BlockSize;
  USHORT BlocksPerPacket;  // tapes: sectors
  USHORT Segments;
  UCHAR Tracks;  // optical: 1 when formatted rewritable or restricted-overwrite
  UCHAR Sectors;
  UCHAR Cylinders;
  UCHAR Heads;
  USHORT StatusBits;
  USHORT FeatureBits;
  ULONG DiscId;
  UCHAR Sessions;
  USHORT MediaKind;    // unaligned on purpose: the wire layout
  ULONG WriteCaps;     // unaligned on purpose: the wire layout
  UCHAR Reserved35[25];
};
#pragma pack(pop)
static_assert(sizeof(MEDIA_INFO) == 60);
static_assert(offsetof(MEDIA_INFO, CapacityBlocks) == 4 && offsetof(MEDIA_INFO, BlockSize) == 8);
static_assert(offsetof(MEDIA_INFO, BlocksPerPacket) == 12 && offsetof(MEDIA_INFO, Segments) == 14);
static_assert(offsetof(MEDIA_INFO, Tracks) == 16 && offsetof(MEDIA_INFO, Sectors) == 17);
static_assert(offsetof(MEDIA_INFO, Cylinders) == 18 && offsetof(MEDIA_INFO, Heads) == 19);
static_assert(offsetof(MEDIA_INFO, StatusBits) == 20 && offsetof(MEDIA_INFO, FeatureBits) == 22);
static_assert(offsetof(MEDIA_INFO, DiscId) == 24 && offsetof(MEDIA_INFO, Sessions) == 28);
static_assert(offsetof(MEDIA_INFO, MediaKind) == 29 && offsetof(MEDIA_INFO, WriteCaps) == 31);
static_assert(offsetof(MEDIA_INFO, Reserved35) == 35);
