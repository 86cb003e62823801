// A small owner of a registry key handle for the host's own reading and writing.
#pragma once
#include <ntddk.h>
#include <nt/registry.h>

#include <optional>
#include <string>
#include <vector>

// A counted string over S, for the Zw calls; S must outlive it.
UNICODE_STRING UnicodeView(const std::u16string& S);

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey();
  RegistryKey(RegistryKey&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  static std::optional<RegistryKey> Open(const std::u16string& path);
  static std::optional<RegistryKey> Create(const std::u16string& path);

  std::optional<ULONG> Dword(const std::u16string& name) const;
  std::optional<std::u16string> String(const std::u16string& name) const;
  std::vector<std::u16string> MultiString(const std::u16string& name) const;
  // Every string of a REG_MULTI_SZ value, empty ones inside it included (a list of pairs may hold
  // empty strings); the final terminator is no string.
  std::vector<std::u16string> StringList(const std::u16string& name) const;
  bool DeleteValue(const std::u16string& name);
  std::vector<std::u16string> SubkeyNames() const;
  std::vector<std::u16string> ValueNames() const;
  bool SetDword(const std::u16string& name, ULONG value);
  bool SetString(const std::u16string& name, const std::u16string& value, ULONG type = REG_SZ);
  bool SetMultiString(const std::u16string& name, const std::vector<std::u16string>& values);

 private:
  explicit RegistryKey(HANDLE h) : handle_(h) {}
  std::optional<std::vector<UCHAR>> Raw(const std::u16string& name, ULONG* type) const;
  bool SetRaw(const std::u16string& name, ULONG type, const void* data, ULONG size);
  HANDLE handle_ = nullptr;
};
