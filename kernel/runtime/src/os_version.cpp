// The system version as the runtime library reports it to the drivers.
#include <nt/ps.h>
#include <runtime/os_version.h>

NTSTATUS GetOsTypeAndVersion(PULONG type, PULONG major, PULONG minor) {
  if (type != nullptr) *type = 2;
  if (major != nullptr) *major = 0;
  if (minor != nullptr) *minor = 0;
  ULONG sysMajor = 0, sysMinor = 0, build = 0;
  PsGetVersion(&sysMajor, &sysMinor, &build, nullptr);
  NTSTATUS last = STATUS_SUCCESS;
  if (major != nullptr) last = static_cast<NTSTATUS>(*major = sysMajor);
  if (minor != nullptr) last = static_cast<NTSTATUS>(*minor = sysMinor);
  return last;
}
