// The interface trace hooks ZEVDHK_M: three per-drive layers that write one trace line for
// every call crossing a drive's optical interface, block interface and file-system slots.
#pragma once
#include <ntddk.h>

extern "C" {
// Registers the three layers with the core. Never fails.
NTSTATUS DhkDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
}
// Gives back the record allocators and the registration numbers (the driver's shutdown, and a
// test's teardown).
VOID DhkShutdown();
