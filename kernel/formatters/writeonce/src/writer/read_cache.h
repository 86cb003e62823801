// The three read packets kept after their reads, each with an age: a lookup makes its hit the
// youngest and ages the rest, and an entry that grows too old is let go.
#pragma once
#include "writer/append_packet.h"

namespace udfa {

class ReadCache {
 public:
  static constexpr ULONG kEntries = 3;

  // Ages every entry and clears the age of the one that covers Block; returns it (no
  // reference added) or null. Entries that reach the oldest age are given to Evict.
  template <typename Evict>
  AppendPacket* Lookup(ULONG Block, Evict Drop) {
    AppendPacket* hit = nullptr;
    for (Entry& e : Entries_) {
      if (!e.Packet) continue;
      if (!hit && e.Packet->Covers(Block)) {
        e.Age = 0;
        hit = e.Packet;
        continue;
      }
      if (++e.Age == kOldest) Drop(Take(e));
    }
    return hit;
  }
  // Keeps Packet (its reference passes to the cache); returns the packet it replaced, or null.
  AppendPacket* Insert(AppendPacket* Packet);
  // Takes out the entry holding Packet (its reference passes to the caller); false if none.
  bool Remove(AppendPacket* Packet);
  // Takes out any entry; null when empty.
  AppendPacket* TakeAny();

 private:
  static constexpr USHORT kOldest = 0xFFFF;
  struct Entry {
    AppendPacket* Packet;
    USHORT Age;
  };
  static AppendPacket* Take(Entry& E);
  Entry Entries_[kEntries] = {};
};

}  // namespace udfa
