// What the host keeps for one program process, shared by all the connections that process
// makes (a program waits on connections of its own): its handles to named objects. The host
// system's process id names the record. When the last connection of a process goes, the
// program has ended: its handles are let go and the mutexes it owns abandoned.
#pragma once
#include <ntddk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "named_objects.h"

struct NamedHandle {
  std::shared_ptr<NamedObject> Object;  // null while the handle is free
  ACCESS_MASK Granted = 0;
};

class ProgramRecord {
 public:
  // The new handle, or 0 when the program holds as many as it may.
  uint32_t AddNamed(const NamedHandle& Handle);
  // The handle's object and rights; false when the handle is not open.
  bool NamedOf(uint32_t Handle, NamedHandle* Out);
  bool RemoveNamed(uint32_t Handle, NamedHandle* Out);
  // Takes every handle out, for the program's end.
  std::vector<NamedHandle> TakeAllNamed();

 private:
  std::mutex Lock_;
  std::vector<NamedHandle> Named_;  // guarded by Lock_; handle n is slot n - 1
};

class ProgramRecords {
 public:
  explicit ProgramRecords(NamedObjects* Named) : Named_(Named) {}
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
  std::mutex Lock_;
  std::map<uint32_t, Entry> Entries_;  // guarded by Lock_
};
