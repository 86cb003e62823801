#include "common/registry.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The longest key or value name, and the largest value, the tree copy carries.
constexpr DWORD kNameSize = 256;
constexpr DWORD kValueSize = 1u << 16;

// A key opened for the length of one helper call.
class OpenKey {
 public:
  OpenKey(HKEY Root, LPCSTR Key, REGSAM Access, bool Create) {
    const LSTATUS e = Create ? RegCreateKeyExA(Root, Key, 0, nullptr, 0, Access, nullptr, &Key_, nullptr)
                             : RegOpenKeyExA(Root, Key, 0, Access, &Key_);
    if (e != ERROR_SUCCESS) Key_ = nullptr;
  }
  ~OpenKey() {
    if (Key_) RegCloseKey(Key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  explicit operator bool() const { return Key_ != nullptr; }
  HKEY Get() const { return Key_; }

 private:
  HKEY Key_ = nullptr;
};

// The list as entries, read whole (empty entries kept: they end up dropped on writing).
bool ReadEntries(LPCSTR Key, LPCSTR Name, HKEY Root, std::vector<std::string>* Entries) {
  std::vector<char> buffer(kMultiStringBufferSize);
  std::vector<LPSTR> list(kMultiStringMaxEntries + 1);
  Entries->clear();
  if (!RegistryReadMultiString(Key, Name, buffer.data(), kMultiStringBufferSize, list.data(),
                               static_cast<DWORD>(list.size()), Root))
    return false;
  for (size_t i = 0; list[i] && *list[i]; ++i) Entries->push_back(list[i]);
  return true;
}

bool WriteEntries(LPCSTR Key, LPCSTR Name, HKEY Root, const std::vector<std::string>& Entries) {
  std::vector<LPCSTR> list;
  for (const auto& e : Entries) list.push_back(e.c_str());
  list.push_back(nullptr);
  return RegistryWriteMultiString(Key, Name, list.data(), Root);
}

// Where Entry stands in the list in any case; -1 when it is not there.
int Find(const std::vector<std::string>& Entries, LPCSTR Entry) {
  for (size_t i = 0; i < Entries.size(); ++i)
    if (strcasecmp(Entries[i].c_str(), Entry) == 0) return static_cast<int>(i);
  return -1;
}

enum class Move { First, Last };

BOOL MoveEntry(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root, Move Where) {
  std::vector<std::string> entries;
  ReadEntries(Key, Name, Root, &entries);
  const int at = Find(entries, Entry);
  if (at < 0) return TRUE;
  const std::string entry = entries[at];
  entries.erase(entries.begin() + at);
  entries.insert(Where == Move::First ? entries.begin() : entries.end(), entry);
  return WriteEntries(Key, Name, Root, entries);
}

bool CopyTreeInto(HKEY Destination, HKEY Source) {
  if (!RegistryCopyValues(Destination, Source)) return false;
  for (DWORD i = 0;; ++i) {
    char name[kNameSize];
    DWORD length = sizeof name;
    const LSTATUS e = RegEnumKeyExA(Source, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) return true;
    if (e != ERROR_SUCCESS) return false;
    OpenKey from(Source, name, KEY_READ, false);
    OpenKey to(Destination, name, KEY_ALL_ACCESS, true);
    if (!from || !to || !CopyTreeInto(to.Get(), from.Get())) return false;
  }
}

}  // namespace

BOOL RegistryWriteValue(LPCSTR Key, LPCSTR Name, DWORD Type, const void* Data, DWORD Size, HKEY Root) {
  if (Type == kRegistryDeleteValue) return RegistryRemoveValue(Key, Name, Root);
  OpenKey key(Root, Key, KEY_SET_VALUE, true);
  return key && RegSetValueExA(key.Get(), Name, 0, Type, static_cast<const BYTE*>(Data), Size) == ERROR_SUCCESS;
}

BOOL RegistryWriteString(LPCSTR Key, LPCSTR Name, LPCSTR Text, HKEY Root) {
  if (!Text) Text = "";
  return RegistryWriteValue(Key, Name, REG_SZ, Text, static_cast<DWORD>(std::strlen(Text) + 1), Root);
}

BOOL RegistryWriteDword(LPCSTR Key, LPCSTR Name, DWORD Value, HKEY Root) {
  return RegistryWriteValue(Key, Name, REG_DWORD, &Value, sizeof Value, Root);
}

BOOL RegistryWriteBinary(LPCSTR Key, LPCSTR Name, const void* Data, DWORD Size, HKEY Root) {
  return RegistryWriteValue(Key, Name, REG_BINARY, Data, Size, Root);
}

BOOL RegistryRemoveValue(LPCSTR Key, LPCSTR Name, HKEY Root) {
  OpenKey key(Root, Key, KEY_SET_VALUE, false);
  return key && RegDeleteValueA(key.Get(), Name) == ERROR_SUCCESS;
}

BOOL RegistryReadValue(LPCSTR Key, LPCSTR Name, void* Buffer, DWORD Size, DWORD* Type, DWORD* ReadSize, HKEY Root) {
  OpenKey key(Root, Key, KEY_QUERY_VALUE, false);
  if (!key) return FALSE;
  DWORD type = 0, size = Size;
  if (RegQueryValueExA(key.Get(), Name, nullptr, &type, static_cast<BYTE*>(Buffer), &size) != ERROR_SUCCESS)
    return FALSE;
  if (Type) *Type = type;
  if (ReadSize) *ReadSize = size;
  return TRUE;
}

BOOL RegistryReadString(LPCSTR Key, LPCSTR Name, LPSTR Buffer, DWORD Size, HKEY Root) {
  if (!Buffer || Size == 0) return FALSE;
  DWORD type = 0, size = 0;
  if (!RegistryReadValue(Key, Name, Buffer, Size, &type, &size, Root) || size == 0 ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return FALSE;
  if (Buffer[size - 1] == '\0') return TRUE;
  if (size >= Size) return FALSE;  // no room for the terminator
  Buffer[size] = '\0';
  return TRUE;
}

BOOL RegistryReadDword(LPCSTR Key, LPCSTR Name, DWORD* Value, HKEY Root) {
  DWORD type = 0, size = 0, value = 0;
  if (!RegistryReadValue(Key, Name, &value, sizeof value, &type, &size, Root) || type != REG_DWORD ||
      size != sizeof value)
    return FALSE;
  *Value = value;
  return TRUE;
}

BOOL RegistryReadBinary(LPCSTR Key, LPCSTR Name, void* Buffer, DWORD Size, HKEY Root) {
  DWORD type = 0;
  return RegistryReadValue(Key, Name, Buffer, Size, &type, nullptr, Root) && type == REG_BINARY;
}

BOOL RegistryValueExists(LPCSTR Key, LPCSTR Name, HKEY Root) {
  BYTE small[4];
  return RegistryReadValue(Key, Name, small, sizeof small, nullptr, nullptr, Root);
}

BOOL RegistryRemoveKey(LPCSTR Key, HKEY Root) { return RegDeleteKeyA(Root, Key) == ERROR_SUCCESS; }

BOOL RegistryKeyExists(LPCSTR Key, HKEY Root) { return bool(OpenKey(Root, Key, KEY_READ, false)); }

BOOL RegistryReadMultiString(LPCSTR Key, LPCSTR Name, LPSTR Buffer, DWORD Size, LPSTR* List, DWORD ListSize,
                             HKEY Root) {
  if (!Buffer || Size < 2 || !List || ListSize < 2) return FALSE;
  DWORD type = 0, size = 0;
  if (!RegistryReadValue(Key, Name, Buffer, Size - 1, &type, &size, Root) || type != REG_MULTI_SZ) return FALSE;
  Buffer[size] = '\0';
  DWORD count = 0;
  // Room is kept for the closing empty entry and the null pointer.
  for (DWORD at = 0; at < size && count + 2 < ListSize;) {
    List[count++] = Buffer + at;
    at += static_cast<DWORD>(std::strlen(Buffer + at)) + 1;
  }
  while (count > 0 && !*List[count - 1]) --count;
  List[count] = Buffer + size;  // the terminating zero: an empty entry
  List[count + 1] = nullptr;
  return TRUE;
}

BOOL RegistryWriteMultiString(LPCSTR Key, LPCSTR Name, const LPCSTR* List, HKEY Root) {
  size_t last = 0;
  for (size_t i = 0; List && List[i]; ++i)
    if (*List[i]) last = i + 1;
  if (last == 0) {
    RegistryRemoveValue(Key, Name, Root);
    return TRUE;
  }
  std::string joined;
  for (size_t i = 0; i < last; ++i) joined.append(List[i], std::strlen(List[i]) + 1);
  joined.push_back('\0');
  return RegistryWriteValue(Key, Name, REG_MULTI_SZ, joined.data(), static_cast<DWORD>(joined.size()), Root);
}

BOOL RegistryMultiStringAddRemove(LPCSTR Key, LPCSTR Name, LPCSTR Entry, BOOL Add, HKEY Root) {
  std::vector<std::string> entries;
  ReadEntries(Key, Name, Root, &entries);
  const int at = Find(entries, Entry);
  if (Add) {
    if (at >= 0) return TRUE;
    entries.insert(entries.begin(), Entry);
  } else {
    if (at < 0) return TRUE;
    entries.erase(entries.begin() + at);
  }
  return WriteEntries(Key, Name, Root, entries);
}

BOOL RegistryMultiStringMoveFirst(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root) {
  return MoveEntry(Key, Name, Entry, Root, Move::First);
}

BOOL RegistryMultiStringMoveLast(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root) {
  return MoveEntry(Key, Name, Entry, Root, Move::Last);
}

BOOL RegistryMultiStringRemove(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root) {
  std::vector<std::string> entries;
  ReadEntries(Key, Name, Root, &entries);
  const int at = Find(entries, Entry);
  if (at < 0) return FALSE;
  entries.erase(entries.begin() + at);
  return WriteEntries(Key, Name, Root, entries);
}

BOOL RegistryCopyValues(HKEY Destination, HKEY Source) {
  std::vector<BYTE> data(kValueSize);
  for (DWORD i = 0;; ++i) {
    char name[kNameSize];
    DWORD length = sizeof name, type = 0, size = kValueSize;
    const LSTATUS e = RegEnumValueA(Source, i, name, &length, nullptr, &type, data.data(), &size);
    if (e == ERROR_NO_MORE_ITEMS) return TRUE;
    if (e != ERROR_SUCCESS || RegSetValueExA(Destination, name, 0, type, data.data(), size) != ERROR_SUCCESS)
      return FALSE;
  }
}

BOOL RegistryDeleteTree(LPCSTR Key, HKEY Root) {
  {
    OpenKey key(Root, Key, KEY_ALL_ACCESS, false);
    if (!key) return FALSE;
    for (;;) {
      char name[kNameSize];
      DWORD length = sizeof name;
      const LSTATUS e = RegEnumKeyExA(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (e == ERROR_NO_MORE_ITEMS) break;
      // A sub-key that cannot go stops the walk rather than being tried again and again.
      if (e != ERROR_SUCCESS || !RegistryDeleteTree(name, key.Get())) return FALSE;
    }
  }
  return RegistryRemoveKey(Key, Root);
}

BOOL RegistryCopyTree(LPCSTR Destination, HKEY SourceRoot, LPCSTR Source, HKEY DestinationRoot) {
  OpenKey from(SourceRoot, Source, KEY_READ, false);
  if (!from) return FALSE;
  if (RegistryKeyExists(Destination, DestinationRoot) && !RegistryDeleteTree(Destination, DestinationRoot))
    return FALSE;
  bool copied;
  {
    OpenKey to(DestinationRoot, Destination, KEY_ALL_ACCESS, true);
    copied = to && CopyTreeInto(to.Get(), from.Get());
  }
  if (!copied) RegistryDeleteTree(Destination, DestinationRoot);
  return copied;
}

BOOL RegistryMoveTree(LPCSTR Destination, HKEY SourceRoot, LPCSTR Source, HKEY DestinationRoot) {
  return RegistryCopyTree(Destination, SourceRoot, Source, DestinationRoot) && RegistryDeleteTree(Source, SourceRoot);
}
