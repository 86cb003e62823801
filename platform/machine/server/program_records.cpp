/*
 * Counts each process's connections under one lock; the last Leave removes the entry, then cleans
 * up outside that lock.
 */
#include "server/program_records.h"

std::shared_ptr<ProgramRecord> ProgramRecords::Join(uint32_t ProcessId) {
  std::lock_guard<std::mutex> g(Lock_);
  Entry& e = Entries_[ProcessId];
  if (!e.Record) e.Record = std::make_shared<ProgramRecord>();
  ++e.Connections;
  return e.Record;
}

void ProgramRecords::Leave(uint32_t ProcessId) {
  std::shared_ptr<ProgramRecord> ended;
  {
    std::lock_guard<std::mutex> g(Lock_);
    auto it = Entries_.find(ProcessId);
    // An unknown id is ignored. Of two connections, the first Leave makes the count 1 and returns;
    // the second makes it 0 and continues.
    if (it == Entries_.end() || --it->second.Connections > 0) return;
    // Keeps the record alive past the erase, for the unlocked cleanup below.
    ended = std::move(it->second.Record);
    Entries_.erase(it);
  }
  for (const NamedHandle& h : ended->Named.TakeAll()) Named_->Release(h.Object);
  for (const RegistryHandle& h : ended->Keys.TakeAll()) ZwClose(h.Key);
  Named_->ProcessEnded(ProcessId);
  Windows_->ProcessEnded(ProcessId);
  Power_->ProcessEnded(ProcessId);
}
