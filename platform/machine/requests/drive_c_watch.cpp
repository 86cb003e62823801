#include "requests/drive_c_watch.h"

#include <nt/fileinfo.h>
#include <nt/zw.h>
#include <shared/file_notify.h>

#include <vector>

namespace {

// How often the folder is looked at again: 100 ms, relative.
constexpr LONGLONG kWatchPause = -100 * 10000LL;
// A watch looks at no more entries than this (a tree larger than it is watched in part).
constexpr size_t kMaxWatchedEntries = 20000;
constexpr ULONG kListBuffer = 16384;

bool IsDotName(const WCHAR* Name, ULONG Chars) {
  return (Chars == 1 && Name[0] == u'.') || (Chars == 2 && Name[0] == u'.' && Name[1] == u'.');
}

// Adds the entries of the folder Path to *Out under Prefix, and with Tree those of its folders.
void ListFolder(const std::u16string& Path, const std::u16string& Prefix, bool Tree, FolderSnapshot* Out) {
  std::u16string name = Path;
  if (name.size() * sizeof(WCHAR) > 0xFFFC) return;
  UNICODE_STRING us = {static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                       static_cast<USHORT>(name.size() * sizeof(WCHAR)), name.data()};
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE folder = nullptr;
  IO_STATUS_BLOCK iosb = {};
  if (!NT_SUCCESS(ZwCreateFile(&folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, &oa, &iosb, nullptr, 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                               FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0)))
    return;
  std::vector<std::u16string> folders;
  std::vector<uint8_t> buffer(kListBuffer);
  for (bool restart = true;; restart = false) {
    if (!NT_SUCCESS(ZwQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &iosb, buffer.data(), kListBuffer,
                                         FileDirectoryInformation, FALSE, nullptr, restart)) ||
        iosb.Information == 0)
      break;
    // A record is its fixed part and its name: one of a short name is smaller than the struct.
    for (size_t at = 0; at + offsetof(FILE_DIRECTORY_INFORMATION, FileName) <= iosb.Information;) {
      const auto* e = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer.data() + at);
      const ULONG chars = e->FileNameLength / sizeof(WCHAR);
      if (offsetof(FILE_DIRECTORY_INFORMATION, FileName) + e->FileNameLength > iosb.Information - at) break;
      if (!IsDotName(e->FileName, chars) && Out->size() < kMaxWatchedEntries) {
        const std::u16string entry(reinterpret_cast<const char16_t*>(e->FileName), chars);
        (*Out)[Prefix + entry] = {e->FileAttributes, e->EndOfFile.QuadPart, e->LastWriteTime.QuadPart};
        if (Tree && (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) folders.push_back(entry);
      }
      if (!e->NextEntryOffset) break;
      at += e->NextEntryOffset;
    }
  }
  ZwClose(folder);
  for (const std::u16string& f : folders)
    if (Out->size() < kMaxWatchedEntries) ListFolder(Path + u"\\" + f, Prefix + f + u"\\", Tree, Out);
}

FolderSnapshot Snapshot(const std::u16string& Path, bool Tree) {
  FolderSnapshot s;
  std::u16string path = Path;
  while (path.size() > 7 && path.back() == u'\\') path.pop_back();
  ListFolder(path, u"", Tree, &s);
  return s;
}

// Whether an entry that is in both differs in what Filter asks about.
bool EntryChanged(const WatchedEntry& A, const WatchedEntry& B, ULONG Filter) {
  return ((Filter & FILE_NOTIFY_CHANGE_ATTRIBUTES) && A.Attributes != B.Attributes) ||
         ((Filter & FILE_NOTIFY_CHANGE_SIZE) && A.Size != B.Size) ||
         ((Filter & FILE_NOTIFY_CHANGE_LAST_WRITE) && A.Written != B.Written);
}

// Whether a name came or went of the kind Filter watches (files, folders).
bool NameChanged(const WatchedEntry& E, ULONG Filter) {
  return (E.Attributes & FILE_ATTRIBUTE_DIRECTORY) ? (Filter & FILE_NOTIFY_CHANGE_DIR_NAME) != 0
                                                   : (Filter & FILE_NOTIFY_CHANGE_FILE_NAME) != 0;
}

bool Changed(const FolderSnapshot& Before, const FolderSnapshot& After, ULONG Filter) {
  for (const auto& [name, entry] : Before) {
    auto it = After.find(name);
    if (it == After.end() ? NameChanged(entry, Filter) : EntryChanged(entry, it->second, Filter)) return true;
  }
  for (const auto& [name, entry] : After)
    if (!Before.count(name) && NameChanged(entry, Filter)) return true;
  return false;
}

}  // namespace

NTSTATUS WatchDriveCFolder(const std::u16string& Path, ULONG Filter, bool Tree, std::optional<FolderSnapshot>* Seen,
                           PNT_WAIT_ABANDONED Gone, PVOID Context) {
  if (!*Seen) *Seen = Snapshot(Path, Tree);
  for (;;) {
    FolderSnapshot now = Snapshot(Path, Tree);
    const bool changed = Changed(**Seen, now, Filter);
    *Seen = std::move(now);
    if (changed) return STATUS_NOTIFY_ENUM_DIR;
    if (Gone && Gone(Context)) return STATUS_CANCELLED;
    LARGE_INTEGER pause;
    pause.QuadPart = kWatchPause;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
}
