/*
 * Hash table from 32-bit keys to values in one array that Init sizes and nothing enlarges. Find,
 * Insert and Remove all go through Locate, which tries ten pseudo-random slots and then scans the
 * whole array, noting the first reusable slot on the way.
 */
#include "image/block_map.h"

#include <new>

namespace image {

namespace {
constexpr int kProbes = 10;
}

uint32_t NextProbe(uint32_t Value, uint32_t Modulus) {
  // The product wraps at 32 bits before the modulo: value 0 with 123 slots gives slot 94.
  return Modulus ? (Value * 1664525u + 1013904223u) % Modulus : 0;
}

bool BlockMap::Init(uint32_t N) {
  try {
    Slots_.assign(size_t(N) * 3 + 123, Slot{kEmpty, kEmpty});
  } catch (const std::bad_alloc&) {
    Slots_.clear();
    return false;
  }
  Count_ = 0;
  return true;
}

BlockMap::Place BlockMap::Locate(uint32_t Key) const {
  Place place;
  const uint32_t capacity = uint32_t(Slots_.size());
  // Keys from kRemoved up are slot markers and cannot be stored; Insert then answers kEmpty.
  if (!capacity || Key >= kRemoved) return place;
  uint32_t h = Key;
  for (int i = 0; i < kProbes; ++i) {
    h = NextProbe(h, capacity);
    if (Slots_[h].Key == Key) {
      place.Found = h;
      return place;
    }
    if (Slots_[h].Key >= kRemoved && place.Free == kEmpty) place.Free = h;
    if (Slots_[h].Key == kEmpty) return place;
  }
  // Ten probes met other keys: the key, if stored, was placed by this scan.
  for (uint32_t s = 0; s < capacity; ++s) {
    if (Slots_[s].Key == Key) {
      place.Found = s;
      return place;
    }
    if (Slots_[s].Key >= kRemoved && place.Free == kEmpty) place.Free = s;
  }
  return place;
}

uint32_t BlockMap::Find(uint32_t Key) const {
  const Place p = Locate(Key);
  return p.Found == kEmpty ? kEmpty : Slots_[p.Found].Value;
}

uint32_t BlockMap::Insert(uint32_t Key, uint32_t Value) {
  const Place p = Locate(Key);
  const uint32_t s = p.Found != kEmpty ? p.Found : p.Free;
  if (s == kEmpty) return kEmpty;
  if (p.Found == kEmpty) ++Count_;
  Slots_[s] = {Key, Value};
  return s;
}

uint32_t BlockMap::Remove(uint32_t Key) {
  const Place p = Locate(Key);
  if (p.Found == kEmpty) return kEmpty;
  const uint32_t value = Slots_[p.Found].Value;
  // Marked removed, not empty: an empty slot would end the probe for keys placed beyond it.
  Slots_[p.Found] = {kRemoved, kEmpty};
  --Count_;
  return value;
}

}  // namespace image
