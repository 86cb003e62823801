// Change watches on folders of drive C:. The machine's C: is a folder of the host system, which
// tells nobody of changes the way a file system does, so a watch compares what the folder holds
// a few times a second and answers that something changed (STATUS_NOTIFY_ENUM_DIR: look again)
// without naming it.
#pragma once
#include <ntddk.h>
#include <nt/loader.h>

#include <map>
#include <optional>
#include <string>

struct WatchedEntry {
  ULONG Attributes = 0;
  LONGLONG Size = 0;
  LONGLONG Written = 0;
};
// Each entry under the folder by its name relative to it ("sub\file.txt").
using FolderSnapshot = std::map<std::u16string, WatchedEntry>;

// Waits, with the calling thread's account, until the folder Path ("\??\C:\...") or with Tree
// a folder below it changes in a way Filter asks for, measured from *Seen (taken now when it
// is empty) and left in *Seen for the next wait. STATUS_CANCELLED once Gone says the program
// no longer waits.
NTSTATUS WatchDriveCFolder(const std::u16string& Path, ULONG Filter, bool Tree, std::optional<FolderSnapshot>* Seen,
                           PNT_WAIT_ABANDONED Gone, PVOID Context);
