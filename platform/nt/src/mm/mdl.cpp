// Memory descriptor lists. One flat address space: locking checks that the buffer is there,
// mapping returns the buffer itself.
#include <nt/ex.h>
#include <nt/mm.h>

#include <cstring>

namespace {
constexpr ULONG kMdlTag = TAG4('M', 'd', 'l', ' ');
constexpr ULONG kPageSize = 4096;
}

NTKERNELAPI PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN,
                               PIRP Irp) {
  auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), kMdlTag));
  if (!mdl) return nullptr;
  memset(mdl, 0, sizeof(*mdl));
  mdl->Size = sizeof(MDL);
  auto address = reinterpret_cast<ULONG_PTR>(VirtualAddress);
  // The address is split at the page boundary: 0x12345 gives StartVa 0x12000 and ByteOffset 0x345,
  // and their sum is the buffer again.
  mdl->StartVa = reinterpret_cast<PVOID>(address & ~static_cast<ULONG_PTR>(kPageSize - 1));
  mdl->ByteOffset = static_cast<ULONG>(address & (kPageSize - 1));
  mdl->ByteCount = Length;
  if (Irp) {
    // A secondary buffer goes to the end of the request's chain. In the other cases, also for a
    // secondary buffer with no chain yet, the new list becomes the head.
    if (SecondaryBuffer && Irp->MdlAddress) {
      PMDL last = Irp->MdlAddress;
      while (last->Next) last = last->Next;
      last->Next = mdl;
    } else {
      Irp->MdlAddress = mdl;
    }
  }
  return mdl;
}

// Frees this one list only: neither those linked through Next nor a request's pointer to it is
// touched.
NTKERNELAPI VOID IoFreeMdl(PMDL Mdl) { ExFreePoolWithTag(Mdl, kMdlTag); }

NTKERNELAPI VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
  MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
  MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

NTKERNELAPI VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE, LOCK_OPERATION) {
  // StartVa is the rounded address, so a buffer in page zero, such as 0x10, raises as null does.
  // An empty buffer passes at any address.
  if (MemoryDescriptorList->ByteCount && !MemoryDescriptorList->StartVa) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  MemoryDescriptorList->MdlFlags |= MDL_PAGES_LOCKED;
}

NTKERNELAPI VOID MmUnlockPages(PMDL MemoryDescriptorList) {
  // Unlocking also ends a mapping, so no separate unmap call is needed for the flag.
  MemoryDescriptorList->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
}

NTKERNELAPI PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE, MEMORY_CACHING_TYPE,
                                               PVOID, ULONG, ULONG) {
  MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
  MemoryDescriptorList->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  return MemoryDescriptorList->MappedSystemVa;
}

NTKERNELAPI VOID MmUnmapLockedPages(PVOID, PMDL MemoryDescriptorList) {
  // Only the flag goes; MappedSystemVa keeps its value.
  MemoryDescriptorList->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
}
