// The engine driver's entry point: creates the control device and its link.
#pragma once
#include <ntddk.h>

extern "C" NTSTATUS CdbDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
extern "C" VOID CdbUnload(PDRIVER_OBJECT DriverObject);
