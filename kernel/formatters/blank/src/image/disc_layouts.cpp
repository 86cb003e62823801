// The 22 layouts of blank media in three families: sparable partitions on rewritable media that
// leave defects to the file system, plain partitions with a space bitmap on drives that manage
// defects themselves, and virtual allocation tables on write-once media.
#include "image/disc_layouts.h"

#include <udf/osta_udf.h>

#include <initializer_list>

namespace bmfs {

namespace {

constexpr ULONG kMaxLayoutEntries = 64;

// A layout under construction; the table keeps the finished ones.
struct LayoutBuilder {
  LayoutEntry Entries[kMaxLayoutEntries] = {};
  ULONG Count = 0;

  constexpr void Parameter(ULONG Code, ULONG Value) { Entries[Count++] = {Code, kLayoutParameter | Value}; }
  constexpr void Block(ULONG Code, ULONG At) { Entries[Count++] = {Code, At}; }
  // PVD, LVD, PD, USD, LV Info, [IUVD], TD at consecutive blocks from Start; the TD stands on
  // TerminatorOffset (the IUVD's block when they share one).
  constexpr void Sequence(ULONG Start, ULONG LogicalCode, bool ImplementationUse, ULONG TerminatorOffset) {
    Block(LAYOUT_PRIMARY, Start);
    Block(LogicalCode, Start + 1);
    Block(LAYOUT_PARTITION, Start + 2);
    Block(LAYOUT_UNALLOCATED, Start + 3);
    Block(LAYOUT_LV_INFO, Start + 4);
    if (ImplementationUse) Block(LAYOUT_IMPLEMENTATION_USE, Start + 5);
    Block(LAYOUT_TERMINATOR, Start + TerminatorOffset);
  }
  // The zero block 0 and the parameters every layout starts with.
  constexpr void Header(const ULONG (&Keys)[2], ULONG Revision, ULONG Kind, ULONG Packet, ULONG Main, ULONG Reserve) {
    Block(LAYOUT_ZERO_BLOCK, 0);
    for (ULONG key : Keys)
      if (key) Parameter(LAYOUT_MEDIA_KEY, key);
    Parameter(LAYOUT_REVISION, Revision);
    Parameter(LAYOUT_PARTITION_KIND, Kind);
    Parameter(LAYOUT_PACKET, Packet);
    Parameter(LAYOUT_MAIN_SEQUENCE, Main);
    Parameter(LAYOUT_RESERVE_SEQUENCE, Reserve);
  }
  constexpr void Recognition() {
    Block(LAYOUT_BEA, 16);
    Block(LAYOUT_NSR, 17);
    Block(LAYOUT_TEA, 18);
  }
};

constexpr ULONG kAnchor = 256;
constexpr ULONG kIntegrity = 416;

// Family A: a sparable partition.
struct SparableRow {
  ULONG Keys[2];  // the second 0 when the layout serves one key
  ULONG Revision, Packet;
  bool Unallocated;  // chunks at 448, 480 and 512
  ULONG LastSpare, Start, Bitmap, ZeroBlock, End;
  bool ImplementationUse;  // an IUVD after the LV Info descriptor
  bool SharedTerminator;   // the TD on the IUVD's block
};

constexpr LayoutBuilder Sparable(const SparableRow& R) {
  LayoutBuilder b;
  b.Header(R.Keys, R.Revision, PARTITION_KIND_BITMAP, R.Packet, 352, 384);
  if (R.Unallocated)
    for (ULONG at : {448u, 480u, 512u}) b.Parameter(LAYOUT_UNALLOCATED_CHUNK, at);
  b.Parameter(LAYOUT_FIRST_SPARE, 544);
  b.Parameter(LAYOUT_LAST_SPARE, R.LastSpare);
  b.Parameter(LAYOUT_PARTITION_START, R.Start);
  b.Recognition();
  b.Block(LAYOUT_ANCHOR, kAnchor);
  b.Block(LAYOUT_SPARING_TABLE, 288);
  const ULONG terminator = R.ImplementationUse && !R.SharedTerminator ? 6 : 5;
  b.Sequence(352, LAYOUT_LOGICAL_SPARABLE, R.ImplementationUse, terminator);
  b.Sequence(384, LAYOUT_LOGICAL_SPARABLE, R.ImplementationUse, terminator);
  b.Block(LAYOUT_INTEGRITY, kIntegrity);
  b.Block(LAYOUT_TERMINATOR, kIntegrity + 1);
  b.Block(LAYOUT_NON_ALLOCATABLE, R.Start);
  b.Block(LAYOUT_FILE_SET, R.Start + 1);
  b.Block(LAYOUT_ROOT_ENTRY, R.Start + 2);
  b.Block(LAYOUT_ROOT_DATA, R.Start + 3);
  if (R.Revision >= udf::UDF_REVISION_200) {
    b.Block(LAYOUT_STREAM_ENTRY, R.Start + 4);
    b.Block(LAYOUT_STREAM_DATA, R.Start + 5);
  }
  b.Block(LAYOUT_SPACE_BITMAP, R.Bitmap);
  if (R.ZeroBlock) b.Block(LAYOUT_ZERO_BLOCK, R.ZeroBlock);
  b.Block(LAYOUT_END, R.End);
  return b;
}

// Family B: a type 1 partition with a space bitmap.
struct BitmapRow {
  ULONG Keys[2];  // the second 0 when the layout serves one key
  ULONG Revision, Packet, Main, Reserve;
  bool Unallocated;  // the Mount Rainier chunks
  ULONG Start, Bitmap, End;
  bool ImplementationUse;
};

constexpr LayoutBuilder Bitmap(const BitmapRow& R) {
  LayoutBuilder b;
  b.Header(R.Keys, R.Revision, PARTITION_KIND_BITMAP, R.Packet, R.Main, R.Reserve);
  if (R.Unallocated)
    for (ULONG at : {320u, 384u, 448u, 480u, 512u, 544u, 576u, 608u}) b.Parameter(LAYOUT_UNALLOCATED_CHUNK, at);
  b.Parameter(LAYOUT_PARTITION_START, R.Start);
  b.Recognition();
  b.Block(LAYOUT_ANCHOR, kAnchor);
  const ULONG terminator = R.ImplementationUse ? 6 : 5;
  b.Sequence(R.Main, LAYOUT_LOGICAL_TYPE1, R.ImplementationUse, terminator);
  b.Sequence(R.Reserve, LAYOUT_LOGICAL_TYPE1, R.ImplementationUse, terminator);
  b.Block(LAYOUT_INTEGRITY, kIntegrity);
  b.Block(LAYOUT_TERMINATOR, kIntegrity + 1);
  b.Block(LAYOUT_FILE_SET, R.Start);
  b.Block(LAYOUT_ROOT_ENTRY, R.Start + 3);
  b.Block(LAYOUT_ROOT_DATA, R.Start + 4);
  if (R.Revision >= udf::UDF_REVISION_200) {
    b.Block(LAYOUT_STREAM_ENTRY, R.Start + 5);
    b.Block(LAYOUT_STREAM_DATA, R.Start + 6);
  }
  b.Block(LAYOUT_SPACE_BITMAP, R.Bitmap);
  b.Block(LAYOUT_END, R.End);
  return b;
}

// Family C: a virtual allocation table; the VAT's entry is the image's last block.
struct VirtualRow {
  ULONG Keys[2];
  ULONG Revision, Packet, Vat;
};

constexpr ULONG kVirtualStart = 549;

constexpr LayoutBuilder Virtual(const VirtualRow& R) {
  LayoutBuilder b;
  b.Header(R.Keys, R.Revision, PARTITION_KIND_VAT, R.Packet, 513, 529);
  b.Parameter(LAYOUT_PARTITION_START, kVirtualStart);
  b.Block(LAYOUT_ANCHOR, 512);
  b.Sequence(513, LAYOUT_LOGICAL_VIRTUAL, true, 6);
  b.Sequence(529, LAYOUT_LOGICAL_VIRTUAL, true, 6);
  b.Block(LAYOUT_INTEGRITY, 545);
  b.Block(LAYOUT_TERMINATOR, 546);
  b.Block(LAYOUT_FILE_SET, kVirtualStart);
  if (R.Revision >= udf::UDF_REVISION_200) {
    b.Block(LAYOUT_STREAM_ENTRY, 550);
    b.Block(LAYOUT_STREAM_DATA, 551);
    b.Block(LAYOUT_ROOT_ENTRY, 552);
    b.Block(LAYOUT_ROOT_DATA, 553);
    b.Block(LAYOUT_VAT_200, R.Vat);
  } else {
    b.Block(LAYOUT_ROOT_ENTRY, 550);
    b.Block(LAYOUT_ROOT_DATA, 551);
    b.Block(LAYOUT_VAT_150, R.Vat);
  }
  b.Block(LAYOUT_END, R.Vat);
  return b;
}

constexpr ULONG R150 = udf::UDF_REVISION_150, R200 = udf::UDF_REVISION_200, R102 = udf::UDF_REVISION_102;

constexpr LayoutBuilder kLayouts[] = {
    // CD-RW; DVD+RW and DVD-RW; HD DVD-RW.
    Sparable({{0x11, 0}, R150, 32, true, 4160, 4192, 4288, 4320, 4352, true, false}),
    Sparable({{0x11, 0}, R200, 32, true, 4160, 4192, 4288, 4320, 4352, true, true}),
    Sparable({{0x21, 0x41}, R150, 32, true, 8720, 10016, 10112, 0, 10624, false, false}),
    Sparable({{0x21, 0x41}, R200, 16, false, 8720, 10016, 10080, 0, 10400, false, false}),
    Sparable({{0x201, 0}, R150, 32, true, 33280, 34576, 34672, 0, 35632, false, false}),
    Sparable({{0x201, 0}, R200, 32, false, 33280, 34576, 34672, 0, 35632, false, false}),
    // CD-RW and DVD+RW in a Mount Rainier drive; DVD-RAM; BD-RE; HD DVD-RAM.
    Bitmap({{0x13, 0x23}, R102, 32, 288, 352, true, 640, 672, 736, false}),
    Bitmap({{0x13, 0x23}, R200, 32, 288, 352, true, 640, 672, 736, false}),
    Bitmap({{0x81, 0}, R150, 32, 352, 384, false, 864, 896, 1216, true}),
    Bitmap({{0x81, 0}, R200, 16, 352, 384, false, 864, 896, 1216, true}),
    Bitmap({{0x101, 0}, R150, 32, 352, 384, false, 864, 896, 2496, true}),
    Bitmap({{0x101, 0}, R200, 32, 352, 384, false, 864, 896, 2496, true}),
    Bitmap({{0x801, 0}, R150, 32, 352, 384, false, 864, 896, 1856, true}),
    Bitmap({{0x801, 0}, R200, 32, 352, 384, false, 864, 896, 1856, true}),
    // CD-R; DVD+R and DVD-R; BD-R; HD DVD-R.
    Virtual({{0x18, 0}, R150, 1, 552}),
    Virtual({{0x18, 0}, R200, 1, 559}),
    Virtual({{0x28, 0x48}, R150, 16, 559}),
    Virtual({{0x28, 0x48}, R200, 16, 559}),
    Virtual({{0x108, 0}, R150, 32, 575}),
    Virtual({{0x108, 0}, R200, 32, 575}),
    Virtual({{0x408, 0}, R150, 32, 575}),
    Virtual({{0x408, 0}, R200, 32, 575}),
};

}  // namespace

const DiscLayout DiscLayoutTable[] = {
#define LAYOUT_SLOT(i) {kLayouts[i].Entries, kLayouts[i].Count}
    LAYOUT_SLOT(0),  LAYOUT_SLOT(1),  LAYOUT_SLOT(2),  LAYOUT_SLOT(3),  LAYOUT_SLOT(4),  LAYOUT_SLOT(5),
    LAYOUT_SLOT(6),  LAYOUT_SLOT(7),  LAYOUT_SLOT(8),  LAYOUT_SLOT(9),  LAYOUT_SLOT(10), LAYOUT_SLOT(11),
    LAYOUT_SLOT(12), LAYOUT_SLOT(13), LAYOUT_SLOT(14), LAYOUT_SLOT(15), LAYOUT_SLOT(16), LAYOUT_SLOT(17),
    LAYOUT_SLOT(18), LAYOUT_SLOT(19), LAYOUT_SLOT(20), LAYOUT_SLOT(21),
#undef LAYOUT_SLOT
    {nullptr, 0},
};
static_assert(sizeof(DiscLayoutTable) / sizeof(DiscLayoutTable[0]) == sizeof(kLayouts) / sizeof(kLayouts[0]) + 1);

ULONG FindLayoutEntry(const DiscLayout& Layout, ULONG Code, ULONG Start, ULONG* Value) {
  for (ULONG i = Start; i < Layout.Count; i++) {
    if (Layout.Entries[i].Code != Code) continue;
    if (Value) *Value = Layout.Entries[i].Value & ~kLayoutParameter;
    return i;
  }
  return Layout.Count;
}

ULONG LayoutKeyFor(ULONG MediaKey) {
  constexpr ULONG kWriteOnceBit = 0x8;
  return kLayoutParameter | MediaKey | ((MediaKey & kWriteOnceBit) ? 0 : 1);
}

LONG FindDiscLayout(ULONG LayoutKey, ULONG Revision, DiscLayout* Layout, ULONG* Chunk) {
  const ULONG revision = kLayoutParameter | Revision;
  for (const DiscLayout* l = DiscLayoutTable; l->Entries; l++) {
    bool keyMatches = false, revisionMatches = false;
    for (ULONG i = 0; i < l->Count; i++) {
      keyMatches |= l->Entries[i].Code == LAYOUT_MEDIA_KEY && l->Entries[i].Value == LayoutKey;
      revisionMatches |= l->Entries[i].Code == LAYOUT_REVISION && l->Entries[i].Value == revision;
    }
    if (!keyMatches || !revisionMatches) continue;
    if (!l->Count || l->Entries[l->Count - 1].Code != LAYOUT_END) return kBadLayout;
    ULONG packet = 0;
    if (FindLayoutEntry(*l, LAYOUT_PACKET, 0, &packet) == l->Count || packet == 0) packet = 1;
    *Layout = *l;
    *Chunk = packet;
    return 0;
  }
  return kNoLayout;
}

}  // namespace bmfs
