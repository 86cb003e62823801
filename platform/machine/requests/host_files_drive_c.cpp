// Files of drive C: (the machine folder's drive_c) for programs, through the Zw file calls,
// which keep names inside the folder and follow no host links. Each call is made with the
// program's account, so that the host system's permissions decide what it may reach (the host
// itself runs as the superuser). Byte-range locks are kept here, per host file, in the FsRtl
// lock package, as a file system would keep them.
#include <nt/fsrtl.h>
#include <nt/zw.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "requests/drive_c_watch.h"
#include "requests/host_files.h"
#include "server/account_scope.h"

namespace {

// Locks of the drive C: files that have any, by file index; guarded by LocksLock. Each entry
// lives while an open file of it has locked something.
struct FileLocks {
  FILE_LOCK Lock;
  ULONG Users = 0;
};
std::mutex& LocksLock() {
  static std::mutex m;
  return m;
}
std::map<LONGLONG, std::unique_ptr<FileLocks>>& LockTable() {
  static std::map<LONGLONG, std::unique_ptr<FileLocks>> t;
  return t;
}

// How often a lock that waits is asked for again: 100 ms, relative.
constexpr LONGLONG kLockRetry = -100 * 10000LL;

// Runs Call with the account's rights; access denied when the thread cannot take them.
template <class F>
NTSTATUS AsAccount(const CallerAccount& Account, F&& Call) {
  AccountScope scope(Account);
  if (!scope.Taken()) return STATUS_ACCESS_DENIED;
  return Call();
}

class DriveCFile : public OpenFile {
 public:
  DriveCFile(const IO_CALLER& Caller, const CallerAccount& Account, HANDLE Handle, LONGLONG Index,
             std::u16string Path)
      : Caller_(Caller), Account_(Account), Handle_(Handle), Index_(Index), Path_(std::move(Path)) {}
  ~DriveCFile() override { Close(); }

  NTSTATUS Read(PVOID Buffer, ULONG Length, LONGLONG Offset, PULONG Done) override {
    *Done = 0;
    return AsAccount(Account_, [&] { return Transfer(false, Buffer, Length, Offset, Done); });
  }
  NTSTATUS Write(PVOID Buffer, ULONG Length, LONGLONG Offset, PULONG Done) override {
    *Done = 0;
    return AsAccount(Account_, [&] { return Transfer(true, Buffer, Length, Offset, Done); });
  }
  NTSTATUS Query(FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length, PULONG Returned) override {
    *Returned = 0;
    return AsAccount(Account_, [&] {
      IO_STATUS_BLOCK iosb = {};
      NTSTATUS s = ZwQueryInformationFile(Handle_, &iosb, Buffer, Length, Class);
      *Returned = NT_SUCCESS(s) || s == STATUS_BUFFER_OVERFLOW ? static_cast<ULONG>(iosb.Information) : 0;
      return s;
    });
  }
  NTSTATUS Set(FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length) override {
    return AsAccount(Account_, [&] {
      IO_STATUS_BLOCK iosb = {};
      return ZwSetInformationFile(Handle_, &iosb, Buffer, Length, Class);
    });
  }
  NTSTATUS Volume(FS_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length, PULONG Returned) override {
    *Returned = 0;
    return AsAccount(Account_, [&] {
      IO_STATUS_BLOCK iosb = {};
      NTSTATUS s = ZwQueryVolumeInformationFile(Handle_, &iosb, Buffer, Length, Class);
      *Returned = NT_SUCCESS(s) || s == STATUS_BUFFER_OVERFLOW ? static_cast<ULONG>(iosb.Information) : 0;
      return s;
    });
  }
  // C: is a folder of the host system: it has no label of its own to change.
  NTSTATUS SetVolume(FS_INFORMATION_CLASS, PVOID, ULONG) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS List(FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length, PUNICODE_STRING Mask, UCHAR Flags,
                PULONG Returned) override {
    *Returned = 0;
    return AsAccount(Account_, [&] {
      IO_STATUS_BLOCK iosb = {};
      NTSTATUS s = ZwQueryDirectoryFile(Handle_, nullptr, nullptr, nullptr, &iosb, Buffer, Length, Class,
                                        (Flags & SL_RETURN_SINGLE_ENTRY) != 0, Mask, (Flags & SL_RESTART_SCAN) != 0);
      *Returned = NT_SUCCESS(s) ? static_cast<ULONG>(iosb.Information) : 0;
      return s;
    });
  }
  NTSTATUS Rename(const std::u16string& Path, bool ReplaceIfExists) override {
    std::vector<uint8_t> record = RenameRecord(Path, ReplaceIfExists);
    return AsAccount(Account_, [&] {
      IO_STATUS_BLOCK iosb = {};
      return ZwSetInformationFile(Handle_, &iosb, record.data(), static_cast<ULONG>(record.size()),
                                  FileRenameInformation);
    });
  }
  NTSTATUS Flush() override {
    return AsAccount(Account_, [&] {
      IO_STATUS_BLOCK iosb = {};
      return ZwFlushBuffersFile(Handle_, &iosb);
    });
  }
  // Changes are told without records: the watcher looks at the folder again.
  NTSTATUS Notify(PVOID, ULONG, ULONG Filter, bool WatchTree, PULONG Returned, PNT_WAIT_ABANDONED Gone,
                  PVOID Context) override {
    *Returned = 0;
    return AsAccount(Account_, [&] { return WatchDriveCFolder(Path_, Filter, WatchTree, &Seen_, Gone, Context); });
  }
  NTSTATUS Lock(UCHAR Minor, LONGLONG Offset, LONGLONG Length, ULONG Key, UCHAR Flags, PNT_WAIT_ABANDONED Gone,
                PVOID Context) override;
  NTSTATUS Close() override;

 private:
  PEPROCESS Process() const { return reinterpret_cast<PEPROCESS>(static_cast<ULONG_PTR>(Caller_.ProcessId)); }
  // The owner of this open file's locks: the open file itself stands for its file object.
  PFILE_OBJECT Owner() { return reinterpret_cast<PFILE_OBJECT>(this); }
  bool TransferAllowed(LONGLONG Offset, ULONG Length, bool Write);
  NTSTATUS Transfer(bool Write, PVOID Buffer, ULONG Length, LONGLONG Offset, PULONG Done) {
    *Done = 0;
    if (!TransferAllowed(Offset, Length, Write)) return STATUS_FILE_LOCK_CONFLICT;
    IO_STATUS_BLOCK iosb = {};
    LARGE_INTEGER at;
    at.QuadPart = Offset;
    NTSTATUS s = Write ? ZwWriteFile(Handle_, nullptr, nullptr, nullptr, &iosb, Buffer, Length, &at, nullptr)
                       : ZwReadFile(Handle_, nullptr, nullptr, nullptr, &iosb, Buffer, Length, &at, nullptr);
    if (NT_SUCCESS(s)) *Done = static_cast<ULONG>(iosb.Information);
    return s;
  }

  IO_CALLER Caller_;
  CallerAccount Account_;
  HANDLE Handle_;
  LONGLONG Index_;
  std::u16string Path_;  // as it was opened, for watches
  std::optional<FolderSnapshot> Seen_;  // what the last watch saw
  bool Locked_ = false;  // counted among the users of its file's lock entry
};

bool DriveCFile::TransferAllowed(LONGLONG Offset, ULONG Length, bool Write) {
  std::lock_guard<std::mutex> g(LocksLock());
  auto it = LockTable().find(Index_);
  if (it == LockTable().end() || Length == 0) return true;
  LARGE_INTEGER at, length;
  at.QuadPart = Offset;
  length.QuadPart = Length;
  PFILE_LOCK lock = &it->second->Lock;
  return Write ? FsRtlFastCheckLockForWrite(lock, &at, &length, 0, Owner(), Process())
               : FsRtlFastCheckLockForRead(lock, &at, &length, 0, Owner(), Process());
}

NTSTATUS DriveCFile::Lock(UCHAR Minor, LONGLONG Offset, LONGLONG Length, ULONG Key, UCHAR Flags,
                          PNT_WAIT_ABANDONED Gone, PVOID Context) {
  // Locks touch no host file; only the handle the program opened with its rights.
  PFILE_LOCK lock;
  {
    std::lock_guard<std::mutex> g(LocksLock());
    auto it = LockTable().find(Index_);
    if (it == LockTable().end() && Minor != IRP_MN_LOCK) return STATUS_RANGE_NOT_LOCKED;
    auto& entry = LockTable()[Index_];
    if (!entry) {
      entry = std::make_unique<FileLocks>();
      FsRtlInitializeFileLock(&entry->Lock, nullptr, nullptr);
    }
    if (!Locked_) {
      Locked_ = true;
      entry->Users++;
    }
    lock = &entry->Lock;
  }
  LARGE_INTEGER at, length;
  at.QuadPart = Offset;
  length.QuadPart = Length;
  if (Minor == IRP_MN_UNLOCK_SINGLE)
    return FsRtlFastUnlockSingle(lock, Owner(), &at, &length, Process(), Key, nullptr, FALSE);
  // A lock that must wait is asked for again a few times a second, while its program waits.
  for (;;) {
    IO_STATUS_BLOCK iosb = {};
    FsRtlFastLock(lock, Owner(), &at, &length, Process(), Key, TRUE, (Flags & SL_EXCLUSIVE_LOCK) != 0, &iosb, nullptr,
                  FALSE);
    if (iosb.Status != STATUS_LOCK_NOT_GRANTED || (Flags & SL_FAIL_IMMEDIATELY)) return iosb.Status;
    if (Gone && Gone(Context)) return STATUS_CANCELLED;
    LARGE_INTEGER pause;
    pause.QuadPart = kLockRetry;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
}

NTSTATUS DriveCFile::Close() {
  if (!Handle_) return STATUS_SUCCESS;
  {
    std::lock_guard<std::mutex> g(LocksLock());
    auto it = LockTable().find(Index_);
    if (Locked_ && it != LockTable().end()) {
      FsRtlFastUnlockAll(&it->second->Lock, Owner(), Process(), nullptr);
      if (--it->second->Users == 0) {
        FsRtlUninitializeFileLock(&it->second->Lock);
        LockTable().erase(it);
      }
    }
  }
  // The last close deletes a file marked for it: that too is the program's doing. Should the
  // rights not be had, the handle still goes (the program is gone or done with it).
  AccountScope scope(Account_);
  NTSTATUS s = ZwClose(Handle_);
  Handle_ = nullptr;
  return s;
}

}  // namespace

bool IsDriveCPath(const std::u16string& Path) {
  return Path.size() >= 6 && Path.compare(0, 4, u"\\??\\") == 0 && (Path[4] == u'C' || Path[4] == u'c') &&
         Path[5] == u':' && (Path.size() == 6 || Path[6] == u'\\');
}

NTSTATUS OpenDriveCFile(const IO_CALLER& Caller, const CallerAccount& Account, const std::u16string& Path,
                        ACCESS_MASK Access, ULONG Share, ULONG Disposition, ULONG Options, ULONG Attributes,
                        std::unique_ptr<OpenFile>* File, PULONG Information) {
  std::u16string name = Path.size() == 6 ? Path + u"\\" : Path;
  if (name.size() * sizeof(WCHAR) > 0xFFFC) return STATUS_OBJECT_NAME_INVALID;
  UNICODE_STRING us = {static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                       static_cast<USHORT>(name.size() * sizeof(WCHAR)), name.data()};
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK iosb = {};
  AccountScope scope(Account);
  if (!scope.Taken()) return STATUS_ACCESS_DENIED;
  NTSTATUS s = ZwCreateFile(&handle, Access, &oa, &iosb, nullptr, Attributes, Share, Disposition, Options, nullptr, 0);
  if (!NT_SUCCESS(s)) return s;
  *Information = static_cast<ULONG>(iosb.Information);
  FILE_INTERNAL_INFORMATION index = {};
  ZwQueryInformationFile(handle, &iosb, &index, sizeof(index), FileInternalInformation);
  *File = std::make_unique<DriveCFile>(Caller, Account, handle, index.IndexNumber.QuadPart, name);
  return s;
}
