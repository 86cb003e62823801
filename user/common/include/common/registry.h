// Registry helpers shared by the command processor and the installers: typed values, lists kept
// in multi-string values (a device class's LowerFilters, for one), and whole key trees. Every
// call takes the root (an open key or a predefined root) last, opens what it needs and closes it
// again before it returns; failures answer FALSE.
#pragma once
#include <windows.h>

// Value type -1 to RegistryWriteValue deletes the value.
constexpr DWORD kRegistryDeleteValue = static_cast<DWORD>(-1);
// The list operations' buffer and entry limits.
constexpr DWORD kMultiStringBufferSize = 10000;
constexpr DWORD kMultiStringMaxEntries = 100;

BOOL RegistryWriteValue(LPCSTR Key, LPCSTR Name, DWORD Type, const void* Data, DWORD Size, HKEY Root);
// A null Text writes an empty text.
BOOL RegistryWriteString(LPCSTR Key, LPCSTR Name, LPCSTR Text, HKEY Root);
BOOL RegistryWriteDword(LPCSTR Key, LPCSTR Name, DWORD Number, HKEY Root);
BOOL RegistryWriteBinary(LPCSTR Key, LPCSTR Name, const void* Data, DWORD Size, HKEY Root);
BOOL RegistryRemoveValue(LPCSTR Key, LPCSTR Name, HKEY Root);

// Type and ReadSize may be null.
BOOL RegistryReadValue(LPCSTR Key, LPCSTR Name, void* Buffer, DWORD Size, DWORD* Type, DWORD* ReadSize, HKEY Root);
// A text value of non-zero size, always terminated within Size (a text with its terminator may
// fill it); Buffer is left empty on failure.
BOOL RegistryReadString(LPCSTR Key, LPCSTR Name, LPSTR Buffer, DWORD Size, HKEY Root);
BOOL RegistryReadDword(LPCSTR Key, LPCSTR Name, DWORD* Number, HKEY Root);
BOOL RegistryReadBinary(LPCSTR Key, LPCSTR Name, void* Buffer, DWORD Size, HKEY Root);
// The value is there, whatever its type and size.
BOOL RegistryValueExists(LPCSTR Key, LPCSTR Name, HKEY Root);
// Deletes a key that has no subkeys.
BOOL RegistryRemoveKey(LPCSTR Key, HKEY Root);
BOOL RegistryKeyExists(LPCSTR Key, HKEY Root);

// Reads a multi-string value (at most Size - 2 bytes, terminated) into Buffer and points List
// at its entries: trailing empty entries are dropped, and the list ends with one empty entry and
// a null pointer (at most ListSize - 1 entries in all). FALSE when the value is missing or is
// not a multi-string.
BOOL RegistryReadMultiString(LPCSTR Key, LPCSTR Name, LPSTR Buffer, DWORD Size, LPSTR* List, DWORD ListSize,
                             HKEY Root);
// Writes the entries up to the last non-empty one (the list ends with a null pointer); deletes
// the value when none is left (TRUE also when there was none).
BOOL RegistryWriteMultiString(LPCSTR Key, LPCSTR Name, const LPCSTR* List, HKEY Root);
// Entries compare without regard to case. Add puts a new entry first; both are TRUE at once when
// there is nothing to change.
BOOL RegistryMultiStringAddRemove(LPCSTR Key, LPCSTR Name, LPCSTR Entry, BOOL Add, HKEY Root);
// TRUE also when the entry is absent; FALSE only when the write fails.
BOOL RegistryMultiStringMoveFirst(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root);
BOOL RegistryMultiStringMoveLast(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root);
// FALSE when the entry is absent.
BOOL RegistryMultiStringRemove(LPCSTR Key, LPCSTR Name, LPCSTR Entry, HKEY Root);

// Copies every value of one open key into another.
BOOL RegistryCopyValues(HKEY Destination, HKEY Source);
// Deletes the key with all its subkeys, depth first; stops at the first part that will not go.
BOOL RegistryDeleteTree(LPCSTR Key, HKEY Root);
// Copies the key with its values and subkeys; an existing destination is replaced, and a copy
// that fails is deleted again. A destination inside the source, or a source inside the
// destination, is refused: the one copy would never end, the other would delete its source.
BOOL RegistryCopyTree(LPCSTR DestinationKey, HKEY SourceRoot, LPCSTR SourceKey, HKEY DestinationRoot);
// RegistryCopyTree, then RegistryDeleteTree of the source.
BOOL RegistryMoveTree(LPCSTR DestinationKey, HKEY SourceRoot, LPCSTR SourceKey, HKEY DestinationRoot);
