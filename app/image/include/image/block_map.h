// A fixed-size hash map from block numbers to values, probed with a linear congruential step
// and scanned whole when ten probes decide nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace image {

// (Value x 1664525 + 1013904223) mod Modulus, in 32-bit arithmetic.
uint32_t NextProbe(uint32_t Value, uint32_t Modulus);

class BlockMap {
 public:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  // Sized for 3N + 123 slots, all empty; false when memory runs out.
  bool Init(uint32_t N);
  uint32_t Find(uint32_t Key) const;  // the value, or kEmpty
  // The slot used, or kEmpty when the map is full.
  uint32_t Insert(uint32_t Key, uint32_t Value);
  // The value removed, or kEmpty.
  uint32_t Remove(uint32_t Key);
  uint32_t Count() const { return Count_; }

 private:
  // A removed key leaves a marker, so that keys probed past its slot are still found.
  static constexpr uint32_t kRemoved = 0xFFFFFFFE;
  struct Slot {
    uint32_t Key, Value;
  };
  struct Place {
    uint32_t Found = kEmpty;  // the slot holding the key
    uint32_t Free = kEmpty;   // the first slot that could take it
  };
  Place Locate(uint32_t Key) const;
  std::vector<Slot> Slots_;
  uint32_t Count_ = 0;
};

}  // namespace image
