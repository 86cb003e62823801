#include "requests/clipboard_store.h"

#include <hostlink/protocol.h>

#include <cctype>

namespace {
// Registered formats are numbered from here, as the system numbers them.
constexpr uint32_t kFirstRegistered = 0xC000, kLastRegistered = 0xFFFF;
}

NTSTATUS ClipboardStore::Open(const void* Connection) {
  std::lock_guard<std::mutex> hold(Lock_);
  if (OpenedBy_ && OpenedBy_ != Connection) return STATUS_ACCESS_DENIED;
  OpenedBy_ = Connection;
  return STATUS_SUCCESS;
}

NTSTATUS ClipboardStore::Close(const void* Connection) {
  std::lock_guard<std::mutex> hold(Lock_);
  if (OpenedBy_ != Connection) return STATUS_INVALID_DEVICE_STATE;
  OpenedBy_ = nullptr;
  return STATUS_SUCCESS;
}

NTSTATUS ClipboardStore::Empty(const void* Connection) {
  std::lock_guard<std::mutex> hold(Lock_);
  if (OpenedBy_ != Connection) return STATUS_INVALID_DEVICE_STATE;
  Data_.clear();
  return STATUS_SUCCESS;
}

NTSTATUS ClipboardStore::Set(const void* Connection, uint32_t Format, std::vector<uint8_t> Data) {
  std::lock_guard<std::mutex> hold(Lock_);
  if (OpenedBy_ != Connection) return STATUS_INVALID_DEVICE_STATE;
  if (Format == 0) return STATUS_INVALID_PARAMETER;
  if (!Data_.count(Format) && Data_.size() >= hostlink::kMaxClipboardFormats) return STATUS_INSUFFICIENT_RESOURCES;
  Data_[Format] = std::move(Data);
  return STATUS_SUCCESS;
}

NTSTATUS ClipboardStore::Get(const void* Connection, uint32_t Format, std::vector<uint8_t>* Data) const {
  std::lock_guard<std::mutex> hold(Lock_);
  if (OpenedBy_ != Connection) return STATUS_INVALID_DEVICE_STATE;
  const auto found = Data_.find(Format);
  if (found == Data_.end()) return STATUS_NOT_FOUND;
  *Data = found->second;
  return STATUS_SUCCESS;
}

bool ClipboardStore::Has(uint32_t Format) const {
  std::lock_guard<std::mutex> hold(Lock_);
  return Data_.count(Format) != 0;
}

NTSTATUS ClipboardStore::Register(const std::string& Name, uint32_t* Format) {
  if (Name.empty() || Name.size() > hostlink::kMaxFormatName) return STATUS_INVALID_PARAMETER;
  std::string key = Name;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> hold(Lock_);
  if (auto found = Registered_.find(key); found != Registered_.end()) {
    *Format = found->second;
    return STATUS_SUCCESS;
  }
  const uint32_t next = kFirstRegistered + static_cast<uint32_t>(Registered_.size());
  if (next > kLastRegistered) return STATUS_INSUFFICIENT_RESOURCES;
  Registered_[key] = next;
  *Format = next;
  return STATUS_SUCCESS;
}

void ClipboardStore::Gone(const void* Connection) {
  std::lock_guard<std::mutex> hold(Lock_);
  if (OpenedBy_ == Connection) OpenedBy_ = nullptr;
}
