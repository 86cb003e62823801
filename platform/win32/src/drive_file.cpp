#include "drive_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ansi_text.h"
#include "host_connection.h"
#include "win32/error_codes.h"

namespace win32 {

namespace {

bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
bool IsSeparator(char C) { return C == '\\' || C == '/'; }

// A component as Windows keeps it: the last one of a path loses its trailing dots and spaces,
// one before a separator a single trailing dot ("a.\b" is "a\b", "a.. \" stays).
std::string TrimmedComponent(std::string Part, bool Last) {
  if (Last) {
    while (!Part.empty() && (Part.back() == '.' || Part.back() == ' ')) Part.pop_back();
  } else if (Part.size() >= 2 && Part.back() == '.' && Part[Part.size() - 2] != '.') {
    Part.pop_back();
  }
  return Part;
}

// Whether a last component names one of the DOS devices, which every folder holds: "CON",
// "aux.txt", "lpt1 .log", in any case.
bool IsDeviceName(const std::string& Part) {
  std::string base = Part.substr(0, Part.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* d : kDevices)
    if (base == d) return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

// The reply's status, a failure when the reply is too short to hold one.
uint32_t StatusOf(const std::vector<uint8_t>& Reply) {
  uint32_t status = kNoHost;
  if (Reply.size() >= sizeof(status)) std::memcpy(&status, Reply.data(), sizeof(status));
  return status;
}

}  // namespace

bool IsDrivePath(const char* Name) {
  if (!Name) return false;
  if (IsSeparator(Name[0]) && IsSeparator(Name[1]) && Name[2] == '?' && IsSeparator(Name[3]))
    return IsLetter(Name[4]) && Name[5] == ':';
  return IsLetter(Name[0]) && Name[1] == ':';
}

bool DrivePathToNt(const char* Name, std::u16string* Path, DWORD* Error) {
  *Error = ERROR_PATH_NOT_FOUND;
  if (!IsDrivePath(Name)) return false;
  const bool verbatim = IsSeparator(Name[0]);
  const char* rest = verbatim ? Name + 4 : Name;
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = rest + 2;; ++p) {
    if (*p && !IsSeparator(*p)) {
      if (static_cast<unsigned char>(*p) < 0x20) {
        *Error = ERROR_INVALID_NAME;
        return false;
      }
      part.push_back(*p);
      continue;
    }
    if (verbatim) {
      // Taken as it stands: a "." or ".." part reaches the host, which refuses it.
      if (!part.empty()) parts.push_back(part);
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(TrimmedComponent(part, !*p));
      if (parts.back().empty()) parts.pop_back();
    }
    part.clear();
    if (!*p) break;
  }
  if (!verbatim && !parts.empty() && IsDeviceName(parts.back())) {
    // The name stands for a device of that name, and the machine has none.
    *Error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  *Path = u"\\??\\";
  Path->push_back(static_cast<char16_t>(rest[0] >= 'a' ? rest[0] - 'a' + 'A' : rest[0]));
  Path->push_back(u':');
  for (const std::string& p : parts) {
    Path->push_back(u'\\');
    // The A calls' names are text of the machine's ANSI code page.
    *Path += AnsiToWide(p);
  }
  return true;
}

BOOL DriveFile::Closed() {
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::HandleRequest{Host_});
  return Outcome(FileRequest(hostlink::Request::FileClose, payload, sizeof(hostlink::StatusReply), &reply));
}

uint32_t FileRequest(hostlink::Request R, const std::vector<uint8_t>& Payload, size_t ReplyRecord,
                     std::vector<uint8_t>* Reply) {
  HostConnection* host = HostConnection::Get();
  if (!host || !host->Call(R, Payload, Reply)) return kNoHost;
  const uint32_t status = StatusOf(*Reply);
  // A reply shorter than its record is a failure reply: a status alone.
  if (Reply->size() < ReplyRecord) return static_cast<int32_t>(status) < 0 ? status : kNoHost;
  return status;
}

uint32_t OpenDriveFile(const std::u16string& Path, ACCESS_MASK Access, ULONG Share, ULONG Disposition,
                       ULONG Options, ULONG Attributes, std::shared_ptr<DriveFile>* File, ULONG* Information) {
  hostlink::FileOpenRequest q = {Access, Share, Disposition, Options, Attributes, static_cast<uint32_t>(Path.size())};
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, q);
  hostlink::AppendBytes(&payload, Path.data(), Path.size() * sizeof(char16_t));
  uint32_t s = FileRequest(hostlink::Request::FileOpen, payload, sizeof(hostlink::FileOpenReply), &reply);
  if (static_cast<int32_t>(s) < 0) return s;
  hostlink::FileOpenReply r;
  std::memcpy(&r, reply.data(), sizeof(r));
  if (r.Handle == 0) return kNoHost;
  *File = std::make_shared<DriveFile>(r.Handle);
  if (Information) *Information = r.Information;
  return s;
}

uint32_t QueryFile(const DriveFile& File, FILE_INFORMATION_CLASS Class, void* Record, ULONG Length) {
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::FileInfoRequest{File.Host(), static_cast<uint32_t>(Class), Length});
  uint32_t s = FileRequest(hostlink::Request::FileQuery, payload, sizeof(hostlink::FileInfoReply), &reply);
  if (static_cast<int32_t>(s) < 0) return s;
  std::memset(Record, 0, Length);
  const size_t got = std::min<size_t>(reply.size() - sizeof(hostlink::FileInfoReply), Length);
  std::memcpy(Record, reply.data() + sizeof(hostlink::FileInfoReply), got);
  return s;
}

namespace {

uint32_t SetRecord(hostlink::Request R, const DriveFile& File, uint32_t Class, const void* Record, ULONG Length) {
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::FileInfoRequest{File.Host(), Class, Length});
  hostlink::AppendBytes(&payload, Record, Length);
  return FileRequest(R, payload, sizeof(hostlink::StatusReply), &reply);
}

}  // namespace

uint32_t SetFile(const DriveFile& File, FILE_INFORMATION_CLASS Class, const void* Record, ULONG Length) {
  return SetRecord(hostlink::Request::FileSet, File, static_cast<uint32_t>(Class), Record, Length);
}

uint32_t SetVolume(const DriveFile& File, FS_INFORMATION_CLASS Class, const void* Record, ULONG Length) {
  return SetRecord(hostlink::Request::FileSetVolume, File, static_cast<uint32_t>(Class), Record, Length);
}

uint32_t QueryVolume(const DriveFile& File, FS_INFORMATION_CLASS Class, std::vector<uint8_t>* Record, ULONG Length) {
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::FileInfoRequest{File.Host(), static_cast<uint32_t>(Class), Length});
  uint32_t s = FileRequest(hostlink::Request::FileVolume, payload, sizeof(hostlink::FileInfoReply), &reply);
  Record->assign(Length, 0);
  if (static_cast<int32_t>(s) < 0) return s;
  const size_t got = std::min<size_t>(reply.size() - sizeof(hostlink::FileInfoReply), Length);
  std::memcpy(Record->data(), reply.data() + sizeof(hostlink::FileInfoReply), got);
  return s;
}

uint32_t TransferFile(const DriveFile& File, bool Write, void* Buffer, ULONG Length, LONGLONG Offset, ULONG* Done) {
  *Done = 0;
  HostConnection* host = HostConnection::Get();
  if (!host) return kNoHost;
  std::vector<uint8_t> head;
  hostlink::Append(&head, hostlink::FileTransferRequest{File.Host(), Length, static_cast<uint64_t>(Offset)});
  uint32_t status = kNoHost;
  ULONG done = 0;
  // The data goes out from the caller's buffer and a read's comes straight into it.
  auto take = [&](const uint8_t* Reply, size_t Size) {
    if (Size >= sizeof(status)) std::memcpy(&status, Reply, sizeof(status));
    hostlink::FileTransferReply r;
    // A reply shorter than its record is a failure reply: a status alone.
    if (Size < sizeof(r)) {
      if (static_cast<int32_t>(status) >= 0) status = kNoHost;
      return;
    }
    std::memcpy(&r, Reply, sizeof(r));
    // Never more than was asked for, nor, for a read, more than came.
    done = std::min<ULONG>(r.Transferred, Length);
    if (!Write) {
      done = std::min<ULONG>(done, static_cast<ULONG>(Size - sizeof(r)));
      std::memcpy(Buffer, Reply + sizeof(r), done);
    }
  };
  if (!host->Call(Write ? hostlink::Request::FileWrite : hostlink::Request::FileRead, head, Write ? Buffer : nullptr,
                  Write ? Length : 0, take))
    return kNoHost;
  *Done = done;
  return status;
}

}  // namespace win32
