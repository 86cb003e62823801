// The control-request monitor ZEVPMonM: a filter device above the engine's control device (and
// above any other driver's device that answers the same control requests), with a main and a
// pending trace window per attached device. Every request goes on to the device below
// unchanged; the monitor only reads what the requests carry and writes it as text.
#pragma once
#include <ntddk.h>

extern "C" NTSTATUS PmonDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
// Releases every monitor: its windows go and its device is detached and deleted (the
// runtime's shutdown callback; tests end with it).
VOID PmonReleaseAll();
