/*
 * Moves packets in and out of the fixed entries without touching their reference counts: whoever
 * receives a packet from Insert or TakeAny, or removes one, then owns the reference the cache
 * held.
 */
#include "writer/read_cache.h"

namespace udfa {

AppendPacket* ReadCache::Take(Entry& E) {
  AppendPacket* p = E.Packet;
  E = {};
  return p;
}

AppendPacket* ReadCache::Insert(AppendPacket* Packet) {
  Entry* slot = nullptr;
  for (Entry& e : Entries_) {
    if (!e.Packet) {
      slot = &e;
      break;
    }
    // The oldest, the last of equals.
    if (!slot || e.Age >= slot->Age) slot = &e;
  }
  // Taken out before the slot is overwritten, so the caller can still retire it.
  AppendPacket* replaced = slot->Packet ? Take(*slot) : nullptr;
  *slot = {Packet, 0};
  return replaced;
}

bool ReadCache::Remove(AppendPacket* Packet) {
  for (Entry& e : Entries_) {
    if (e.Packet != Packet) continue;
    Take(e);
    return true;
  }
  return false;
}

AppendPacket* ReadCache::TakeAny() {
  for (Entry& e : Entries_)
    if (e.Packet) return Take(e);
  return nullptr;
}

}  // namespace udfa
