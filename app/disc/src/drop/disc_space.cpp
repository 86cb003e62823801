/*
 * Works out, in KB, what a disc can still take. A blank disc is reckoned from its kind bits and
 * block count; a written one is asked of the mounted volume.
 */
#include "disc/drop/disc_space.h"

#include <disc/ccilib.h>
#include <windows.h>

#include <algorithm>

namespace disc {

namespace {

constexpr uint32_t kDvdKinds = 0x4029C0;
constexpr uint32_t kRewritableDvdKinds = 0x1C0;

uint32_t NotBelowZero(int64_t Blocks) { return static_cast<uint32_t>(std::clamp<int64_t>(Blocks, 0, 0xFFFFFFFF)); }

}  // namespace

// Tests run from narrow to broad: the kRewritableDvdKinds bits all lie within kDvdKinds, so
// testing the wider mask first would hide the 8192-block case.
uint32_t UsableBlocks(uint32_t KindBits, uint32_t CapacityBlocks) {
  const int64_t b = CapacityBlocks;
  if (KindBits & kRewritableDvdKinds) return NotBelowZero(b - 8192);
  if (KindBits & kDvdKinds) return NotBelowZero(b - 15360);
  if (KindBits & CCI_MEDIA_REWRITABLE) {
    // Packets of 32 user blocks, 39 blocks each with their links, after the 150-block lead-in.
    const int64_t n = (b - 150) / 39;
    if (KindBits & CCI_MEDIA_BACKGROUND_FORMATTABLE) {
      // For 359849 blocks, n is 9223, m is 9158, q is 63 and r is 86, so the result is 32 * (8568
      // + 78 - 136) = 272320 blocks.
      const int64_t m = n - 65, q = m / 144, r = m % 144;
      return NotBelowZero(32 * (136 * q + (r > 8 ? r - 8 : 0) - 136));
    }
    return NotBelowZero(32 * n - 4096);
  }
  return NotBelowZero(b - 18432);
}

DiscSpace BlankDiscSpace(uint32_t KindBits, uint32_t CapacityBlocks) {
  const uint32_t usable = UsableBlocks(KindBits, CapacityBlocks);
  DiscSpace s;
  s.SpaceKB = s.FreeKB = 2 * usable;
  // Whatever the capacity leaves beyond the usable part, at 2 KB a block.
  s.ReserveKB = 2 * (CapacityBlocks - std::min(usable, CapacityBlocks));
  s.Dvd = (KindBits & kDvdKinds) != 0;
  s.DualLayer = (KindBits & CCI_MEDIA_DVD_DUAL_LAYER) != 0;
  return s;
}

bool WrittenDiscSpace(const std::string& Root, DiscSpace* Space) {
  ULARGE_INTEGER available, total, free;
  if (!GetDiskFreeSpaceExA(Root.c_str(), &available, &total, &free)) return false;
  // The volume's whole size is no measure of what still fits: the free bytes are.
  const uint64_t kb = available.QuadPart / 1024;
  Space->SpaceKB = Space->FreeKB = static_cast<uint32_t>(std::min<uint64_t>(kb, 0xFFFFFFFF));
  Space->ReserveKB = 0;
  return true;
}

}  // namespace disc
