// Registry helpers of the application's tests: a raw read of what was stored, and removal of
// the tests' keys with the platform's own calls, so that the classes under test judge nothing
// of their own.
#pragma once
#include <windows.h>

#include <string>
#include <utility>

namespace test {

struct StoredValue {
  bool Found = false;
  DWORD Type = 0;
  std::string Bytes;
};

inline StoredValue ReadStored(HKEY Root, const std::string& Key, const char* Name) {
  StoredValue v;
  HKEY key = nullptr;
  if (RegOpenKeyExA(Root, Key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return v;
  char data[1024];
  DWORD size = sizeof data;
  v.Found = RegQueryValueExA(key, Name, nullptr, &v.Type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
  if (v.Found) v.Bytes.assign(data, size);
  RegCloseKey(key);
  return v;
}

// The text of a stored REG_SZ without its terminator.
inline std::string StoredText(HKEY Root, const std::string& Key, const char* Name) {
  StoredValue v = ReadStored(Root, Key, Name);
  if (!v.Found || v.Type != REG_SZ) return "<none>";
  return std::string(v.Bytes.c_str());
}

inline void StoreValue(HKEY Root, const std::string& Key, const char* Name, DWORD Type, const void* Data, DWORD Size) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(Root, Key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
  RegSetValueExA(key, Name, 0, Type, static_cast<const BYTE*>(Data), Size);
  RegCloseKey(key);
}

inline void StoreText(HKEY Root, const std::string& Key, const char* Name, const std::string& Text) {
  StoreValue(Root, Key, Name, REG_SZ, Text.c_str(), static_cast<DWORD>(Text.size() + 1));
}

inline void StoreDword(HKEY Root, const std::string& Key, const char* Name, DWORD Number) {
  StoreValue(Root, Key, Name, REG_DWORD, &Number, sizeof Number);
}

inline bool KeyExists(HKEY Root, const std::string& Key) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(Root, Key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Deletes a key with everything under it as far as it goes.
inline void RemoveTree(HKEY Root, const std::string& Key) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(Root, Key.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  char child[300];
  // The first child each time; one that stays is stepped over.
  for (DWORD index = 0;;) {
    DWORD chars = sizeof child;
    if (RegEnumKeyExA(key, index, child, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    RemoveTree(key, child);
    if (KeyExists(key, child)) ++index;
  }
  RegCloseKey(key);
  RegDeleteKeyA(Root, Key.c_str());
}

// A value set for a test and put back as it was (or removed again) when the test ends.
class ValueKept {
 public:
  ValueKept(HKEY Root, std::string Key, const char* Name) : Root_{Root}, Key_{std::move(Key)}, Name_{Name} {
    Was_ = ReadStored(Root_, Key_, Name_);
  }
  ~ValueKept() {
    if (Was_.Found) {
      StoreValue(Root_, Key_, Name_, Was_.Type, Was_.Bytes.data(), static_cast<DWORD>(Was_.Bytes.size()));
      return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(Root_, Key_.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, Name_);
    RegCloseKey(key);
  }
  ValueKept(const ValueKept&) = delete;
  ValueKept& operator=(const ValueKept&) = delete;

 private:
  HKEY Root_;
  std::string Key_;
  const char* Name_;
  StoredValue Was_;
};

}  // namespace test
