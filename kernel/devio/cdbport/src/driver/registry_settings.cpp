// The engine's machine-wide settings. All optional: any failure gives the default.
#include "requests/engine.h"

namespace {

const WCHAR kEngineKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\KAPI";
const WCHAR kAdapterKey[] =
    u"\\Registry\\Machine\\HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter\\0";

HANDLE OpenKey(PCWSTR Path) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, Path);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE h = nullptr;
  return NT_SUCCESS(ZwOpenKey(&h, KEY_READ, &oa)) ? h : nullptr;
}

// Reads up to Size bytes of a value's data; returns the bytes the value holds (0 on failure).
ULONG QueryValue(HANDLE Key, PCWSTR Name, UCHAR* Data, ULONG Size, ULONG* Type) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, Name);
  UCHAR buf[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 160];
  ULONG got = 0;
  NTSTATUS s = ZwQueryValueKey(Key, &name, KeyValuePartialInformation, buf, sizeof(buf), &got);
  if (!NT_SUCCESS(s) && s != STATUS_BUFFER_OVERFLOW) return 0;
  auto* info = (KEY_VALUE_PARTIAL_INFORMATION*)buf;
  ULONG room = sizeof(buf) - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  ULONG have = info->DataLength < room ? info->DataLength : room;
  ULONG n = have < Size ? have : Size;
  RtlCopyMemory(Data, info->Data, n);
  if (Type) *Type = info->Type;
  return info->DataLength;
}

}  // namespace

// A 16-bit quantity: a value of at least 2 bytes, of which only the first 2 count.
USHORT CdbReadEngineValue(PCWSTR Name, USHORT Default) {
  HANDLE key = OpenKey(kEngineKey);
  if (!key) return Default;
  UCHAR data[2];
  ULONG len = QueryValue(key, Name, data, sizeof(data), nullptr);
  ZwClose(key);
  return len >= 2 ? (USHORT)(data[0] | (data[1] << 8)) : Default;
}

BOOLEAN CdbIsMcaMachine() {
  HANDLE key = OpenKey(kAdapterKey);
  if (!key) return FALSE;
  UCHAR data[128];
  ULONG type = 0;
  ULONG len = QueryValue(key, u"Identifier", data, sizeof(data), &type);
  ZwClose(key);
  if (type != REG_SZ || len < 6) return FALSE;
  const WCHAR mca[] = u"MCA";
  for (int i = 0; i < 3; i++)
    if ((WCHAR)(data[2 * i] | (data[2 * i + 1] << 8)) != mca[i]) return FALSE;
  return TRUE;
}
