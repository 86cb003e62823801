// Registry keys and values: access rights, value types and the records the Zw registry calls
// return.
#pragma once
#include "fileinfo.h"
#include "ob.h"

#include <shared/registry_values.h>

// The rights' usual combinations, spelled out as numbers where user mode has them too.
static_assert(KEY_READ ==
              ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE));
static_assert(KEY_WRITE == ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE));
static_assert(KEY_EXECUTE == (KEY_READ & ~SYNCHRONIZE));
static_assert(KEY_ALL_ACCESS == ((STANDARD_RIGHTS_REQUIRED | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                  KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
                                 ~SYNCHRONIZE));

enum KEY_INFORMATION_CLASS {
  KeyBasicInformation = 0,
  KeyNodeInformation = 1,
  KeyFullInformation = 2,
  KeyNameInformation = 3,
};

struct KEY_BASIC_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
typedef KEY_BASIC_INFORMATION* PKEY_BASIC_INFORMATION;

struct KEY_NODE_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG ClassOffset;  // from the start of the record
  ULONG ClassLength;
  ULONG NameLength;
  WCHAR Name[1];
};
typedef KEY_NODE_INFORMATION* PKEY_NODE_INFORMATION;

struct KEY_FULL_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG ClassOffset;
  ULONG ClassLength;
  ULONG SubKeys;
  ULONG MaxNameLen;  // bytes
  ULONG MaxClassLen;
  ULONG Values;
  ULONG MaxValueNameLen;  // bytes
  ULONG MaxValueDataLen;
  WCHAR Class[1];
};
typedef KEY_FULL_INFORMATION* PKEY_FULL_INFORMATION;

struct KEY_NAME_INFORMATION {
  ULONG NameLength;
  WCHAR Name[1];
};
typedef KEY_NAME_INFORMATION* PKEY_NAME_INFORMATION;

enum KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};

struct KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
typedef KEY_VALUE_BASIC_INFORMATION* PKEY_VALUE_BASIC_INFORMATION;

struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;  // from the start of the record
  ULONG DataLength;
  ULONG NameLength;
  WCHAR Name[1];
};
typedef KEY_VALUE_FULL_INFORMATION* PKEY_VALUE_FULL_INFORMATION;

struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
typedef KEY_VALUE_PARTIAL_INFORMATION* PKEY_VALUE_PARTIAL_INFORMATION;

// Key paths are "\Registry\Machine\..." and "\Registry\User\...", or relative to RootDirectory.
// Names compare without regard to case and keep the case they were created with.
NTKERNELAPI NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                                 POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex,
                                 PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
NTKERNELAPI NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                               POBJECT_ATTRIBUTES ObjectAttributes);
// A key with subkeys cannot be deleted; handles to a deleted key answer STATUS_KEY_DELETED.
NTKERNELAPI NTSTATUS ZwDeleteKey(HANDLE KeyHandle);
NTKERNELAPI NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex,
                                   ULONG Type, PVOID Data, ULONG DataSize);
// ResultLength always gets the size the whole record needs. A buffer shorter than the fixed part
// gets STATUS_BUFFER_TOO_SMALL; one that holds the fixed part only, STATUS_BUFFER_OVERFLOW.
NTKERNELAPI NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                     KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                     PVOID KeyValueInformation, ULONG Length,
                                     PULONG ResultLength);
NTKERNELAPI NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);
// Subkeys come in name order; STATUS_NO_MORE_ENTRIES past the last.
NTKERNELAPI NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index,
                                    KEY_INFORMATION_CLASS KeyInformationClass,
                                    PVOID KeyInformation, ULONG Length, PULONG ResultLength);
// Values come in the order they were first set.
NTKERNELAPI NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                         PVOID KeyValueInformation, ULONG Length,
                                         PULONG ResultLength);
NTKERNELAPI NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass,
                                PVOID KeyInformation, ULONG Length, PULONG ResultLength);
// Writes the machine's registry file.
NTKERNELAPI NTSTATUS ZwFlushKey(HANDLE KeyHandle);
