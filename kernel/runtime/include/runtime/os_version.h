// The system's type and version as the runtime library reports it.
#pragma once
#include <runtime/export.h>

// Type is always 2; major and minor are the system's version (0 when the query fails). Any
// pointer may be null. Negative on failure; otherwise the last number copied.
ZEVRTL_API NTSTATUS GetOsTypeAndVersion(PULONG type, PULONG major, PULONG minor);
