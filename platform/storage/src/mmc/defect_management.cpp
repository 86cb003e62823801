// Defect management of DVD-RAM, BD-RE, BD-R in random recording mode, HD DVD-RAM and Mount
// Rainier media: a block that fails while it is written is replaced by a block of the spare
// area, the write goes on, and reads of that block come from its replacement. The image keeps
// the data at the logical address, so that it stays readable as it stands.
#include <algorithm>

#include "recorder_core.h"

namespace storage {

uint32_t FreeSpareBlocks(const MediumState& S) {
  uint32_t Used = uint32_t(S.ReplacedBlocks.size());
  return S.SpareBlocks > Used ? S.SpareBlocks - Used : 0;
}

bool BlockReplaced(const MediumState& S, uint32_t Lba) {
  return std::binary_search(S.ReplacedBlocks.begin(), S.ReplacedBlocks.end(), Lba);
}

bool ReplaceBlock(MediumState& S, uint32_t Lba) {
  if (FreeSpareBlocks(S) == 0 || S.ReplacedBlocks.size() >= kMaxReplacedBlocks) return false;
  auto At = std::lower_bound(S.ReplacedBlocks.begin(), S.ReplacedBlocks.end(), Lba);
  if (At == S.ReplacedBlocks.end() || *At != Lba) S.ReplacedBlocks.insert(At, Lba);
  return true;
}

uint32_t FirstBadBlock(const RecorderCore& C, uint32_t Lba, uint32_t Count) {
  const MediumState* S = C.Disc ? &C.Disc->State() : nullptr;
  for (auto It = C.MediumErrors.lower_bound(Lba); It != C.MediumErrors.end() && *It < Lba + Count;
       ++It) {
    if (!S || !BlockReplaced(*S, *It)) return *It;
  }
  return Lba + Count;
}

}  // namespace storage
