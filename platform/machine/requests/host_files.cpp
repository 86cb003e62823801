/*
 * Turns a program's file requests into calls on its open files and packs the results into replies.
 * Serve picks a handler, which checks the payload against the protocol's limits, looks the handle
 * up in the connection's table and calls the OpenFile behind it, without caring which drive it is
 * on. Open fills that table, and Close and CloseAll empty it. Read data takes a separate path: it
 * stays in a reused buffer that must be sent before the next request is served. Requests that may
 * wait are given a check on the program's connection, so that they can give up once it is gone.
 */
#include "requests/host_files.h"

#include <poll.h>

#include <cstring>

namespace {

using hostlink::Append;
using hostlink::PayloadReader;
using hostlink::Request;

// Also the answer to a request refused early, even where its full reply is a longer record, so a
// reader must look at the status before expecting the other fields.
std::vector<uint8_t> StatusOnly(NTSTATUS Status) {
  std::vector<uint8_t> out;
  Append(&out, hostlink::StatusReply{static_cast<uint32_t>(Status)});
  return out;
}

// Returned is cut to the record's size before it is used as a copy length: a backend that reports
// 40 bytes for a 16-byte record yields 16, both in the header and in the data.
std::vector<uint8_t> InfoReply(NTSTATUS Status, const std::vector<uint8_t>& Record, ULONG Returned) {
  if (Returned > Record.size()) Returned = static_cast<ULONG>(Record.size());
  std::vector<uint8_t> out;
  Append(&out, hostlink::FileInfoReply{static_cast<uint32_t>(Status), Returned});
  hostlink::AppendBytes(&out, Record.data(), Returned);
  return out;
}

// Takes Chars UTF-16 units of a name; false when they are missing or hold a terminator.
bool TakeName(PayloadReader& In, size_t Chars, std::u16string* Name) {
  const uint8_t* bytes = nullptr;
  // Zero Chars passes and gives an empty name; List relies on this for a request without a mask,
  // while Open and Rename refuse a zero count beforehand.
  if (!In.Bytes(Chars * sizeof(char16_t), &bytes)) return false;
  Name->resize(Chars);
  // Copied bytewise because the name may start at any offset in the message, which need not be
  // aligned for char16_t.
  std::memcpy(Name->data(), bytes, Chars * sizeof(char16_t));
  return Name->find(u'\0') == std::u16string::npos;
}

// Whether the program's connection has gone (or is being cut by the host).
BOOLEAN ProgramGone(PVOID Fd) {
  // The descriptor travels inside the pointer value itself, so nothing has to outlive the wait.
  // The zero timeout makes this a quick look that does not block, and a poll that fails counts as
  // the program still being there.
  pollfd p = {static_cast<int>(reinterpret_cast<intptr_t>(Fd)), POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// Classes whose records a program may set: none of them carries an address or a handle. A
// rename has a request of its own.
bool SettableClass(uint32_t Class) {
  // Class is the program's raw number. Information casts it to the enumeration for a set only
  // after this list has accepted it.
  switch (Class) {
    case FileBasicInformation:
    case FileEndOfFileInformation:
    case FileAllocationInformation:
    case FileDispositionInformation:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<uint8_t> RenameRecord(const std::u16string& Path, bool ReplaceIfExists) {
  std::vector<uint8_t> record(offsetof(FILE_RENAME_INFORMATION, FileName) + Path.size() * sizeof(WCHAR));
  auto* r = reinterpret_cast<PFILE_RENAME_INFORMATION>(record.data());
  r->ReplaceIfExists = ReplaceIfExists;
  // With no root directory the name must be a full NT path; it is not relative to an open handle.
  r->RootDirectory = nullptr;
  r->FileNameLength = static_cast<ULONG>(Path.size() * sizeof(WCHAR));
  std::memcpy(r->FileName, Path.data(), r->FileNameLength);
  return record;
}

bool HostFiles::Serve(Request R, PayloadReader& In, std::vector<uint8_t>* Reply) {
  // Cleared before each request, because only a read sets it again. Otherwise the reply after a
  // read would carry that read's data a second time.
  ReplyDataLength_ = 0;
  switch (R) {
    case Request::FileOpen: *Reply = Open(In); return true;
    case Request::FileClose: *Reply = Close(In); return true;
    case Request::FileRead: *Reply = Transfer(false, In); return true;
    case Request::FileWrite: *Reply = Transfer(true, In); return true;
    case Request::FileQuery:
    case Request::FileSet:
    case Request::FileVolume: *Reply = Information(R, In); return true;
    case Request::FileSetVolume: *Reply = Information(R, In); return true;
    case Request::FileList: *Reply = List(In); return true;
    case Request::FileRename: *Reply = Rename(In); return true;
    case Request::FileFlush: *Reply = Flush(In); return true;
    case Request::FileLock: *Reply = Lock(In); return true;
    case Request::FileNotify: *Reply = Notify(In); return true;
    case Request::FileDrives:
      Reply->clear();
      if (In.AtEnd())
        Append(Reply, MachineDrives());
      else
        *Reply = StatusOnly(STATUS_INVALID_PARAMETER);
      return true;
    default: return false;
  }
}

std::vector<uint8_t> HostFiles::Open(PayloadReader& In) {
  hostlink::FileOpenRequest q;
  std::u16string path;
  // The count is checked before TakeName uses it to size the string.
  if (!In.Get(&q) || q.PathChars == 0 || q.PathChars > hostlink::kMaxPathChars) return StatusOnly(STATUS_INVALID_PARAMETER);
  if (!TakeName(In, q.PathChars, &path) || !In.AtEnd()) return StatusOnly(STATUS_OBJECT_NAME_INVALID);
  hostlink::FileOpenReply reply = {};
  size_t slot = 0;
  while (slot < Files_.size() && Files_[slot]) ++slot;
  std::unique_ptr<OpenFile> file;
  ULONG information = 0;
  NTSTATUS s;
  // Tested before anything is opened, so a full table cannot leave a file created or overwritten
  // that the program has no handle to.
  if (slot == hostlink::kMaxHandles)
    s = STATUS_INSUFFICIENT_RESOURCES;
  else if (IsDriveCPath(path))
    s = OpenDriveCFile(Caller_, Account_, path, q.DesiredAccess, q.ShareAccess, q.Disposition, q.Options,
                       q.Attributes, &file, &information);
  else
    s = OpenVolumeFile(Caller_, path, q.DesiredAccess, q.ShareAccess, q.Disposition, q.Options, &file, &information);
  reply.Status = static_cast<uint32_t>(s);
  // The table grows only once a file is really open. After a failure the reply keeps handle 0,
  // which FileOf does not accept.
  if (NT_SUCCESS(s) && file) {
    if (slot == Files_.size()) Files_.emplace_back();
    Files_[slot] = std::move(file);
    reply.Handle = static_cast<uint32_t>(slot + 1);
    reply.Information = information;
  }
  std::vector<uint8_t> out;
  Append(&out, reply);
  return out;
}

// Null for handle 0, for a number past the table and for a slot already freed. The table keeps
// ownership, so the pointer is good only until that handle is closed.
OpenFile* HostFiles::FileOf(uint32_t Handle) const {
  return Handle >= 1 && Handle <= Files_.size() ? Files_[Handle - 1].get() : nullptr;
}

std::vector<uint8_t> HostFiles::Close(PayloadReader& In) {
  hostlink::HandleRequest q;
  if (!In.Get(&q) || !In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  OpenFile* file = FileOf(q.Handle);
  if (!file) return StatusOnly(STATUS_INVALID_HANDLE);
  // Closed explicitly to get the status, which a destructor could not return. The slot is then
  // freed whatever the status was, and it stays in the table so that later handles keep their
  // numbers.
  NTSTATUS s = file->Close();
  Files_[q.Handle - 1].reset();
  return StatusOnly(s);
}

std::vector<uint8_t> HostFiles::Transfer(bool Write, PayloadReader& In) {
  hostlink::FileTransferRequest q;
  const uint8_t* data = nullptr;
  // An offset above INT64_MAX would turn negative in the cast to LONGLONG below. For a write,
  // exactly Length bytes must follow the header; for a read, none.
  if (!In.Get(&q) || q.Length > hostlink::kMaxData || q.Offset > uint64_t(INT64_MAX) ||
      (Write && !In.Bytes(q.Length, &data)) || !In.AtEnd())
    return StatusOnly(STATUS_INVALID_PARAMETER);
  OpenFile* file = FileOf(q.Handle);
  if (!file) return StatusOnly(STATUS_INVALID_HANDLE);
  // A write hands the file system the request's own bytes, which it only reads; a read fills
  // the connection's read buffer, which the reply is sent from.
  if (!Write) ReadData_.Resize(q.Length ? q.Length : 1);  // within kMaxData; a buffer even for none
  PVOID buffer = Write ? const_cast<uint8_t*>(data) : ReadData_.Data();
  ULONG done = 0;
  NTSTATUS s = Write ? file->Write(buffer, q.Length, static_cast<LONGLONG>(q.Offset), &done)
                     : file->Read(buffer, q.Length, static_cast<LONGLONG>(q.Offset), &done);
  // The count becomes the length of data sent from the read buffer, so it must not exceed what was
  // asked for.
  if (done > q.Length) done = q.Length;
  // The payload built below holds just the status and count; the bytes themselves are fetched
  // through ReplyData and ReplyDataLength.
  if (!Write) ReplyDataLength_ = done;
  std::vector<uint8_t> out;
  Append(&out, hostlink::FileTransferReply{static_cast<uint32_t>(s), done});
  return out;
}

std::vector<uint8_t> HostFiles::Information(Request R, PayloadReader& In) {
  hostlink::FileInfoRequest q;
  const uint8_t* data = nullptr;
  // Length has two meanings: for a set it counts the record bytes that follow, for a query it is
  // the room offered for the answer, and no bytes may follow.
  const bool set = R == Request::FileSet || R == Request::FileSetVolume;
  if (!In.Get(&q) || q.Length > hostlink::kMaxData || (set && !In.Bytes(q.Length, &data)) || !In.AtEnd())
    return StatusOnly(STATUS_INVALID_PARAMETER);
  OpenFile* file = FileOf(q.Handle);
  if (!file) return StatusOnly(STATUS_INVALID_HANDLE);
  if (R == Request::FileSetVolume) {
    if (q.Class != FileFsLabelInformation) return StatusOnly(STATUS_INVALID_INFO_CLASS);
    std::vector<uint8_t> record(data, data + q.Length);
    return StatusOnly(file->SetVolume(FileFsLabelInformation, record.data(), q.Length));
  }
  if (set) {
    if (!SettableClass(q.Class)) return StatusOnly(STATUS_INVALID_INFO_CLASS);
    // The backend takes a writable pointer while the message's bytes are const, so it gets a copy
    // of its own.
    std::vector<uint8_t> record(data, data + q.Length);
    return StatusOnly(file->Set(static_cast<FILE_INFORMATION_CLASS>(q.Class), record.data(), q.Length));
  }
  // The vector starts zeroed, so bytes the backend counts but leaves unwritten go out as zeros,
  // not as old memory.
  std::vector<uint8_t> record(q.Length);
  ULONG returned = 0;
  NTSTATUS s = R == Request::FileQuery
                   ? file->Query(static_cast<FILE_INFORMATION_CLASS>(q.Class), record.data(), q.Length, &returned)
                   : file->Volume(static_cast<FS_INFORMATION_CLASS>(q.Class), record.data(), q.Length, &returned);
  return InfoReply(s, record, returned);
}

std::vector<uint8_t> HostFiles::List(PayloadReader& In) {
  hostlink::FileListRequest q;
  std::u16string mask;
  if (!In.Get(&q) || q.Length == 0 || q.Length > hostlink::kMaxData || !TakeName(In, q.MaskChars, &mask) ||
      !In.AtEnd())
    return StatusOnly(STATUS_INVALID_PARAMETER);
  OpenFile* file = FileOf(q.Handle);
  if (!file) return StatusOnly(STATUS_INVALID_HANDLE);
  // Both lengths are in bytes, so a mask of 5 units gives 10. The string points into mask, which
  // must live until the List call returns.
  UNICODE_STRING us = {static_cast<USHORT>(mask.size() * sizeof(WCHAR)),
                       static_cast<USHORT>(mask.size() * sizeof(WCHAR)), mask.data()};
  UCHAR flags = ((q.Flags & hostlink::kListRestart) ? SL_RESTART_SCAN : 0) |
                ((q.Flags & hostlink::kListSingleEntry) ? SL_RETURN_SINGLE_ENTRY : 0);
  std::vector<uint8_t> record(q.Length);
  ULONG returned = 0;
  // An empty mask is passed as a null pointer, not as an empty string, to mean that no mask was
  // given.
  NTSTATUS s = file->List(static_cast<FILE_INFORMATION_CLASS>(q.Class), record.data(), q.Length,
                          mask.empty() ? nullptr : &us, flags, &returned);
  return InfoReply(s, record, returned);
}

std::vector<uint8_t> HostFiles::Rename(PayloadReader& In) {
  hostlink::FileRenameRequest q;
  std::u16string path;
  if (!In.Get(&q) || q.PathChars == 0 || q.PathChars > hostlink::kMaxPathChars) return StatusOnly(STATUS_INVALID_PARAMETER);
  if (!TakeName(In, q.PathChars, &path) || !In.AtEnd()) return StatusOnly(STATUS_OBJECT_NAME_INVALID);
  OpenFile* file = FileOf(q.Handle);
  if (!file) return StatusOnly(STATUS_INVALID_HANDLE);
  // The path goes to the file's own Rename instead of through Set, so a program cannot supply the
  // record and its root directory handle.
  return StatusOnly(file->Rename(path, q.ReplaceIfExists != 0));
}

std::vector<uint8_t> HostFiles::Flush(PayloadReader& In) {
  hostlink::HandleRequest q;
  if (!In.Get(&q) || !In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  OpenFile* file = FileOf(q.Handle);
  return StatusOnly(file ? file->Flush() : STATUS_INVALID_HANDLE);
}

std::vector<uint8_t> HostFiles::Lock(PayloadReader& In) {
  hostlink::FileLockRequest q;
  // Both values are cast to signed LONGLONG below, where anything larger would become negative.
  if (!In.Get(&q) || !In.AtEnd() || q.Offset > uint64_t(INT64_MAX) || q.Length > uint64_t(INT64_MAX))
    return StatusOnly(STATUS_INVALID_PARAMETER);
  const auto action = static_cast<hostlink::FileLockAction>(q.Action);
  // Unknown actions must be stopped here, since the call below treats everything other than Lock
  // as an unlock.
  if (action != hostlink::FileLockAction::Lock && action != hostlink::FileLockAction::Unlock)
    return StatusOnly(STATUS_INVALID_PARAMETER);
  OpenFile* file = FileOf(q.Handle);
  if (!file) return StatusOnly(STATUS_INVALID_HANDLE);
  UCHAR flags = ((q.Flags & hostlink::kLockFailImmediately) ? SL_FAIL_IMMEDIATELY : 0) |
                ((q.Flags & hostlink::kLockExclusive) ? SL_EXCLUSIVE_LOCK : 0);
  // Without a connection (ProgramFd_ is -1) the check is null, and a waiting lock on drive C: then
  // retries until it is granted or fails for another reason.
  return StatusOnly(file->Lock(action == hostlink::FileLockAction::Lock ? IRP_MN_LOCK : IRP_MN_UNLOCK_SINGLE,
                               static_cast<LONGLONG>(q.Offset), static_cast<LONGLONG>(q.Length), q.Key, flags,
                               ProgramFd_ >= 0 ? ProgramGone : nullptr,
                               reinterpret_cast<PVOID>(static_cast<intptr_t>(ProgramFd_))));
}

std::vector<uint8_t> HostFiles::Notify(PayloadReader& In) {
  hostlink::FileNotifyRequest q;
  // An empty filter could match no change, and bits outside the valid mask are refused before the
  // backend sees them.
  if (!In.Get(&q) || !In.AtEnd() || q.Length == 0 || q.Length > hostlink::kMaxData || q.Filter == 0 ||
      (q.Filter & ~FILE_NOTIFY_VALID_MASK))
    return StatusOnly(STATUS_INVALID_PARAMETER);
  OpenFile* file = FileOf(q.Handle);
  if (!file) return StatusOnly(STATUS_INVALID_HANDLE);
  std::vector<uint8_t> records(q.Length);
  ULONG returned = 0;
  // A wait that is given up as soon as it is set leaves the watch set.
  PNT_WAIT_ABANDONED gone = (q.Flags & hostlink::kNotifyStartOnly) ? [](PVOID) -> BOOLEAN { return TRUE; }
                            : ProgramFd_ >= 0                      ? ProgramGone
                                                                   : nullptr;
  NTSTATUS s = file->Notify(records.data(), q.Length, q.Filter, q.WatchTree != 0, &returned, gone,
                            reinterpret_cast<PVOID>(static_cast<intptr_t>(ProgramFd_)));
  // Returned may be 0 on success: drive C: reports a change without records, and the reply is then
  // just its header.
  return InfoReply(s, records, returned);
}

// Runs from the destructor as well; a second call finds an empty table and does nothing. Close
// statuses are dropped, as there is no request to answer, and handles start from 1 again
// afterwards.
void HostFiles::CloseAll() {
  for (auto& file : Files_)
    if (file) file->Close();
  Files_.clear();
}
