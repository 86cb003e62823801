// The built-in disc layouts of blank media: for each medium key and UDF revision, the blocks
// at which the empty volume's structures stand and the parameters they are built from.
#pragma once
#include <nt/types.h>

namespace bmfs {

// An entry whose value has bit 31 set is a parameter (the low 31 bits); otherwise the value is
// the disc block of the entry's structure.
constexpr ULONG kLayoutParameter = 0x80000000;

enum LayoutCode : ULONG {
  LAYOUT_MEDIA_KEY = 0x10,
  LAYOUT_REVISION = 0x20,
  LAYOUT_PARTITION_KIND = 0x30,
  LAYOUT_PACKET = 0x50,
  LAYOUT_ZERO_BLOCK = 1,
  LAYOUT_BEA = 0x110,
  LAYOUT_NSR = 0x111,
  LAYOUT_TEA = 0x112,
  LAYOUT_ANCHOR = 0x400,
  LAYOUT_MAIN_SEQUENCE = 0x402,
  LAYOUT_RESERVE_SEQUENCE = 0x403,
  LAYOUT_PRIMARY = 0x411,
  LAYOUT_LOGICAL_TYPE1 = 0x412,
  LAYOUT_LOGICAL_SPARABLE = 0x413,
  LAYOUT_LOGICAL_VIRTUAL = 0x414,
  LAYOUT_PARTITION = 0x415,
  LAYOUT_UNALLOCATED = 0x416,
  LAYOUT_LV_INFO = 0x417,
  LAYOUT_IMPLEMENTATION_USE = 0x418,
  LAYOUT_IMPLEMENTATION_USE_2 = 0x419,
  LAYOUT_INTEGRITY = 0x41F,
  LAYOUT_TERMINATOR = 0x420,
  LAYOUT_UNALLOCATED_CHUNK = 0x430,
  LAYOUT_SPARING_TABLE = 0x440,
  LAYOUT_FIRST_SPARE = 0x450,
  LAYOUT_LAST_SPARE = 0x452,
  LAYOUT_PARTITION_START = 0x500,
  LAYOUT_FILE_SET = 0x502,
  LAYOUT_ROOT_ENTRY = 0x503,
  LAYOUT_ROOT_DATA = 0x504,
  LAYOUT_STREAM_ENTRY = 0x505,
  LAYOUT_STREAM_DATA = 0x506,
  LAYOUT_NON_ALLOCATABLE = 0x507,
  LAYOUT_SPACE_BITMAP = 0x510,
  LAYOUT_VAT_150 = 0x601,
  LAYOUT_VAT_200 = 0x603,
  LAYOUT_END = 0x1000,
};

// The partition kinds of LAYOUT_PARTITION_KIND.
enum : ULONG { PARTITION_KIND_BITMAP = 1, PARTITION_KIND_VAT = 2 };

struct LayoutEntry {
  ULONG Code;
  ULONG Value;
};

struct DiscLayout {
  const LayoutEntry* Entries;  // null: the slot that ends the table
  ULONG Count;
};

// The layouts, ended by an empty slot.
extern const DiscLayout DiscLayoutTable[];

// The index of the next entry with Code at or after Start (Value gets its value, bit 31
// cleared), or Count when there is none.
ULONG FindLayoutEntry(const DiscLayout& Layout, ULONG Code, ULONG Start, ULONG* Value = nullptr);

// The layout key of a media key: bit 31 set, and bit 0 when bit 3 is clear.
ULONG LayoutKeyFor(ULONG MediaKey);

constexpr LONG kNoLayout = -2;
constexpr LONG kBadLayout = -3;
// 0 and the first layout of the table with that key and revision, its chunk (the packet, 1
// when absent or 0); kNoLayout when none, kBadLayout when it does not end with LAYOUT_END.
LONG FindDiscLayout(ULONG LayoutKey, ULONG Revision, DiscLayout* Layout, ULONG* Chunk);

}  // namespace bmfs
