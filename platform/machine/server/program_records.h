// What the host keeps for one program process, shared by all the connections that process
// makes (a program waits on connections of its own): its handles to named objects and registry
// keys. The host system's process id names the record. When the last connection of a process
// goes, the program has ended: its handles are let go, the mutexes it owns abandoned and its
// windows taken out of the directory.
#pragma once
#include <hostlink/protocol.h>
#include <ntddk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "requests/named_objects.h"
#include "requests/power_state.h"
#include "requests/window_directory.h"

struct NamedHandle {
  std::shared_ptr<NamedObject> Object;
  ACCESS_MASK Granted = 0;
};

struct RegistryHandle {
  HANDLE Key = nullptr;  // the host's own handle, with all access
  std::u16string Path;   // "\Registry\..."
  ACCESS_MASK Granted = 0;
};

// Handles of one kind: handle n is slot n - 1.
template <typename T>
class HandleSlots {
 public:
  // The new handle, or 0 when the program holds as many as it may.
  uint32_t Add(T Value) {
    std::lock_guard<std::mutex> g(Lock_);
    size_t slot = 0;
    while (slot < Slots_.size() && Slots_[slot]) ++slot;
    if (slot == hostlink::kMaxHandles) return 0;
    if (slot == Slots_.size()) Slots_.emplace_back();
    Slots_[slot] = std::move(Value);
    return static_cast<uint32_t>(slot + 1);
  }
  // False when the handle is not open.
  bool Get(uint32_t Handle, T* Out) {
    std::lock_guard<std::mutex> g(Lock_);
    if (Handle == 0 || Handle > Slots_.size() || !Slots_[Handle - 1]) return false;
    *Out = *Slots_[Handle - 1];
    return true;
  }
  bool Remove(uint32_t Handle, T* Out) {
    std::lock_guard<std::mutex> g(Lock_);
    if (Handle == 0 || Handle > Slots_.size() || !Slots_[Handle - 1]) return false;
    *Out = std::move(*Slots_[Handle - 1]);
    Slots_[Handle - 1].reset();
    return true;
  }
  // Takes every handle out, for the program's end.
  std::vector<T> TakeAll() {
    std::lock_guard<std::mutex> g(Lock_);
    std::vector<T> all;
    for (std::optional<T>& s : Slots_)
      if (s) all.push_back(std::move(*s));
    Slots_.clear();
    return all;
  }

 private:
  std::mutex Lock_;
  std::vector<std::optional<T>> Slots_;  // guarded by Lock_
};

struct ProgramRecord {
  HandleSlots<NamedHandle> Named;
  HandleSlots<RegistryHandle> Keys;
};

class ProgramRecords {
 public:
  ProgramRecords(NamedObjects* Named, WindowDirectory* Windows, PowerState* Power)
      : Named_(Named), Windows_(Windows), Power_(Power) {}
  // The process's record, made for its first connection.
  std::shared_ptr<ProgramRecord> Join(uint32_t ProcessId);
  // A connection of the process has gone; the last one ends the program.
  void Leave(uint32_t ProcessId);

 private:
  struct Entry {
    std::shared_ptr<ProgramRecord> Record;
    size_t Connections = 0;
  };
  NamedObjects* Named_;
  WindowDirectory* Windows_;
  PowerState* Power_;
  std::mutex Lock_;
  std::map<uint32_t, Entry> Entries_;  // guarded by Lock_
};
