// What the memory manager says about files' sections and the size of the system.
#include <nt/mm.h>
#include <nt/testhooks.h>

#include <atomic>

NTKERNELAPI BOOLEAN MmCanFileBeTruncated(PSECTION_OBJECT_POINTERS SectionPointer, PLARGE_INTEGER) {
  return !SectionPointer || SectionPointer->ImageSectionObject == nullptr;
}

NTKERNELAPI BOOLEAN MmFlushImageSection(PSECTION_OBJECT_POINTERS SectionPointer, MMFLUSH_TYPE) {
  return !SectionPointer || SectionPointer->ImageSectionObject == nullptr;
}

// The machines the system runs on count as large systems unless a test says otherwise.
static std::atomic<ULONG> systemSize{MmLargeSystem};

NTKERNELAPI MM_SYSTEMSIZE MmQuerySystemSize() { return static_cast<MM_SYSTEMSIZE>(systemSize.load()); }

NTKERNELAPI VOID NtSetSystemSize(ULONG Size) {
  if (Size <= MmLargeSystem) systemSize = Size;
}
