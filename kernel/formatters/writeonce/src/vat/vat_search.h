// Finding the volume's allocation table at mount: the last written block first, then, after a
// power loss, a scan of the open session for the newest table that still describes the volume.
#pragma once
#include <udf/primitives.h>

#include "space/space_budget.h"
#include "vat/vat_volume.h"

namespace udfa {

// Cap on the allocation extent blocks followed for one table body.
constexpr ULONG kMaxVatContinuations = 64;
// The scan reads the session backwards in windows of this many blocks, each ascending.
constexpr ULONG kRecoveryWindow = 257;
// Blocks skipped (and counted as done) after a read error in the scan.
constexpr ULONG kRecoverySkip = 7;

struct VatSearch {
  VatBlockSource* Source;
  SpaceBudget* Budget;  // bound: its table receives the entries
  VatVolumeFields* Volume;
  UCHAR* IcbBuffer;  // one block: the table's entry as found
  // Where the volume's file set descriptor lies (a virtual block as the logical volume names
  // it): a candidate is taken only when it maps a file set descriptor there and a root
  // directory through it. A length of 0 skips the check.
  udf::Extent FileSet{};
};

// Reads the table whose entry is at Icb (a physical partition block); the budget's table then
// holds its entries and the volume its fields. False for anything that is not a sound table.
bool ReadVirtualAllocationTable(VatSearch& Search, const udf::Extent& Icb);
// Looks for the newest table; without Probe, scans the session when the last written block is
// none. False (the volume marked as having none) when no table is found.
bool FindVirtualAllocationTable(VatSearch& Search, bool Probe);

}  // namespace udfa
