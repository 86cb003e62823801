// Reaching a caller's memory: a program's through process_vm_readv/writev on the host system
// (which checks that the host may reach that process), the kernel's own directly.
#include <nt/caller_memory.h>
#include <sys/uio.h>

#include <cstring>

namespace {

// Length must be nonzero, which both callers ensure by returning early. A range that wraps is
// refused: 0xFFFFFFFFFFFFF000 plus 0x2000 gives 0x1000, below Address.
bool AddressRangeValid(ULONGLONG Address, SIZE_T Length) {
  return Address != 0 && Address + Length >= Address && Address <= UINTPTR_MAX &&
         Address + Length - 1 <= UINTPTR_MAX;
}

}  // namespace

NTKERNELAPI NTSTATUS IoCopyFromCaller(const IO_CALLER* Caller, PVOID Destination, ULONGLONG Address,
                                      SIZE_T Length) {
  // Comes before the pointer checks, so an empty copy succeeds even with a null Destination or
  // address 0.
  if (Length == 0) return STATUS_SUCCESS;
  if (!Destination || !AddressRangeValid(Address, Length)) return STATUS_ACCESS_VIOLATION;
  // No caller record means the address lies in this process. It must be mapped, since memcpy
  // cannot report a failure as a status.
  if (!Caller) {
    std::memcpy(Destination, reinterpret_cast<const VOID*>(static_cast<ULONG_PTR>(Address)), Length);
    return STATUS_SUCCESS;
  }
  iovec local{Destination, Length};
  iovec remote{reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(Address)), Length};
  ssize_t n = process_vm_readv(static_cast<pid_t>(Caller->ProcessId), &local, 1, &remote, 1, 0);
  // A short count fails just like -1, so Destination holds usable data only on STATUS_SUCCESS.
  return n == static_cast<ssize_t>(Length) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

NTKERNELAPI NTSTATUS IoCopyToCaller(const IO_CALLER* Caller, ULONGLONG Address, const VOID* Source,
                                    SIZE_T Length) {
  if (Length == 0) return STATUS_SUCCESS;
  if (!Source || !AddressRangeValid(Address, Length)) return STATUS_ACCESS_VIOLATION;
  if (!Caller) {
    std::memcpy(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(Address)), Source, Length);
    return STATUS_SUCCESS;
  }
  // iovec has no const base pointer; process_vm_writev only reads the local side, so Source stays
  // unchanged.
  iovec local{const_cast<PVOID>(Source), Length};
  iovec remote{reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(Address)), Length};
  ssize_t n = process_vm_writev(static_cast<pid_t>(Caller->ProcessId), &local, 1, &remote, 1, 0);
  return n == static_cast<ssize_t>(Length) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}
