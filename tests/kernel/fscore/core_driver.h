// The core started as the system loads it: with a driver object of its own, so that it makes
// its devices, on the virtual clock.
#pragma once
#include "core_fixture.h"
#include "filesystem/fs_request.h"

inline NTSTATUS CoreDriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING Path) { return DriverEntry(Driver, Path); }

// The status of the start; *Core receives the core's driver object.
inline NTSTATUS StartCoreDriver(PDRIVER_OBJECT* Core) {
  NtClockUseVirtual(TRUE);
  UNICODE_STRING n;
  RtlInitUnicodeString(&n, u"\\FileSystem\\ZEVIFS_M");
  NTSTATUS s = IoCreateDriver(&n, CoreDriverEntry);
  *Core = FsData.DriverObject;
  return s;
}
