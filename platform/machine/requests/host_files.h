// A program's files on the machine's drives: its open files, each behind one of two kinds of
// backend (drive C: in the machine folder through the Zw file calls, any other drive letter
// through the file system mounted there), and one handler per file request of the protocol.
#pragma once
#include <ntddk.h>
#include <nt/loader.h>
#include <hostlink/channel.h>

#include <memory>
#include <vector>

#include "server/caller_identity.h"

// An open file or directory of a program, whichever drive it is on. Offsets are explicit: the
// program keeps its own file pointer.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual NTSTATUS Read(PVOID Buffer, ULONG Length, LONGLONG Offset, PULONG Done) = 0;
  virtual NTSTATUS Write(PVOID Buffer, ULONG Length, LONGLONG Offset, PULONG Done) = 0;
  virtual NTSTATUS Query(FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length, PULONG Returned) = 0;
  virtual NTSTATUS Set(FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length) = 0;
  virtual NTSTATUS Volume(FS_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length, PULONG Returned) = 0;
  // Only the label is set on a volume.
  virtual NTSTATUS SetVolume(FS_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length) = 0;
  virtual NTSTATUS List(FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length, PUNICODE_STRING Mask,
                        UCHAR Flags, PULONG Returned) = 0;
  virtual NTSTATUS Flush() = 0;
  // Waits for a change in the directory; Gone says when the program no longer waits for it.
  virtual NTSTATUS Notify(PVOID Buffer, ULONG Length, ULONG Filter, bool WatchTree, PULONG Returned,
                          PNT_WAIT_ABANDONED Gone, PVOID Context) = 0;
  // Minor is IRP_MN_LOCK or IRP_MN_UNLOCK_SINGLE; Flags SL_FAIL_IMMEDIATELY, SL_EXCLUSIVE_LOCK. A
  // lock that waits gives up (STATUS_CANCELLED) once Gone says the program no longer waits.
  virtual NTSTATUS Lock(UCHAR Minor, LONGLONG Offset, LONGLONG Length, ULONG Key, UCHAR Flags,
                        PNT_WAIT_ABANDONED Gone, PVOID Context) = 0;
  // A new NT path on the same drive ("\??\X:\...").
  virtual NTSTATUS Rename(const std::u16string& Path, bool ReplaceIfExists) = 0;
  // Cleanup and close: the program's locks on the file go with it.
  virtual NTSTATUS Close() = 0;
};

// Opens Path ("\??\C:\..." or another drive's NT path) for Caller; *Information as a create
// answers it. On C: every call of the file is made with Account's rights.
NTSTATUS OpenDriveCFile(const IO_CALLER& Caller, const CallerAccount& Account, const std::u16string& Path, ACCESS_MASK Access, ULONG Share,
                        ULONG Disposition, ULONG Options, ULONG Attributes, std::unique_ptr<OpenFile>* File,
                        PULONG Information);
NTSTATUS OpenVolumeFile(const IO_CALLER& Caller, const std::u16string& Path, ACCESS_MASK Access, ULONG Share,
                        ULONG Disposition, ULONG Options, std::unique_ptr<OpenFile>* File, PULONG Information);
// A rename record naming Path, with no root directory: the host's own, never a program's.
std::vector<uint8_t> RenameRecord(const std::u16string& Path, bool ReplaceIfExists);
// Whether an NT path names drive C: ("\??\C:" followed by nothing or a separator).
bool IsDriveCPath(const std::u16string& Path);

class HostFiles {
 public:
  // ProgramFd (optional) is the program's connection: a change request waits only while it is up.
  // Account is whose rights C:'s files are reached with; the host's own unless given.
  explicit HostFiles(const IO_CALLER& Caller, int ProgramFd = -1, CallerAccount Account = CallerAccount::OfHost())
      : Caller_(Caller), Account_(std::move(Account)), ProgramFd_(ProgramFd) {}
  ~HostFiles() { CloseAll(); }
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  // Serves a file request; false when R is not one.
  bool Serve(hostlink::Request R, hostlink::PayloadReader& In, std::vector<uint8_t>* Reply);
  // What the last reply carries after its payload: a read's data, sent from the buffer it was
  // read into. Empty for every other request; valid until the next one.
  const uint8_t* ReplyData() const { return ReadData_.Data(); }
  uint32_t ReplyDataLength() const { return ReplyDataLength_; }
  // Closes every file the program left open.
  void CloseAll();

 private:
  std::vector<uint8_t> Open(hostlink::PayloadReader& In);
  std::vector<uint8_t> Close(hostlink::PayloadReader& In);
  std::vector<uint8_t> Transfer(bool Write, hostlink::PayloadReader& In);
  std::vector<uint8_t> Information(hostlink::Request R, hostlink::PayloadReader& In);
  std::vector<uint8_t> List(hostlink::PayloadReader& In);
  std::vector<uint8_t> Rename(hostlink::PayloadReader& In);
  std::vector<uint8_t> Flush(hostlink::PayloadReader& In);
  std::vector<uint8_t> Lock(hostlink::PayloadReader& In);
  std::vector<uint8_t> Notify(hostlink::PayloadReader& In);
  OpenFile* FileOf(uint32_t Handle) const;

  IO_CALLER Caller_;
  CallerAccount Account_;
  int ProgramFd_;
  std::vector<std::unique_ptr<OpenFile>> Files_;  // handle n is slot n - 1; null when free
  hostlink::MessageBuffer ReadData_;                // reused by every read on the connection
  uint32_t ReplyDataLength_ = 0;
};

// The drive letters of the machine: C: and each "\??\X:" link to a device.
hostlink::FileDrivesReply MachineDrives();
