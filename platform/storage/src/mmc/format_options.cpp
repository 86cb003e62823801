// What a medium can be formatted to: the format descriptors READ FORMAT CAPACITIES lists and
// FORMAT UNIT accepts, with the user and spare sizes of each layout.
#include "recorder_core.h"

namespace storage {
namespace {

constexpr uint32_t RoundDown(uint32_t V, uint32_t Unit) { return V / Unit * Unit; }

// Packet-written CD-RW: 32 user blocks in every 39 (7 link blocks per packet).
uint32_t CdPacketCapacity(uint32_t Capacity) { return Capacity / 39 * 32; }

// Mount Rainier: the defect-managed area holds 136 packets (CD, 39 blocks on the disc each) or
// ECC blocks (DVD+RW) at a time, 128 for data and 8 spares.
uint32_t MrwUnit(const MediumState& S) { return S.Profile == kProfileCdRw ? 32 : 16; }
uint32_t MrwGroups(const MediumState& S) {
  return S.Capacity / (S.Profile == kProfileCdRw ? 39 : 16) / 136;
}

}  // namespace

uint32_t MrwUserBlocks(const MediumState& S) { return MrwGroups(S) * 128 * MrwUnit(S); }
uint32_t MrwSpareBlocks(const MediumState& S) { return MrwGroups(S) * 8 * MrwUnit(S); }

// DVD-RAM keeps a primary spare area from its first format; spare area expansion takes a
// supplementary one from the end of the user area.
uint32_t DvdRamPrimarySpare(uint32_t Capacity) { return RoundDown(Capacity / 175, 16); }
uint32_t DvdRamLargestSpare(uint32_t Capacity) {
  return DvdRamPrimarySpare(Capacity) + RoundDown(Capacity / 35, 16);
}

uint32_t BdReDefaultSpare(uint32_t Capacity) { return RoundDown(Capacity / 31, 32); }
uint32_t BdReLargestSpare(uint32_t Capacity) { return RoundDown(Capacity / 4, 32); }

std::vector<FormatOption> FormatOptions(const MediumState& S) {
  const uint32_t Cap = S.Capacity;
  const bool Formatted = S.Format != FormatState::Unformatted;
  switch (S.Profile) {
    case kProfileCdRw:
      return {{0x00, CdPacketCapacity(Cap), 32},
              {0x10, CdPacketCapacity(Cap), 32},
              {0x24, MrwUserBlocks(S), 0}};
    case kProfileDdcdRw:
      return {{0x00, CdPacketCapacity(Cap), 32}, {0x10, CdPacketCapacity(Cap), 32}};
    case kProfileDvdRwRestricted:
      if (S.FormattedBlocks < RoundDown(Cap, 16))  // a quick format left room to grow into
        return {{0x00, Cap, 16}, {0x10, Cap, 16}, {0x13, RoundDown(Cap, 16), 16}, {0x15, Cap, 16}};
      return {{0x00, Cap, 16}, {0x10, Cap, 16}, {0x15, Cap, 16}};
    case kProfileDvdRwSequential:
      return {{0x00, Cap, 16}, {0x10, Cap, 16}, {0x15, Cap, 16}};
    case kProfileDvdPlusRw:
      return {{0x26, Cap, 0}, {0x24, MrwUserBlocks(S), 0}};
    case kProfileDvdRam:
    case kProfileHdDvdRam: {
      uint32_t Full = Cap - DvdRamPrimarySpare(Cap);
      uint32_t Expanded = Cap - DvdRamLargestSpare(Cap);
      if (Formatted && S.FormattedBlocks > Expanded)
        return {{0x00, Full, kBlockSize}, {0x01, Expanded, kBlockSize}};
      return {{0x00, Full, kBlockSize}};
    }
    case kProfileHdDvdRw:
      return {{0x00, Cap, 0}};
    case kProfileBdRe: {
      uint32_t WithSpare = RoundDown(Cap - BdReDefaultSpare(Cap), 32);  // whole clusters
      return {{0x00, WithSpare, 0}, {0x30, WithSpare, 0}, {0x31, RoundDown(Cap, 32), 0}};
    }
    case kProfileBdRSrm:
      if (S.Disc == DiscStatus::Empty && !Formatted) {
        uint32_t WithSpare = RoundDown(Cap - BdReDefaultSpare(Cap), 32);
        return {{0x00, WithSpare, 0}, {0x32, WithSpare, 0}};
      }
      return {};
  }
  return {};
}

}  // namespace storage
