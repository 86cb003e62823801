// Directory change notification: what a watcher asks for and the records it receives, the same
// for a program's ReadDirectoryChangesW and the kernel's notify requests.
#pragma once
#include <shared/base_types.h>

#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002
#define FILE_NOTIFY_CHANGE_NAME 0x00000003
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010
#define FILE_NOTIFY_CHANGE_LAST_ACCESS 0x00000020
#define FILE_NOTIFY_CHANGE_CREATION 0x00000040
#define FILE_NOTIFY_CHANGE_EA 0x00000080
#define FILE_NOTIFY_CHANGE_SECURITY 0x00000100
#define FILE_NOTIFY_VALID_MASK 0x00000fff
#define FILE_ACTION_ADDED 0x00000001
#define FILE_ACTION_REMOVED 0x00000002
#define FILE_ACTION_MODIFIED 0x00000003
#define FILE_ACTION_RENAMED_OLD_NAME 0x00000004
#define FILE_ACTION_RENAMED_NEW_NAME 0x00000005

struct FILE_NOTIFY_INFORMATION {
  ULONG NextEntryOffset;  // 0 in the last record; records start on 4-byte boundaries
  ULONG Action;
  ULONG FileNameLength;  // bytes
  WCHAR FileName[1];     // relative to the watched directory, not terminated
};
typedef FILE_NOTIFY_INFORMATION* PFILE_NOTIFY_INFORMATION;
static_assert(offsetof(FILE_NOTIFY_INFORMATION, FileName) == 12);
