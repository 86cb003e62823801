// Registry helpers the command processor and the installers share: typed reads and writes of
// values, lists kept in multi-string values (a device class's LowerFilters), and copying,
// moving and deleting key trees. Each call takes the sub-key path as text and the root key (a
// predefined root or an open key) last, and opens and closes the key within the call.
#pragma once
#include <windows.h>

// The list operations read at most this many bytes and entries, and compare entries in any case.
constexpr DWORD kMultiStringBufferSize = 10000;
constexpr DWORD kMultiStringMaxEntries = 100;
// A Type of RegistryWriteValue that deletes the value instead.
constexpr DWORD kRegistryDeleteValue = 0xFFFFFFFF;

BOOL RegistryWriteValue(LPCSTR Key, LPCSTR Name, DWORD Type, const void* Data, DWORD Size, HKEY Root);
// A null Text writes an empty value.
BOOL RegistryWriteString(LPCSTR Key, LPCSTR Name, LPCSTR Text, HKEY Root);
BOOL RegistryWriteDword(LPCSTR Key, LPCSTR Name, DWORD Value, HKEY Root);
BOOL RegistryWriteBinary(LPCSTR Key, LPCSTR Name, const void* Data, DWORD Size, HKEY Root);
BOOL RegistryRemoveValue(LPCSTR Key, LPCSTR Name, HKEY Root);

// Size in: the buffer's size; out: the value's size. Type and Size may be null.
BOOL RegistryReadValue(LPCSTR Key, LPCSTR Name, void* Buffer, DWORD Size, DWORD* Type, DWORD* ReadSize, HKEY Root);
// A text value of non-zero size, terminated within Size.
BOOL RegistryReadString(LPCSTR Key, LPCSTR Name, LPSTR Buffer, DWORD Size, HKEY Root);
BOOL RegistryReadDword(LPCSTR Key, LPCSTR Name, DWORD* Value, HKEY Root);
BOOL RegistryReadBinary(LPCSTR Key, LPCSTR Name, void* Buffer, DWORD Size, HKEY Root);
BOOL RegistryValueExists(LPCSTR Key, LPCSTR Name, HKEY Root);

// Deletes a key without sub-keys.
BOOL RegistryRemoveKey(LPCSTR Key, HKEY Root);
BOOL RegistryKeyExists(LPCSTR Key, HKEY Root);

// Reads a multi-string value into Buffer (at most Size - 1 bytes, terminated) and points List
// (at most ListSize - 1 entries) at its entries; trailing empty entries are dropped, and the
// list ends with an empty entry and a null pointer. False when the value is missing or of
// another type.
BOOL RegistryReadMultiString(LPCSTR Key, LPCSTR Name, LPSTR Buffer, DWORD Size, LPSTR* List, DWORD ListSize,
                             HKEY Root);
// Writes the entries up to the last non-empty one (List ends with a null pointer); deletes the
// value when no non-empty entry is left.
BOOL RegistryWriteMultiString(LPCSTR Key, LPCSTR Name, const LPCSTR* List, HKEY Root);
// Add: true at once when the entry is there, else it is put first. Remove: true at once when
// it is not there.
BOOL RegistryMultiStringAddRemove(LPCSTR Key, LPCSTR Name, LPCSTR Entry, BOOL Add, HKEY Root);
// True also when the entry is absent; false only when the write fails.
BOOL RegistryMultiStringMoveFirst(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root);
BOOL RegistryMultiStringMoveLast(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root);
// False when the entry is absent.
BOOL RegistryMultiStringRemove(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root);

// Copies every value of the open Source key to the open Destination key.
BOOL RegistryCopyValues(HKEY Destination, HKEY Source);
// Deletes the key with all its sub-keys, depth first.
BOOL RegistryDeleteTree(LPCSTR Key, HKEY Root);
// Copies the key with its values and sub-keys; an existing destination is replaced whole, and
// a copy that fails is deleted again.
BOOL RegistryCopyTree(LPCSTR Destination, HKEY SourceRoot, LPCSTR Source, HKEY DestinationRoot);
// RegistryCopyTree, then RegistryDeleteTree of the source.
BOOL RegistryMoveTree(LPCSTR Destination, HKEY SourceRoot, LPCSTR Source, HKEY DestinationRoot);
