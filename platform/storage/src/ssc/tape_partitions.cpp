// Partitions of a cartridge through the medium partition page (0x11): the page as the drive
// reports it, and the partitioning a MODE SELECT of it asks for.
//
// Fixed partitions (FDP) are the drive's largest layout in equal parts; SDP divides the
// cartridge into the asked number of equal parts; IDP takes the sizes sent, in bytes,
// kilobytes, megabytes or powers of ten by the size unit field, where one partition without a
// size (missing, 0 or 0xFFFF) takes what the others leave. Partitioning empties the cartridge
// and is taken only at the beginning of a partition.
#include <algorithm>

#include "tape_core.h"

namespace storage {
namespace {

constexpr uint8_t kFdp = 0x80, kSdp = 0x40, kIdp = 0x20, kPsum = 0x18, kNotSupported = 0x07;

uint32_t PageLength(const TapeCore& C) { return 8u + 2u * (C.Model.MaxAdditionalPartitions + 1u); }

std::vector<uint32_t> EqualParts(uint32_t Capacity, uint32_t Count) {
  std::vector<uint32_t> Sizes(Count, Capacity / Count);
  Sizes.back() += Capacity % Count;
  return Sizes;
}

uint64_t UnitBytes(uint8_t Psum, uint8_t Units) {
  switch (Psum) {
    case 0: return 1;
    case 1: return 1024;
    case 2: return 1048576;
    default: {
      uint64_t B = 1;
      for (uint8_t I = 0; I < Units && B < (uint64_t(1) << 50); ++I) B *= 10;
      return B;
    }
  }
}

}  // namespace

Page MediumPartitionPage(TapeCore& C, PageControl Control) {
  Page P(PageLength(C), 0);
  P[0] = 0x11;
  P[1] = uint8_t(P.size() - 2);
  if (Control == PageControl::Changeable) {
    P[3] = 0xFF;
    P[4] = kFdp | kSdp | kIdp | kPsum;
    P[6] = 0x0F;
    std::fill(P.begin() + 8, P.end(), 0xFF);
    return P;
  }
  P[2] = C.Model.MaxAdditionalPartitions;
  P[5] = 0x03;  // format and partitions recognised
  if (Control == PageControl::Default || !C.Loaded()) return P;
  const TapeState& S = C.State();
  P[3] = uint8_t(S.Partitions.size() - 1);
  // Sizes in kilobytes when they fit, else in megabytes.
  uint32_t Largest = 0;
  for (const TapePartition& T : S.Partitions) Largest = std::max(Largest, PartitionKB(S, T));
  const bool Kilobytes = Largest < 0xFFFF;
  P[4] = Kilobytes ? 0x08 : 0x10;
  for (size_t I = 0; I < S.Partitions.size() && 8 + 2 * I + 1 < P.size(); ++I) {
    uint32_t Kb = PartitionKB(S, S.Partitions[I]);
    Put16(P.data() + 8 + 2 * I, std::min<uint32_t>(Kilobytes ? Kb : Kb / 1024, 0xFFFE));
  }
  return P;
}

bool PartitionSizes(TapeCore& C, const Page& P, bool* Change, std::vector<uint32_t>* Sizes, SenseCode* Why) {
  *Why = sense::kInvalidFieldInParameters;
  *Change = false;
  if (P.size() < 8 || (P.size() - 8) % 2 || P.size() > PageLength(C)) return false;
  if (P[2] != C.Model.MaxAdditionalPartitions || (P[4] & kNotSupported)) return false;
  const uint8_t How = P[4] & (kFdp | kSdp | kIdp);
  if (How == 0) return true;  // nothing to partition
  if (How != kFdp && How != kSdp && How != kIdp) return false;
  if (!C.Loaded()) return *Why = sense::kNoMedium, false;
  if (C.State().WriteProtected) {
    C.Raise(kAlertWriteProtect);
    return *Why = sense::kWriteProtected, false;
  }
  if (C.Object != 0) return *Why = sense::kCommandSequenceError, false;
  const TapeState& S = C.State();
  const uint32_t Count = How == kFdp ? C.Model.MaxAdditionalPartitions + 1u : P[3] + 1u;
  if (Count > C.Model.MaxAdditionalPartitions + 1u || Count > S.Capacity) return false;
  if (How != kIdp) {
    *Sizes = EqualParts(S.Capacity, Count);
  } else {
    const uint64_t Unit = UnitBytes((P[4] & kPsum) >> 3, P[6] & 0x0F);
    const size_t Given = (P.size() - 8) / 2;
    size_t Rest = Count;  // the partition that takes what is left
    uint64_t Used = 0;
    Sizes->assign(Count, 0);
    for (size_t I = 0; I < Count; ++I) {
      uint32_t Size = I < Given ? Get16(P.data() + 8 + 2 * I) : 0;
      if (Size == 0 || Size == 0xFFFF) {
        if (Rest != Count) return false;  // only one may
        Rest = I;
        continue;
      }
      uint64_t Blocks = (Size * Unit + S.BlockSize - 1) / S.BlockSize;
      Used += Blocks;
      if (Used > S.Capacity) return false;
      (*Sizes)[I] = uint32_t(Blocks);
    }
    if (Rest != Count) {
      if (Used >= S.Capacity) return false;
      (*Sizes)[Rest] = uint32_t(S.Capacity - Used);
    }
  }
  *Change = true;
  return true;
}

bool Repartition(TapeCore& C, const std::vector<uint32_t>& Sizes) {
  TapeState& S = C.State();
  S.Partitions.clear();
  for (uint32_t Size : Sizes) S.Partitions.push_back(TapePartition{Size, 0, {}});
  C.Partition = C.Object = 0;
  bool Ok = C.Cartridge->DiscardData();
  C.Save();
  return Ok;
}

}  // namespace storage
