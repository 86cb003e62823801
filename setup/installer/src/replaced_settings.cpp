/*
 * Keeps a copy of registry values before the install changes them and puts them back on removal.
 * The record's key is itself the mark that a copy exists: keeping does nothing when it is there,
 * restoring does nothing when it is not. Restoring ends by deleting the record, so a later install
 * can keep fresh values.
 */
#include "replaced_settings.h"

#include <common/registry.h>

#include <string>
#include <vector>

namespace {

constexpr char kRecords[] = "SOFTWARE\\Korvane\\ZEV\\Replaced Settings\\";
constexpr char kAbsentValues[] = "Absent Values";
constexpr char kKeyWasAbsent[] = "Key Was Absent";
// The record names a value by this prefix, so that the key's default value has a name too.
constexpr char kValuePrefix[] = "Value ";
// Both directions use this size, 65,536 bytes, so data that fitted when kept also fits when
// restored.
constexpr DWORD kValueLimit = 1u << 16;

std::string RecordKey(const char* Record) { return std::string(kRecords) + Record; }

// A key that cannot be opened counts as not empty, and so does any enumeration result other than
// "no more items", so a doubtful key is not deleted.
bool KeyIsEmpty(HKEY Root, const char* Key) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(Root, Key, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char name[256];
  DWORD length = sizeof name;
  const bool noKeys = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
  // The first enumeration may have overwritten the length, which must again state the full buffer
  // size.
  length = sizeof name;
  const bool noValues = RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
  RegCloseKey(key);
  return noKeys && noValues;
}

}  // namespace

bool RemoveKeyIfEmpty(HKEY Root, const char* Key) { return KeyIsEmpty(Root, Key) && RegistryRemoveKey(Key, Root); }

bool ValuesKept(HKEY Root, const char* Record) { return RegistryKeyExists(RecordKey(Record).c_str(), Root); }

void KeepValuesBeforeChange(const ReplacedValues& Values) {
  // A second install would otherwise record the values set by the first one as the originals.
  if (ValuesKept(Values.Root, Values.Record)) return;
  const std::string record = RecordKey(Values.Record);
  std::vector<std::string> absent;
  std::vector<BYTE> data(kValueLimit);
  for (const char* const* name = Values.Names; *name; ++name) {
    DWORD type = 0, size = 0;
    // The type is stored with the raw bytes, so the value returns as the same registry type.
    if (RegistryReadValue(Values.Key, *name, data.data(), kValueLimit, &type, &size, Values.Root))
      RegistryWriteValue(record.c_str(), (std::string(kValuePrefix) + *name).c_str(), type, data.data(), size,
                         Values.Root);
    else
      absent.push_back(*name);
  }
  // Empty names cannot stand in a list: each is kept with its prefix.
  std::vector<std::string> listed;
  for (const auto& a : absent) listed.push_back(kValuePrefix + a);
  std::vector<LPCSTR> list;
  // These pointers lead into the strings of listed, which must be complete by now: growing it
  // could move them.
  for (const auto& a : listed) list.push_back(a.c_str());
  list.push_back(nullptr);
  RegistryWriteMultiString(record.c_str(), kAbsentValues, list.data(), Values.Root);
  RegistryWriteDword(record.c_str(), kKeyWasAbsent, RegistryKeyExists(Values.Key, Values.Root) ? 0 : 1, Values.Root);
}

void RestoreKeptValues(const ReplacedValues& Values) {
  if (!ValuesKept(Values.Root, Values.Record)) return;
  const std::string record = RecordKey(Values.Record);
  std::vector<BYTE> data(kValueLimit);
  // A name without a prefixed entry in the record counts as absent before the install, so its
  // present value is deleted.
  for (const char* const* name = Values.Names; *name; ++name) {
    DWORD type = 0, size = 0;
    if (RegistryReadValue(record.c_str(), (std::string(kValuePrefix) + *name).c_str(), data.data(), kValueLimit, &type,
                          &size, Values.Root))
      RegistryWriteValue(Values.Key, *name, type, data.data(), size, Values.Root);
    else
      RegistryRemoveValue(Values.Key, *name, Values.Root);
  }
  // This follows the loop because the key can only be empty once the added values are gone. A key
  // that holds anything else stays.
  DWORD keyWasAbsent = 0;
  if (RegistryReadDword(record.c_str(), kKeyWasAbsent, &keyWasAbsent, Values.Root) && keyWasAbsent)
    RemoveKeyIfEmpty(Values.Root, Values.Key);
  RegistryDeleteTree(record.c_str(), Values.Root);
  // The records' own keys go with the last record.
  for (std::string parent = record; (parent = parent.substr(0, parent.find_last_of('\\'))).find('\\') !=
                                    std::string::npos;) {
    // The climb goes from Replaced Settings through the two keys above it and ends before
    // SOFTWARE, which has no backslash left. A key that stays also keeps its parents non-empty, so
    // going on would be pointless.
    if (!RemoveKeyIfEmpty(Values.Root, parent.c_str())) break;
  }
}
