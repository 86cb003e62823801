// A file's streams as the formatter lists them: each named ":" name ":$DATA", the unnamed
// data stream "::$DATA".
#include "filesystem/fs_request.h"

namespace {

struct StreamEntry {
  ULONG NextEntryOffset;
  ULONG StreamNameLength;  // bytes
  LARGE_INTEGER StreamSize;
  LARGE_INTEGER StreamAllocationSize;
  WCHAR StreamName[1];
};
constexpr ULONG STREAM_ENTRY_FIXED = offsetof(StreamEntry, StreamName);
static_assert(STREAM_ENTRY_FIXED == 24);
// A buffer too small for even one entry of the unnamed stream.
constexpr ULONG STREAM_MINIMUM = 32;
// An entry's room: its fixed part, the ":" and ":$DATA" around the name, rounded to 8 bytes.
constexpr ULONG STREAM_ENTRY_SLACK = 51;
constexpr ULONG STREAM_ENTRY_ALIGN = 8;
constexpr WCHAR DATA_SUFFIX[] = u":$DATA";
constexpr ULONG DATA_SUFFIX_BYTES = (sizeof(DATA_SUFFIX) / sizeof(WCHAR) - 1) * sizeof(WCHAR);
constexpr ULONG NAME_EXTRA_BYTES = sizeof(WCHAR) + DATA_SUFFIX_BYTES;
static_assert(STREAM_ENTRY_FIXED + NAME_EXTRA_BYTES <= STREAM_ENTRY_SLACK - (STREAM_ENTRY_ALIGN - 1));

struct NameBuffers {
  PWSTR Long = nullptr;
  PWSTR Short = nullptr;
  ~NameBuffers() {
    if (Long) ExFreePool(Long);
    if (Short) ExFreePool(Short);
  }
};

}  // namespace

NTSTATUS QueryStreams(IrpContext* C, Fcb* F, PUCHAR Buffer, ULONG Length, ULONG* Used) {
  *Used = 0;
  // Nothing is written, so nothing may be reported as written.
  if (Length < STREAM_MINIMUM) return STATUS_BUFFER_OVERFLOW;
  constexpr ULONG LONG_BYTES = (LONG_NAME_CHARS + 1) * sizeof(WCHAR);
  constexpr ULONG SHORT_BYTES = (SHORT_NAME_CHARS + 1) * sizeof(WCHAR);
  NameBuffers names;
  names.Long = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, LONG_BYTES, TAG_NAME_BUFFER));
  names.Short = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, SHORT_BYTES, TAG_NAME_BUFFER));
  if (!names.Long || !names.Short) FS_RAISE(C, STATUS_INSUFFICIENT_RESOURCES, FS_FILE_INFORMATION);
  DRIVE drive = F->Vcb->Drive;
  ULONG low = 0, high = 0;
  if (!DriveInitFind(drive, TRUE, &F->FullName, &low, &high)) return STATUS_SUCCESS;
  StreamEntry* previous = nullptr;
  ULONG previousSize = 0;
  for (;;) {
    UNICODE_STRING name{0, static_cast<USHORT>(LONG_BYTES), names.Long};
    UNICODE_STRING brief{0, static_cast<USHORT>(SHORT_BYTES), names.Short};
    ULONG attributes = 0;
    LONG modified = 0;
    ULONGLONG size = 0;
    if (!DriveFindNext(drive, &low, &high, &name, &brief, &attributes, 0, &modified, &size)) break;
    ULONG entrySize = (name.Length + STREAM_ENTRY_SLACK) & ~(STREAM_ENTRY_ALIGN - 1);
    if (entrySize > Length - *Used) return STATUS_BUFFER_OVERFLOW;
    auto* e = reinterpret_cast<StreamEntry*>(Buffer + *Used);
    RtlZeroMemory(e, entrySize);
    e->StreamNameLength = name.Length + NAME_EXTRA_BYTES;
    e->StreamSize.QuadPart = static_cast<LONGLONG>(size);
    // Rounded up to whole blocks, as the formatter allocates them.
    e->StreamAllocationSize.QuadPart = static_cast<LONGLONG>((size + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE);
    e->StreamName[0] = u':';
    RtlCopyMemory(e->StreamName + 1, name.Buffer, name.Length);
    RtlCopyMemory(e->StreamName + 1 + name.Length / sizeof(WCHAR), DATA_SUFFIX, DATA_SUFFIX_BYTES);
    if (previous) previous->NextEntryOffset = previousSize;
    previous = e;
    previousSize = entrySize;
    *Used += entrySize;
  }
  return STATUS_SUCCESS;
}
