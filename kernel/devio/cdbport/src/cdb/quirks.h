// Drive identification: the tape model table and the recorder quirk table give each drive a
// 32-bit quirk word that selects its recorder command-set class and switches single behaviours
// of the command handlers.
#pragma once
#include <ntddk.h>

// Quirk bits (DeviceQuirkFlags).
#define CDB_QUIRK_WAIT_FOR_WRITES 0x00000001u
#define CDB_QUIRK_PACE_WRITES 0x00000002u
#define CDB_QUIRK_SPEED_PROBE_AT_OPEN 0x00000004u
#define CDB_QUIRK_NO_IMMEDIATE_CLOSE 0x00000008u
#define CDB_QUIRK_TAPE_PARTITION_BY_PAGE 0x00000010u
#define CDB_QUIRK_ALWAYS_WRITE12 0x00000020u
#define CDB_QUIRK_FLUSH_BY_EMPTY_WRITE 0x00000040u
#define CDB_QUIRK_MODE_SENSE_BLOCK_DESCRIPTOR 0x00000080u
#define CDB_QUIRK_WRITE10_BYTE9_BIT7 0x00000100u
#define CDB_QUIRK_BLANK_TYPE7 0x00000200u
#define CDB_QUIRK_TAPE_LOG31_UNPROBED 0x00000400u
#define CDB_QUIRK_TAPE_LOG34 0x00000800u
#define CDB_QUIRK_DISC_INFO_AFTER_FLUSH 0x00001000u
#define CDB_QUIRK_WRITE_CACHE_AT_OPEN 0x00002000u
#define CDB_QUIRK_ESTIMATE_WRITTEN_PART 0x00004000u
#define CDB_QUIRK_NO_SESSIONS_FEATURE 0x00008000u
#define CDB_QUIRK_CLASS4_NO_DISC_INFO 0x00020000u
#define CDB_QUIRK_CLASS4 0x00040000u
#define CDB_QUIRK_CLASS1 0x00080000u
#define CDB_QUIRK_CLASS2 0x00100000u
#define CDB_QUIRK_CLASS3 0x00200000u
#define CDB_QUIRK_WRITE_BUDGET_480 0x00400000u
#define CDB_QUIRK_REREAD_FIRST_TRACK 0x00800000u
#define CDB_QUIRK_READ_RETRY_FUA 0x01000000u
#define CDB_QUIRK_ESTIMATE_353 0x02000000u
#define CDB_QUIRK_SEEK_ERROR_IS_NOT_READY 0x04000000u
#define CDB_QUIRK_ULTRA_SPEED_RW 0x08000000u

// The word of a drive that matches no other row.
#define CDB_QUIRK_DEFAULT 0x05800002u

struct CdbTapeModel {
  const char* Vendor;   // prefix; "" matches anything
  const char* Product;  // prefix; "" matches anything
  ULONG Quirks;
  UCHAR TapeType;       // selects the default transfer rates
};

struct CdbRecorderQuirk {
  const char* Vendor;
  const char* Product;
  const char* MinRevision;  // "" always passes
  ULONG Quirks;
};

constexpr ULONG kCdbTapeModelCount = 9;
constexpr ULONG kCdbRecorderQuirkCount = 184;
extern const CdbTapeModel CdbTapeModelTable[kCdbTapeModelCount];
extern const CdbRecorderQuirk CdbRecorderQuirkTable[kCdbRecorderQuirkCount];

// The strings are the trimmed INQUIRY strings; each may be unterminated at its INQUIRY width
// (vendor 8, product 16, revision 4), so no more than that is read. Null counts as empty.
ULONG CdbLookupDeviceFlags(const char* Vendor, const char* Product, const char* Revision);

// Command-set class 1, 2, 4, 3 or 0 of a quirk word, in that order of precedence.
UCHAR CdbRecorderClassOf(ULONG Quirks);
UCHAR CdbRecorderClass(const char* Vendor, const char* Product, const char* Revision);

// Default transfer rates of the first matching tape model; FALSE (and 0, 0) when none matches.
BOOLEAN CdbTapeRates(const char* Vendor, const char* Product, USHORT* Rates, USHORT* MaxRate);

// Drives that the engine treats as rewritable optical (class 7).
BOOLEAN CdbDvdRamModel(const char* Vendor, const char* Product);

inline BOOLEAN CdbQuirkHasAny(ULONG Quirks, ULONG Mask) { return (Quirks & Mask) != 0; }
inline BOOLEAN CdbQuirkHasNoneOutside(ULONG Quirks, ULONG Mask) { return (Quirks & ~Mask) == 0; }
