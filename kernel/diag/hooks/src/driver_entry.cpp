// Start of the trace hooks: the three layers registered with the core, in the order that gives
// each its formatter slot; and their shutdown.
#include <dhk/trace_hooks.h>
#include <runtime/thread.h>

#include <initializer_list>

#include "hooks_data.h"

using namespace dhk;

extern "C" NTSTATUS DhkDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
  SystemLockScope scope;
  g_OpticalSlot = RegisterFormatter(&g_OpticalRecord);
  g_BlockSlot = RegisterFormatter(&g_BlockRecord);
  g_FileSystemSlot = RegisterFormatter(&g_FileSystemRecord);
  RegisterDriverNotifyInfo(&g_Notify);
  return STATUS_SUCCESS;
}

VOID DhkShutdown() {
  SystemLockScope scope;
  for (FixedAllocator** a : {&g_BlockRecords, &g_OpticalRecords}) {
    if (*a) DestroyFixedAllocator(*a);
    *a = nullptr;
  }
  g_OpticalSlot = g_BlockSlot = g_FileSystemSlot = 0;
}
