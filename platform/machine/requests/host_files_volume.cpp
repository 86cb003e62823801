// Files of the system's other drives for programs: each request becomes an IRP to the file
// system mounted on the drive's device, sent with the program as its caller.
#include <nt/io_fs.h>
#include <nt/loader.h>

#include <cstring>
#include <utility>

#include "requests/host_files.h"

namespace {

// "\??\X:" is six characters; the volume knows its files by what follows.
constexpr size_t kDrivePrefixChars = 6;

class VolumeFile : public OpenFile {
 public:
  VolumeFile(PFILE_OBJECT File, std::u16string Drive, const IO_CALLER& Caller)
      : File_(File), Drive_(std::move(Drive)), Caller_(Caller) {}
  ~VolumeFile() override { Close(); }

  NTSTATUS Read(PVOID Buffer, ULONG Length, LONGLONG Offset, PULONG Done) override {
    return Transfer(false, Buffer, Length, Offset, Done);
  }
  NTSTATUS Write(PVOID Buffer, ULONG Length, LONGLONG Offset, PULONG Done) override {
    return Transfer(true, Buffer, Length, Offset, Done);
  }
  NTSTATUS Query(FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length, PULONG Returned) override {
    return NtQueryInformationFileObject(File_, Class, Buffer, Length, Returned);
  }
  NTSTATUS Set(FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length) override {
    return NtSetInformationFileObject(File_, Class, Buffer, Length);
  }
  NTSTATUS Volume(FS_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length, PULONG Returned) override {
    return NtQueryVolumeInformationFileObject(File_, Class, Buffer, Length, Returned);
  }
  // On the volume as such, opened for writing with the program as its caller, as the system's
  // own label call does: whoever may not write the volume may not name it.
  NTSTATUS SetVolume(FS_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length) override {
    PFILE_OBJECT volume = nullptr;
    IO_STATUS_BLOCK iosb = {};
    NTSTATUS s = NtCreateFileObjectAs(&Caller_, reinterpret_cast<PCWSTR>(Drive_.c_str()), FILE_WRITE_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT,
                                      &volume, &iosb);
    if (!NT_SUCCESS(s)) return s;
    s = NtSetVolumeInformationFileObject(volume, Class, Buffer, Length);
    NtCloseFile(volume);
    return s;
  }
  NTSTATUS List(FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length, PUNICODE_STRING Mask, UCHAR Flags,
                PULONG Returned) override {
    return NtQueryDirectoryFileObject(File_, Class, Buffer, Length, Mask, Flags, Returned);
  }
  NTSTATUS Rename(const std::u16string& Path, bool ReplaceIfExists) override {
    if (Path.size() <= kDrivePrefixChars || !SameDrive(Path)) return STATUS_NOT_SAME_DEVICE;
    std::vector<uint8_t> record = RenameRecord(Path.substr(kDrivePrefixChars), ReplaceIfExists);
    return NtSetInformationFileObject(File_, FileRenameInformation, record.data(), static_cast<ULONG>(record.size()));
  }
  NTSTATUS Flush() override { return NtFlushFileObject(File_); }
  NTSTATUS Notify(PVOID Buffer, ULONG Length, ULONG Filter, bool WatchTree, PULONG Returned, PNT_WAIT_ABANDONED Gone,
                  PVOID Context) override {
    return NtNotifyChangeDirectoryFileObject(File_, Buffer, Length, Filter, WatchTree, Returned, Gone, Context);
  }
  NTSTATUS Lock(UCHAR Minor, LONGLONG Offset, LONGLONG Length, ULONG Key, UCHAR Flags, PNT_WAIT_ABANDONED Gone,
                PVOID Context) override {
    return NtLockFileObject(File_, Minor, Offset, Length, Key, Flags, Gone, Context);
  }
  // The file system unlocks the program's ranges at the cleanup NtCloseFile sends.
  NTSTATUS Close() override {
    if (!File_) return STATUS_SUCCESS;
    return NtCloseFile(std::exchange(File_, nullptr));
  }

 private:
  NTSTATUS Transfer(bool Write, PVOID Buffer, ULONG Length, LONGLONG Offset, PULONG Done) {
    LARGE_INTEGER at;
    at.QuadPart = Offset;
    IO_STATUS_BLOCK iosb = {};
    NTSTATUS s = Write ? NtWriteFileObject(File_, Buffer, Length, &at, &iosb)
                       : NtReadFileObject(File_, Buffer, Length, &at, &iosb);
    *Done = NT_SUCCESS(s) ? static_cast<ULONG>(iosb.Information) : 0;
    if (*Done > Length) *Done = Length;
    return s;
  }
  bool SameDrive(const std::u16string& Path) const {
    for (size_t i = 0; i < kDrivePrefixChars; ++i)
      if (RtlUpcaseUnicodeChar(Path[i]) != RtlUpcaseUnicodeChar(Drive_[i])) return false;
    return true;
  }

  PFILE_OBJECT File_;
  std::u16string Drive_;  // "\??\X:" the file was opened on
  IO_CALLER Caller_;
};

}  // namespace

NTSTATUS OpenVolumeFile(const IO_CALLER& Caller, const std::u16string& Path, ACCESS_MASK Access, ULONG Share,
                        ULONG Disposition, ULONG Options, std::unique_ptr<OpenFile>* File, PULONG Information) {
  if (Path.size() < kDrivePrefixChars || Path.compare(0, 4, u"\\??\\") != 0 || Path[5] != u':')
    return STATUS_OBJECT_PATH_SYNTAX_BAD;
  // The volume's root is its device name followed by a separator.
  std::u16string path = Path.size() == kDrivePrefixChars ? Path + u"\\" : Path;
  PFILE_OBJECT file = nullptr;
  IO_STATUS_BLOCK iosb = {};
  NTSTATUS s = NtCreateFileObjectAs(&Caller, reinterpret_cast<PCWSTR>(path.c_str()), Access, Share, Disposition,
                                    Options, &file, &iosb);
  if (!NT_SUCCESS(s)) return s;
  *Information = static_cast<ULONG>(iosb.Information);
  *File = std::make_unique<VolumeFile>(file, Path.substr(0, kDrivePrefixChars), Caller);
  return s;
}
