// Files on the machine's drives as this process holds them: a handle's object stands for an
// open file the host keeps for it, with the handle's own file pointer; and the requests on
// such files, each answering the host's NTSTATUS.
#pragma once
#include <hostlink/channel.h>
#include <nt/fileinfo.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handle_table.h"
#include "status_to_error.h"
#include "win32/file_system_api.h"

namespace win32 {

// A status for when the host could not be asked (the last error says why).
constexpr uint32_t kNoHost = 0xC0000001;

// A full drive path ("C:\a\..\b", "e:/x") as the NT path "\??\C:\b": separators made one kind,
// "." and ".." taken out (never above the root), trailing separators kept off, trailing dots and
// spaces trimmed as Windows trims them, the text taken in the machine's ANSI code page. Names
// beginning "\\?\" are taken as they stand. False (with *Error) for relative paths, control
// characters and DOS device names ("CON", "aux.txt"): the machine has no such devices.
bool DrivePathToNt(const char* Name, std::u16string* Path, DWORD* Error);
// Whether a name is a drive path (rather than a "\\.\" device).
bool IsDrivePath(const char* Name);

class DriveFile : public KernelObject {
 public:
  explicit DriveFile(uint32_t Host) : Host_(Host) {}
  uint32_t Host() const { return Host_; }
  BOOL Closed() override;
  // The handle's file pointer; its lock keeps a read or write and the move of the pointer one.
  std::mutex Lock;
  LONGLONG Position = 0;

 private:
  uint32_t Host_;
};

// Opens Path (NT) with NT access, share, disposition and options; Information as the create
// answered. The status, kNoHost when the host could not be asked.
uint32_t OpenDriveFile(const std::u16string& Path, ACCESS_MASK Access, ULONG Share, ULONG Disposition,
                       ULONG Options, ULONG Attributes, std::shared_ptr<DriveFile>* File, ULONG* Information);

// One request on an open file: the reply's status and the bytes after the reply record.
uint32_t FileRequest(hostlink::Request R, const std::vector<uint8_t>& Payload, size_t ReplyRecord,
                     std::vector<uint8_t>* Reply);
uint32_t QueryFile(const DriveFile& File, FILE_INFORMATION_CLASS Class, void* Record, ULONG Length);
uint32_t SetFile(const DriveFile& File, FILE_INFORMATION_CLASS Class, const void* Record, ULONG Length);
// Of the volume a file or folder is on: only its label.
uint32_t SetVolume(const DriveFile& File, FS_INFORMATION_CLASS Class, const void* Record, ULONG Length);
// A volume record of up to Length bytes into *Record.
uint32_t QueryVolume(const DriveFile& File, FS_INFORMATION_CLASS Class, std::vector<uint8_t>* Record,
                     ULONG Length);
// At most hostlink::kMaxData bytes at Offset.
uint32_t TransferFile(const DriveFile& File, bool Write, void* Buffer, ULONG Length, LONGLONG Offset, ULONG* Done);

// Windows file times (100 ns since 1601) as the NT records carry them, and back.
inline LONGLONG NtTimeOf(DWORD Low, DWORD High) { return static_cast<LONGLONG>((uint64_t(High) << 32) | Low); }
inline void ToFileTime(const LARGE_INTEGER& T, FILETIME* Out) {
  if (!Out) return;
  Out->dwLowDateTime = static_cast<DWORD>(T.QuadPart);
  Out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(T.QuadPart) >> 32);
}

}  // namespace win32

namespace win32 {
// CreateFileA for a drive path: Win32 access, share, disposition and flags as Windows maps them.
HANDLE CreateDriveFile(const char* Name, DWORD Access, DWORD Share, DWORD Disposition, DWORD FlagsAndAttributes);
// Opens a name for a request on it by name (attributes, delete, rename ...); null with the
// last error set when it cannot be opened.
std::shared_ptr<DriveFile> OpenByName(const char* Name, ACCESS_MASK Access, ULONG Options, ULONG Share);
}  // namespace win32
