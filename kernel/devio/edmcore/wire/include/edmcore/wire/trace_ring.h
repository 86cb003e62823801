// The device manager's API trace as its readers see it: the ring of text lines and the control
// requests of "\\.\edmcore" that switch it and copy it out. Shared by the driver and the
// programs that read it.
#pragma once
#include <shared/base_types.h>

#include <cstddef>

// The ring: the index of the entry written last, then the entries.
constexpr ULONG EDM_TRACE_BUFFER_SIZE = 0x8000;
constexpr ULONG EDM_TRACE_ENTRY_COUNT = 340;
constexpr ULONG EDM_TRACE_TEXT_SIZE = 80;
// Entry states: the reader takes entries that are not free and sets them back to free.
enum : UCHAR { EDM_ENTRY_FREE = 0, EDM_ENTRY_WRITING = 1, EDM_ENTRY_CALL = 2, EDM_ENTRY_ERROR = 3,
               EDM_ENTRY_SECOND_WRITER = 4, EDM_ENTRY_OVERWRITTEN = 5 };
struct EdmTraceEntry {
  UCHAR State;
  UCHAR Warning;  // 1 for a rule's warning
  UCHAR Zero[14];
  CHAR Text[EDM_TRACE_TEXT_SIZE];  // ends with a zero when shorter
};
static_assert(sizeof(EdmTraceEntry) == 96);
struct EdmTraceBuffer {
  ULONG Last;
  UCHAR Reserved[124];
  EdmTraceEntry Entries[EDM_TRACE_ENTRY_COUNT];
};
static_assert(offsetof(EdmTraceBuffer, Entries) == 128);
static_assert(sizeof(EdmTraceBuffer) == EDM_TRACE_BUFFER_SIZE);

// Device control (device type 0x22, buffered, any access); only the system and administrators
// are served. On: a kernel reader gets the ring's address in the output, a program (whose
// process cannot share the ring's pages) none. Off: the ring is freed. Both answer the
// informational status 0x40000012. Read: the whole EdmTraceBuffer copied into an output of at
// least EDM_TRACE_BUFFER_SIZE bytes, the entries it held taken; refused while the trace is off.
#define IOCTL_EDM_TRACE_ON 0x222800
#define IOCTL_EDM_TRACE_OFF 0x222804
#define IOCTL_EDM_TRACE_READ 0x222808
