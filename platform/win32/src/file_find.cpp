// Listing directories: FindFirstFileA opens the directory of a pattern ("C:\dir\*.txt") and
// asks the host for entries matching its last part, a buffer at a time.
#include <nt/fileinfo.h>

#include <cstring>
#include <deque>

#include "ansi_text.h"
#include "drive_file.h"
#include "win32/error_codes.h"
#include "win32/file_system_api.h"

namespace {

using win32::DriveFile;

// Room for the entries of one request.
constexpr ULONG kListBuffer = 64 * 1024;

// The file systems' DOS wildcards.
constexpr char16_t kDosStar = u'<';  // a run of characters up to the name's last dot
constexpr char16_t kDosQm = u'>';    // one character, or none before a dot or the end
constexpr char16_t kDosDot = u'"';   // a dot, or nothing at the end

// A program's pattern as the file systems match it, with DOS meanings: "*.*" lists every name,
// those without a dot too, "*." the names without an extension, "?" also stands for nothing
// before a dot.
std::u16string ExpressionOfPattern(const std::u16string& Pattern) {
  std::u16string e = Pattern;
  for (size_t i = 0; i < Pattern.size(); ++i) {
    const char16_t next = i + 1 < Pattern.size() ? Pattern[i + 1] : u'\0';
    if (Pattern[i] == u'?') e[i] = kDosQm;
    else if (Pattern[i] == u'.' && (next == u'?' || next == u'*' || next == u'\0')) e[i] = kDosDot;
    else if (Pattern[i] == u'*' && next == u'.') e[i] = kDosStar;
  }
  return e;
}

// Whether the last name of a pattern is a wildcard one ending in a dot ("*."), a dot that the
// trimming of trailing dots from paths takes away.
bool EndsInWildDot(const char* Pattern) {
  const char* last = Pattern;
  for (const char* p = Pattern; *p; ++p)
    if (*p == '\\' || *p == '/') last = p + 1;
  const size_t size = std::strlen(last);
  return size && last[size - 1] == '.' && std::strpbrk(last, "*?");
}

class FindSearch : public win32::KernelObject {
 public:
  explicit FindSearch(std::shared_ptr<DriveFile> Directory) : Directory_(std::move(Directory)) {}
  BOOL Closed() override { return Directory_->Closed(); }
  // The next entry, asking the host for more when none is left. The status of the request
  // that found nothing more otherwise.
  uint32_t Next(const std::u16string& Mask, WIN32_FIND_DATAA* Out);

 private:
  uint32_t Fetch(const std::u16string& Mask);
  std::shared_ptr<DriveFile> Directory_;
  bool Started_ = false;
  std::deque<WIN32_FIND_DATAA> Entries_;
};


// Takes the chain of entries the host sent, each checked to lie inside what came.
void ParseEntries(const uint8_t* Data, size_t Size, std::deque<WIN32_FIND_DATAA>* Out) {
  constexpr size_t kFixed = offsetof(FILE_DIRECTORY_INFORMATION, FileName);
  size_t at = 0;
  while (at + kFixed <= Size) {
    FILE_DIRECTORY_INFORMATION e;
    std::memcpy(&e, Data + at, kFixed);
    if (e.FileNameLength > Size - at - kFixed) break;
    WIN32_FIND_DATAA f = {};
    f.dwFileAttributes = e.FileAttributes;
    win32::ToFileTime(e.CreationTime, &f.ftCreationTime);
    win32::ToFileTime(e.LastAccessTime, &f.ftLastAccessTime);
    win32::ToFileTime(e.LastWriteTime, &f.ftLastWriteTime);
    f.nFileSizeHigh = static_cast<DWORD>(e.EndOfFile.QuadPart >> 32);
    f.nFileSizeLow = static_cast<DWORD>(e.EndOfFile.QuadPart);
    std::u16string name(e.FileNameLength / sizeof(char16_t), u'\0');
    std::memcpy(name.data(), Data + at + kFixed, name.size() * sizeof(char16_t));
    // In the machine's ANSI code page; what it cannot hold shows as '?', as on Windows.
    const std::string ansi = win32::WideToAnsi(name.data(), name.size());
    std::memcpy(f.cFileName, ansi.data(), std::min<size_t>(ansi.size(), MAX_PATH - 1));
    Out->push_back(f);
    if (e.NextEntryOffset == 0 || e.NextEntryOffset < kFixed || e.NextEntryOffset > Size - at) break;
    at += e.NextEntryOffset;
  }
}

uint32_t FindSearch::Fetch(const std::u16string& Mask) {
  hostlink::FileListRequest q = {};
  q.Handle = Directory_->Host();
  q.Class = FileDirectoryInformation;
  q.Length = kListBuffer;
  q.Flags = Started_ ? 0 : hostlink::kListRestart;
  q.MaskChars = Started_ ? 0 : static_cast<uint16_t>(Mask.size());
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, q);
  if (!Started_) hostlink::AppendBytes(&payload, Mask.data(), Mask.size() * sizeof(char16_t));
  uint32_t s = win32::FileRequest(hostlink::Request::FileList, payload, sizeof(hostlink::FileInfoReply), &reply);
  Started_ = true;
  if (static_cast<int32_t>(s) < 0 || reply.size() < sizeof(hostlink::FileInfoReply)) return s;
  hostlink::FileInfoReply r;
  std::memcpy(&r, reply.data(), sizeof(r));
  const size_t got = std::min<size_t>(r.Returned, reply.size() - sizeof(r));
  ParseEntries(reply.data() + sizeof(r), got, &Entries_);
  return s;
}

uint32_t FindSearch::Next(const std::u16string& Mask, WIN32_FIND_DATAA* Out) {
  if (Entries_.empty()) {
    uint32_t s = Fetch(Mask);
    if (static_cast<int32_t>(s) < 0) return s;
    if (Entries_.empty()) return static_cast<uint32_t>(STATUS_NO_MORE_FILES);
  }
  *Out = Entries_.front();
  Entries_.pop_front();
  return STATUS_SUCCESS;
}

}  // namespace

WINBASEAPI HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  std::u16string path;
  DWORD error;
  if (!lpFindFileData || !win32::DrivePathToNt(lpFileName, &path, &error)) {
    SetLastError(lpFindFileData ? error : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // "\??\X:" then the folder, then the mask.
  constexpr size_t kDriveChars = 6;
  const size_t cut = path.rfind(u'\\');
  if (cut < kDriveChars) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string mask = ExpressionOfPattern(path.substr(cut + 1) + (EndsInWildDot(lpFileName) ? u"." : u""));
  std::u16string folder = path.substr(0, cut);
  if (folder.size() == kDriveChars) folder += u'\\';
  std::shared_ptr<DriveFile> dir;
  uint32_t s = win32::OpenDriveFile(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                    FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, 0, &dir, nullptr);
  if (static_cast<int32_t>(s) < 0) {
    // The folder to search is on the path, not its last name: a missing one is a missing path.
    if (s == static_cast<uint32_t>(STATUS_OBJECT_NAME_NOT_FOUND)) SetLastError(ERROR_PATH_NOT_FOUND);
    else if (s != win32::kNoHost) SetLastError(win32::ErrorOfStatus(s));
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<FindSearch>(dir);
  s = search->Next(mask, lpFindFileData);
  if (static_cast<int32_t>(s) < 0) {
    search->Closed();
    // Nothing matched at all: the file is not found.
    SetLastError(s == static_cast<uint32_t>(STATUS_NO_MORE_FILES) || s == static_cast<uint32_t>(STATUS_NO_SUCH_FILE)
                     ? ERROR_FILE_NOT_FOUND
                     : win32::ErrorOfStatus(s));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = win32::InsertHandle(search);
  if (!handle) {
    search->Closed();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

WINBASEAPI BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  std::shared_ptr<FindSearch> search = win32::ObjectAs<FindSearch>(hFindFile);
  if (!search) return FALSE;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return win32::Outcome(search->Next(u"", lpFindFileData));
}

WINBASEAPI BOOL FindClose(HANDLE hFindFile) {
  if (!win32::ObjectAs<FindSearch>(hFindFile)) return FALSE;
  return CloseHandle(hFindFile);
}
