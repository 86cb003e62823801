/*
 * Wraps the Windows registry calls so that a caller names a root and a path and holds no handle.
 * Typed writes go through RegistryWriteValue and typed reads through RegistryReadValue, with the
 * type checked after the read. The multi-string edits read the whole list into memory, change it
 * there and write it back. The tree calls recurse over open keys, and a move is a copy followed by
 * a delete of the source.
 */
#include "common/registry.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The longest key or value name the registry keeps, with its terminator.
constexpr DWORD kNameSize = 16384;

// An open key closed when the scope ends.
struct OpenedKey {
  HKEY Key = nullptr;
  OpenedKey(HKEY Root, LPCSTR Path, REGSAM Access) {
    // Null stands for a failed open, which is what the destructor and the bool test rely on.
    if (RegOpenKeyExA(Root, Path, 0, Access, &Key) != ERROR_SUCCESS) Key = nullptr;
  }
  // A copy would close the same handle twice.
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;
  ~OpenedKey() {
    if (Key) RegCloseKey(Key);
  }
  explicit operator bool() const { return Key != nullptr; }
};

// The entries of a multi-string value as texts, empty when there is none.
typedef std::vector<std::string> Entries;

// False when the value is there but cannot be read as a list: it is left alone then.
bool ReadEntries(LPCSTR Key, LPCSTR Name, HKEY Root, Entries* Out) {
  Out->clear();
  std::vector<char> buffer(kMultiStringBufferSize);
  std::vector<LPSTR> list(kMultiStringMaxEntries);
  if (RegistryReadMultiString(Key, Name, buffer.data(), kMultiStringBufferSize, list.data(), kMultiStringMaxEntries,
                              Root)) {
    for (size_t i = 0; list[i] && *list[i]; ++i) Out->push_back(list[i]);
    return true;
  }
  // A missing key or value gives an empty list and success, so that a first entry can be added to
  // it.
  return !RegistryValueExists(Key, Name, Root);
}

bool WriteEntries(LPCSTR Key, LPCSTR Name, HKEY Root, const Entries& List) {
  std::vector<LPCSTR> list;
  for (const std::string& entry : List) list.push_back(entry.c_str());
  // RegistryWriteMultiString counts up to this null. The pointers before it borrow from List,
  // which must stay unchanged until the call returns.
  list.push_back(nullptr);
  return RegistryWriteMultiString(Key, Name, list.data(), Root);
}

// Where Entry is in List (ignoring case), or List.size().
size_t Find(const Entries& List, LPCSTR Entry) {
  size_t i = 0;
  while (i < List.size() && strcasecmp(List[i].c_str(), Entry) != 0) ++i;
  return i;
}

// Moves an existing entry to the front or the end.
BOOL MoveEntry(LPCSTR Key, LPCSTR Name, LPCSTR Entry, bool ToFront, HKEY Root) {
  Entries list;
  if (!Entry || !ReadEntries(Key, Name, Root, &list)) return FALSE;
  const size_t at = Find(list, Entry);
  // An entry that is not there counts as done, and nothing is written.
  if (at == list.size()) return TRUE;
  // Copied first, because the erase destroys the element and moves those behind it.
  const std::string moved = list[at];
  list.erase(list.begin() + static_cast<ptrdiff_t>(at));
  list.insert(ToFront ? list.begin() : list.end(), moved);
  return WriteEntries(Key, Name, Root, list);
}

// Whether Inner is Outer or lies below it, by path, ignoring case.
bool PathWithin(const std::string& Inner, const std::string& Outer) {
  if (Inner.size() < Outer.size() || strncasecmp(Inner.c_str(), Outer.c_str(), Outer.size()) != 0) return false;
  // The prefix must end at a path separator: "Soft\App\X" lies within "Soft\App", but "Soft\AppX"
  // does not. An empty Outer is the root itself and holds every path.
  return Inner.size() == Outer.size() || Inner[Outer.size()] == '\\' || Outer.empty();
}

// Copies the values of this level, then creates and fills each subkey in turn. It stops at the
// first failure and leaves what it has copied so far; RegistryCopyTree clears that away.
bool CopyTreeInto(HKEY Destination, HKEY Source) {
  if (!RegistryCopyValues(Destination, Source)) return false;
  std::vector<char> name(kNameSize);
  for (DWORD index = 0;; ++index) {
    // Set again for each subkey, since the call replaces the room given with the length of the
    // name found.
    DWORD chars = kNameSize;
    const LSTATUS e = RegEnumKeyExA(Source, index, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) return true;
    if (e != ERROR_SUCCESS) return false;
    OpenedKey from(Source, name.data(), KEY_READ);
    HKEY to = nullptr;
    if (!from || RegCreateKeyExA(Destination, name.data(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &to, nullptr) !=
                     ERROR_SUCCESS)
      return false;
    const bool copied = CopyTreeInto(to, from.Key);
    RegCloseKey(to);
    if (!copied) return false;
  }
}

}  // namespace

// Creates the key, with any missing keys above it, when it does not exist yet. The typed writers
// below differ only in the type and size they pass.
BOOL RegistryWriteValue(LPCSTR Key, LPCSTR Name, DWORD Type, const void* Data, DWORD Size, HKEY Root) {
  if (!Key) return FALSE;
  // Deleting creates no key on the way.
  if (Type == kRegistryDeleteValue) return RegistryRemoveValue(Key, Name, Root);
  HKEY key = nullptr;
  if (RegCreateKeyExA(Root, Key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return FALSE;
  const LSTATUS e = RegSetValueExA(key, Name, 0, Type, static_cast<const BYTE*>(Data), Size);
  RegCloseKey(key);
  return e == ERROR_SUCCESS;
}

BOOL RegistryWriteString(LPCSTR Key, LPCSTR Name, LPCSTR Text, HKEY Root) {
  const char* text = Text ? Text : "";
  // The size counts the terminator, so "abc" is stored as 4 bytes; a null Text is stored as an
  // empty string.
  return RegistryWriteValue(Key, Name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1), Root);
}

BOOL RegistryWriteDword(LPCSTR Key, LPCSTR Name, DWORD Number, HKEY Root) {
  return RegistryWriteValue(Key, Name, REG_DWORD, &Number, sizeof Number, Root);
}

BOOL RegistryWriteBinary(LPCSTR Key, LPCSTR Name, const void* Data, DWORD Size, HKEY Root) {
  return RegistryWriteValue(Key, Name, REG_BINARY, Data, Size, Root);
}

// Fails when the key or the value does not exist.
BOOL RegistryRemoveValue(LPCSTR Key, LPCSTR Name, HKEY Root) {
  if (!Key) return FALSE;
  OpenedKey key(Root, Key, KEY_ALL_ACCESS);
  return key && RegDeleteValueA(key.Key, Name) == ERROR_SUCCESS;
}

// Size is in bytes, and a value that does not fit is a failure. Type and ReadSize may be null and
// are set only on success.
BOOL RegistryReadValue(LPCSTR Key, LPCSTR Name, void* Buffer, DWORD Size, DWORD* Type, DWORD* ReadSize, HKEY Root) {
  OpenedKey key(Root, Key, KEY_READ);
  if (!key) return FALSE;
  DWORD type = 0, size = Size;
  if (RegQueryValueExA(key.Key, Name, nullptr, &type, static_cast<BYTE*>(Buffer), &size) != ERROR_SUCCESS) return FALSE;
  if (Type) *Type = type;
  if (ReadSize) *ReadSize = size;
  return TRUE;
}

BOOL RegistryReadString(LPCSTR Key, LPCSTR Name, LPSTR Buffer, DWORD Size, HKEY Root) {
  if (!Buffer || Size == 0) return FALSE;
  DWORD type = 0, size = 0;
  // A stored text that ends in its terminator may fill the buffer; one without needs a byte more.
  if (RegistryReadValue(Key, Name, Buffer, Size, &type, &size, Root) && size != 0 &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // With a buffer of 4 bytes, "abc" stored with its terminator fills it exactly, "abc" stored
    // without one gets it added at index 3, and an unterminated "abcd" fails. The test for size 0
    // above keeps this index from going below the buffer.
    if (Buffer[size - 1] == '\0') return TRUE;
    if (size < Size) {
      Buffer[size] = '\0';
      return TRUE;
    }
  }
  // A failed read leaves an empty string, not a partial or unterminated one.
  Buffer[0] = '\0';
  return FALSE;
}

BOOL RegistryReadDword(LPCSTR Key, LPCSTR Name, DWORD* Number, HKEY Root) {
  DWORD value = 0, type = 0, size = 0;
  if (!RegistryReadValue(Key, Name, &value, sizeof value, &type, &size, Root) || type != REG_DWORD ||
      size != sizeof value)
    return FALSE;
  // Written only on success, so a default the caller put there beforehand survives a failed read.
  if (Number) *Number = value;
  return TRUE;
}

// The type is checked after the data has arrived, so the buffer may have been changed even when
// this returns FALSE.
BOOL RegistryReadBinary(LPCSTR Key, LPCSTR Name, void* Buffer, DWORD Size, HKEY Root) {
  DWORD type = 0;
  return RegistryReadValue(Key, Name, Buffer, Size, &type, nullptr, Root) && type == REG_BINARY;
}

BOOL RegistryValueExists(LPCSTR Key, LPCSTR Name, HKEY Root) {
  OpenedKey key(Root, Key, KEY_READ);
  DWORD size = 0;
  // Without a data buffer the call only asks for the size, so a value of any type and length is
  // found.
  return key && RegQueryValueExA(key.Key, Name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

// Windows refuses to delete a key that still has subkeys; RegistryDeleteTree handles those.
BOOL RegistryRemoveKey(LPCSTR Key, HKEY Root) { return Key && RegDeleteKeyA(Root, Key) == ERROR_SUCCESS; }

BOOL RegistryKeyExists(LPCSTR Key, HKEY Root) {
  OpenedKey key(Root, Key, KEY_READ);
  return key ? TRUE : FALSE;
}

// The texts go into Buffer and List receives pointers into it, so Buffer must outlive the use of
// List. The list ends with an empty entry followed by null.
BOOL RegistryReadMultiString(LPCSTR Key, LPCSTR Name, LPSTR Buffer, DWORD Size, LPSTR* List, DWORD ListSize,
                             HKEY Root) {
  if (!Buffer || Size < 2 || !List || ListSize < 2) return FALSE;
  std::memset(Buffer, 0, Size);
  DWORD type = 0, size = 0;
  // Two bytes stay zero: the last entry's end and the list's.
  if (!RegistryReadValue(Key, Name, Buffer, Size - 2, &type, &size, Root) || type != REG_MULTI_SZ) {
    List[0] = nullptr;
    return FALSE;
  }
  DWORD count = 0, last = 0;  // last: entries up to the last non-empty one
  // Two slots of List are kept back for the closing empty entry and the null. The stored bytes
  // "a", 0, 0, "b", 0, 0 give the entries "a", "", "b" and "", with last at 3: the inner empty
  // entry stays, and the closing one is set again below.
  for (char* p = Buffer; p < Buffer + size && count < ListSize - 2; p += std::strlen(p) + 1) {
    List[count++] = p;
    if (*p) last = count;
  }
  // The empty entry that ends the list: the zero after the last kept entry.
  List[last] = last ? List[last - 1] + std::strlen(List[last - 1]) : Buffer;
  List[last + 1] = nullptr;
  return TRUE;
}

BOOL RegistryWriteMultiString(LPCSTR Key, LPCSTR Name, const LPCSTR* List, HKEY Root) {
  if (!Key) return FALSE;
  size_t last = 0;
  // Empty entries at the end are dropped while those in between are kept. The list "a", "", "b",
  // "" gives last 3 and is stored as 6 bytes: "a", 0, 0, "b", 0 and the final 0. A null List
  // counts as empty.
  for (size_t i = 0; List && List[i]; ++i)
    if (*List[i]) last = i + 1;
  if (last == 0) {
    // An empty list is no value, whether or not there was one.
    RegistryRemoveValue(Key, Name, Root);
    return TRUE;
  }
  std::string joined;
  for (size_t i = 0; i < last; ++i) {
    joined += List[i];
    joined += '\0';
  }
  joined += '\0';
  // The size is taken from the string object, because the text has zeros inside it.
  return RegistryWriteValue(Key, Name, REG_MULTI_SZ, joined.data(), static_cast<DWORD>(joined.size()), Root);
}

// Adding puts a new entry at the front, and one already present keeps its place and spelling.
// Adding what is there or removing what is not succeeds without a write.
BOOL RegistryMultiStringAddRemove(LPCSTR Key, LPCSTR Name, LPCSTR Entry, BOOL Add, HKEY Root) {
  Entries list;
  if (!Entry || !*Entry || !ReadEntries(Key, Name, Root, &list)) return FALSE;
  const size_t at = Find(list, Entry);
  if (Add) {
    if (at < list.size()) return TRUE;
    // RegistryReadMultiString returns at most kMultiStringMaxEntries - 2 entries, so a longer list
    // could not be read back whole.
    if (list.size() + 2 >= kMultiStringMaxEntries) return FALSE;
    list.insert(list.begin(), Entry);
  } else {
    if (at == list.size()) return TRUE;
    list.erase(list.begin() + static_cast<ptrdiff_t>(at));
  }
  return WriteEntries(Key, Name, Root, list);
}

BOOL RegistryMultiStringMoveFirst(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root) {
  return MoveEntry(Key, Name, Entry, true, Root);
}

BOOL RegistryMultiStringMoveLast(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root) {
  return MoveEntry(Key, Name, Entry, false, Root);
}

BOOL RegistryMultiStringRemove(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root) {
  Entries list;
  if (!Entry || !ReadEntries(Key, Name, Root, &list)) return FALSE;
  const size_t at = Find(list, Entry);
  // Unlike the removal in RegistryMultiStringAddRemove, a missing entry is reported as a failure
  // here.
  if (at == list.size()) return FALSE;
  list.erase(list.begin() + static_cast<ptrdiff_t>(at));
  return WriteEntries(Key, Name, Root, list);
}

// Values of the same name in Destination are overwritten and its others stay. Each value is
// fetched in two calls, the first for its size and the second for its data.
BOOL RegistryCopyValues(HKEY Destination, HKEY Source) {
  std::vector<char> name(kNameSize);
  std::vector<BYTE> data;
  for (DWORD index = 0;; ++index) {
    DWORD chars = kNameSize, type = 0, size = 0;
    LSTATUS e = RegEnumValueA(Source, index, name.data(), &chars, nullptr, &type, nullptr, &size);
    if (e == ERROR_NO_MORE_ITEMS) return TRUE;
    if (e != ERROR_SUCCESS) return FALSE;
    // At least one byte, so that data() is a real pointer for an empty value too; a null one would
    // ask for the size only.
    data.resize(size ? size : 1);
    // The first call has replaced this with the length of the name.
    chars = kNameSize;
    e = RegEnumValueA(Source, index, name.data(), &chars, nullptr, &type, data.data(), &size);
    if (e != ERROR_SUCCESS || RegSetValueExA(Destination, name.data(), 0, type, data.data(), size) != ERROR_SUCCESS)
      return FALSE;
  }
}

// Deletes from the leaves up, each child being opened relative to its parent's handle. A failure
// midway leaves the tree partly deleted.
BOOL RegistryDeleteTree(LPCSTR Key, HKEY Root) {
  if (!Key) return FALSE;
  {
    // The block around this handle closes it before the key itself is deleted, as a key lives on
    // until its last handle is closed.
    OpenedKey key(Root, Key, KEY_ALL_ACCESS);
    if (!key) return FALSE;
    std::vector<char> child(kNameSize);
    // Always the first subkey, until none is left; one that will not go ends the delete.
    for (;;) {
      DWORD chars = kNameSize;
      const LSTATUS e = RegEnumKeyExA(key.Key, 0, child.data(), &chars, nullptr, nullptr, nullptr, nullptr);
      if (e == ERROR_NO_MORE_ITEMS) break;
      if (e != ERROR_SUCCESS || !RegistryDeleteTree(child.data(), key.Key)) return FALSE;
    }
  }
  return RegDeleteKeyA(Root, Key) == ERROR_SUCCESS;
}

BOOL RegistryCopyTree(LPCSTR DestinationKey, HKEY SourceRoot, LPCSTR SourceKey, HKEY DestinationRoot) {
  if (!DestinationKey || !SourceKey) return FALSE;
  // A destination below the source would be met again by the copy's own enumeration, and one above
  // it would take the source along when it is cleared.
  if (SourceRoot == DestinationRoot &&
      (PathWithin(DestinationKey, SourceKey) || PathWithin(SourceKey, DestinationKey)))
    return FALSE;
  // Opened before the destination is touched, so a missing source leaves an existing destination
  // as it was.
  OpenedKey source(SourceRoot, SourceKey, KEY_READ);
  if (!source) return FALSE;
  HKEY destination = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(DestinationRoot, DestinationKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &destination,
                      &disposition) != ERROR_SUCCESS)
    return FALSE;
  // An existing destination is replaced, not merged: its tree is deleted and an empty key is
  // created in its place.
  if (disposition != REG_CREATED_NEW_KEY) {
    RegCloseKey(destination);
    destination = nullptr;
    if (!RegistryDeleteTree(DestinationKey, DestinationRoot) ||
        RegCreateKeyExA(DestinationRoot, DestinationKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &destination,
                        nullptr) != ERROR_SUCCESS)
      return FALSE;
  }
  const bool copied = CopyTreeInto(destination, source.Key);
  RegCloseKey(destination);
  // A partial copy is not left behind, though what the destination held before is already gone.
  if (!copied) RegistryDeleteTree(DestinationKey, DestinationRoot);
  return copied;
}

// The source is deleted only after a complete copy. When that delete fails the result is FALSE,
// with the copy in place.
BOOL RegistryMoveTree(LPCSTR DestinationKey, HKEY SourceRoot, LPCSTR SourceKey, HKEY DestinationRoot) {
  return RegistryCopyTree(DestinationKey, SourceRoot, SourceKey, DestinationRoot) &&
         RegistryDeleteTree(SourceKey, SourceRoot);
}
