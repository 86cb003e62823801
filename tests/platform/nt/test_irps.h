// Helpers of the kernel stand-in's tests for the drivers they build: completing a request and
// counted strings over literals.
#pragma once
#include <nt/io.h>

#include <string>

namespace nttest {

inline NTSTATUS CompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// S must outlive the counted string.
inline UNICODE_STRING CountedString(const char16_t* S) {
  UNICODE_STRING u;
  u.Buffer = const_cast<PWSTR>(S);
  u.Length = static_cast<USHORT>(std::char_traits<char16_t>::length(S) * sizeof(WCHAR));
  u.MaximumLength = static_cast<USHORT>(u.Length + sizeof(WCHAR));
  return u;
}

}  // namespace nttest
