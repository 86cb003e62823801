#include "program_records.h"

#include <hostlink/protocol.h>

uint32_t ProgramRecord::AddNamed(const NamedHandle& Handle) {
  std::lock_guard<std::mutex> g(Lock_);
  size_t slot = 0;
  while (slot < Named_.size() && Named_[slot].Object) ++slot;
  if (slot == hostlink::kMaxHandles) return 0;
  if (slot == Named_.size()) Named_.emplace_back();
  Named_[slot] = Handle;
  return static_cast<uint32_t>(slot + 1);
}

bool ProgramRecord::NamedOf(uint32_t Handle, NamedHandle* Out) {
  std::lock_guard<std::mutex> g(Lock_);
  if (Handle == 0 || Handle > Named_.size() || !Named_[Handle - 1].Object) return false;
  *Out = Named_[Handle - 1];
  return true;
}

bool ProgramRecord::RemoveNamed(uint32_t Handle, NamedHandle* Out) {
  std::lock_guard<std::mutex> g(Lock_);
  if (Handle == 0 || Handle > Named_.size() || !Named_[Handle - 1].Object) return false;
  *Out = std::move(Named_[Handle - 1]);
  Named_[Handle - 1] = NamedHandle();
  return true;
}

std::vector<NamedHandle> ProgramRecord::TakeAllNamed() {
  std::lock_guard<std::mutex> g(Lock_);
  std::vector<NamedHandle> all;
  for (NamedHandle& h : Named_)
    if (h.Object) all.push_back(std::move(h));
  Named_.clear();
  return all;
}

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
    if (it == Entries_.end() || --it->second.Connections > 0) return;
    ended = std::move(it->second.Record);
    Entries_.erase(it);
  }
  for (const NamedHandle& h : ended->TakeAllNamed()) Named_->Release(h.Object);
  Named_->ProcessEnded(ProcessId);
}
