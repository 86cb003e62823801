// The tables behind tape densities: the format record of each density (default block size and
// the ECC grouping of physical blocks), the nominal capacity, the speed code of a model at a
// transfer rate, and the severity of each TapeAlert flag.
#include "cdb/quirks.h"
#include "tape/tape_engine.h"

namespace {

// Records A to E, in that order.
const CdbTapeFormatRecord kFormats[] = {
    {512, 1, 0, 1, 0},
    {512, 1, 0, 2, 0},
    {1024, 14, 2, 16, 0},
    {0, 0, 0, 0, 1},
    {32768, 0, 0, 0, 1},
};
enum { kRecordA, kRecordB, kRecordC, kRecordD, kRecordE };

struct DensityCapacity {
  UCHAR Density;
  ULONG MB;
};
const DensityCapacity kCapacities[] = {
    {4, 40},     {5, 90},      {15, 125},    {16, 150},    {17, 525},   {18, 1350}, {19, 1300},
    {21, 1000},  {22, 2100},   {23, 6000},   {24, 6000},   {25, 20000}, {26, 20000}, {27, 40000},
    {28, 70000}, {34, 2000},   {36, 4000},   {37, 12000},  {38, 20001}, {40, 5000},
};
constexpr UCHAR kDensityNot8mm = 21;  // its capacity means another format on 8 mm drives

// Speed codes by tape type (rows) and the rates 0x1000, 0x2000, 0x4000, 0x8000 (columns).
const USHORT kSpeedRates[] = {0x1000, 0x2000, 0x4000, 0x8000};
const UCHAR kSpeedCodes[][4] = {{0, 0, 0, 0}, {1, 0, 2, 0}, {1, 2, 3, 0}};

// One byte per flag 1 to 64: 3 critical, 2 warning, 1 information, 0 no such flag.
const UCHAR kAlertSeverity[64] = {
    2, 2, 2, 3, 3, 3, 2, 2, 3, 1, 1, 1, 3, 3, 2, 3, 2, 2, 1, 3, 2, 3, 3, 2, 2, 2, 2,
    2, 2, 3, 3, 2, 3, 2, 2, 2, 2, 3, 2, 3, 3, 2, 3, 3, 3, 2, 0, 0, 0, 2, 2, 3, 3, 3,
};

bool StartsWith(const char* S, const char* Prefix) {
  for (ULONG i = 0; Prefix[i] != '\0'; ++i)
    if (S == nullptr || S[i] != Prefix[i]) return false;
  return true;
}

}  // namespace

const CdbTapeFormatRecord& CdbTapeFormatOf(UCHAR Density, USHORT Exabyte8mm) {
  switch (Density) {
    case 4: case 5: case 15: return kFormats[kRecordA];
    case 16: return kFormats[kRecordB];
    case 17: case 21: case 34: return kFormats[Exabyte8mm ? kRecordD : kRecordC];
    case 23: case 24: case 25: case 26: case 27: case 28: case 39: return kFormats[kRecordE];
    default: return kFormats[kRecordD];
  }
}

ULONG CdbDensityCapacity(UCHAR Density, USHORT Exabyte8mm) {
  if (Density == kDensityNot8mm && Exabyte8mm) return 0;
  for (const DensityCapacity& c : kCapacities)
    if (c.Density == Density) return c.MB;
  return 0;
}

UCHAR CdbTapeSpeedCode(const char* Vendor, const char* Product, USHORT MaxRate) {
  for (const CdbTapeModel& row : CdbTapeModelTable) {
    if (!StartsWith(Vendor, row.Vendor) || !StartsWith(Product, row.Product)) continue;
    if (row.TapeType >= sizeof(kSpeedCodes) / sizeof(kSpeedCodes[0])) return 0;
    for (ULONG i = 0; i < 4; ++i)
      if (kSpeedRates[i] == MaxRate) return kSpeedCodes[row.TapeType][i];
    return 0;
  }
  return 0;
}

UCHAR CdbTapeAlertSeverity(UCHAR Flag) { return Flag >= 1 && Flag <= 64 ? kAlertSeverity[Flag - 1] : 0; }

// Translated densities record fixed physical blocks of the record's size in groups of data and
// ECC blocks after some leading blocks; two half-size logical blocks share one physical block.
ULONG CdbLogicalToPhysical(ULONG Logical, ULONG BlockSize, UCHAR Density, USHORT Exabyte8mm, UCHAR* HalfBlock) {
  const CdbTapeFormatRecord& f = CdbTapeFormatOf(Density, Exabyte8mm);
  if (f.DataPerGroup == 0 || BlockSize == 0 || f.BlockSize == 0) return Logical;
  const ULONGLONG physicalSize = f.BlockSize;
  ULONGLONG a = Logical;
  if (BlockSize * 2 == physicalSize) {
    *HalfBlock = UCHAR(Logical & 1);
    a = Logical / 2;
  } else {
    a *= (BlockSize + physicalSize - 1) / physicalSize;
  }
  const ULONGLONG physical = a + f.LeadingBlocks + a / f.DataPerGroup * f.EccPerGroup;
  return physical > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(physical);
}

ULONG CdbPhysicalToLogical(ULONG Physical, UCHAR HalfBlock, ULONG BlockSize, UCHAR Density, USHORT Exabyte8mm) {
  const CdbTapeFormatRecord& f = CdbTapeFormatOf(Density, Exabyte8mm);
  if (f.DataPerGroup == 0 || BlockSize == 0 || f.BlockSize == 0) return Physical;
  const ULONGLONG physicalSize = f.BlockSize;
  ULONGLONG a = Physical < f.LeadingBlocks ? 0 : Physical - f.LeadingBlocks;
  a -= ULONGLONG(f.EccPerGroup) * (a / (f.DataPerGroup + f.EccPerGroup));
  const ULONGLONG logical = BlockSize * 2 == physicalSize ? a * 2 + (HalfBlock & 1) : a / ((BlockSize + physicalSize - 1) / physicalSize);
  return logical > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(logical);
}
