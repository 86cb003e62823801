// Reaching a caller's memory: a program's through process_vm_readv/writev on the host system
// (which checks that the host may reach that process), the kernel's own directly.
#include <nt/caller_memory.h>
#include <sys/uio.h>

#include <cstring>

namespace {

enum class Direction { FromCaller, ToCaller };

// Zero is refused, and so is a range that wraps or passes the end: Address 0xFFFFFFFFFFFFFFF0 with
// Length 0x20 sums to 0x10, below Address. The UINTPTR_MAX tests matter where pointers are
// narrower than ULONGLONG, since Copy casts the address down to a pointer.
bool AddressRangeValid(ULONGLONG Address, SIZE_T Length) {
  return Address != 0 && Address + Length >= Address && Address <= UINTPTR_MAX &&
         Address + Length - 1 <= UINTPTR_MAX;
}

NTSTATUS Copy(const IO_CALLER* Caller, Direction Way, PVOID Kernel, ULONGLONG Address, SIZE_T Length) {
  // An empty copy succeeds before either pointer is looked at, so both may be null then.
  if (Length == 0) return STATUS_SUCCESS;
  if (!Kernel || !AddressRangeValid(Address, Length)) return STATUS_ACCESS_VIOLATION;
  PVOID theirs = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(Address));
  // A null Caller means that the address lies in this process.
  if (!Caller) {
    if (Way == Direction::FromCaller)
      std::memcpy(Kernel, theirs, Length);
    else
      std::memcpy(theirs, Kernel, Length);
    return STATUS_SUCCESS;
  }
  iovec local{Kernel, Length};
  iovec remote{theirs, Length};
  const pid_t pid = static_cast<pid_t>(Caller->ProcessId);
  ssize_t n = Way == Direction::FromCaller ? process_vm_readv(pid, &local, 1, &remote, 1, 0)
                                           : process_vm_writev(pid, &local, 1, &remote, 1, 0);
  // A short transfer counts as a failure like -1 does, though part of the bytes may have been
  // copied by then.
  return n == static_cast<ssize_t>(Length) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

}  // namespace

NTKERNELAPI NTSTATUS IoCopyFromCaller(const IO_CALLER* Caller, PVOID Destination, ULONGLONG Address,
                                      SIZE_T Length) {
  return Copy(Caller, Direction::FromCaller, Destination, Address, Length);
}

NTKERNELAPI NTSTATUS IoCopyToCaller(const IO_CALLER* Caller, ULONGLONG Address, const VOID* Source,
                                    SIZE_T Length) {
  // The const_cast holds because in this direction Copy only reads from its Kernel buffer.
  return Copy(Caller, Direction::ToCaller, const_cast<PVOID>(Source), Address, Length);
}
