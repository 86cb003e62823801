/*
 * Writes levelled log lines to a file, to the debugger or to both. Open picks the targets and
 * prefixes; Log formats its arguments and passes the text to Write, which filters by level, counts
 * the line and sends it out. Pause and Resume switch an open log off and on, and Close ends it
 * from either state. The public calls take Lock_, while Prefixes, BuildPath and CloseLocked rely
 * on their caller holding it.
 */
#include "disc/log_file.h"

#include <cstdarg>
#include <cstdio>

namespace disc {
namespace {

constexpr DWORD kMaxPath = 260;
constexpr int kIndentPerLevel = 3;
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* MonthName(WORD Month) { return Month >= 1 && Month <= 12 ? kMonths[Month - 1] : "???"; }

// "TMP", else "TEMP"; empty when neither is set.
std::string TemporaryFolder() {
  char folder[kMaxPath] = {};
  for (const char* name : {"TMP", "TEMP"}) {
    const DWORD length = GetEnvironmentVariableA(name, folder, sizeof folder);
    // A value too long for the buffer returns the size needed, so an overlong TMP is passed over
    // for TEMP.
    if (length > 0 && length < sizeof folder) return folder;
  }
  return "";
}

void AddBackslash(std::string* Path) {
  if (Path->empty() || Path->back() != '\\') *Path += '\\';
}

}  // namespace

LogFile::LogFile() : StartTicks_(GetTickCount()) {}

LogFile::~LogFile() { Close(); }

// With a time name, Argument is the folder unless the temporary folder is asked for; 5 March 2024
// at 09:07:30 gives "05-Mar-24-09-07-30.log". Without one, Argument is the file name inside the
// temporary folder, or the whole path.
bool LogFile::BuildPath(const std::string& Argument, DWORD OpenFlags, std::string* Path) const {
  *Path = OpenFlags & kLogInTempFolder ? TemporaryFolder() : Argument;
  if (OpenFlags & kLogTimeNamed) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char name[64];
    std::snprintf(name, sizeof name, "%02u-%s-%02u-%02u-%02u-%02u.log", now.wDay, MonthName(now.wMonth),
                  now.wYear % 100u, now.wHour, now.wMinute, now.wSecond);
    AddBackslash(Path);
    *Path += name;
  } else if (OpenFlags & kLogInTempFolder) {
    AddBackslash(Path);
    *Path += Argument;
  }
  // 259 characters is the longest path accepted, leaving room for the terminating null.
  return Path->size() < kMaxPath;
}

int LogFile::Open(const std::string& Path, DWORD OpenFlags, DWORD PrefixFlags, int MaxLevel) {
  std::lock_guard<std::mutex> hold(Lock_);
  if (State_ != State::Closed) return kLogAlreadyOpen;
  const bool asFile = OpenFlags & kLogPathIsFile, inTemp = OpenFlags & kLogInTempFolder;
  // The file and temporary-folder flags exclude each other, and a time name needs one of them to
  // say where it goes.
  if ((asFile && inTemp) || ((OpenFlags & kLogTimeNamed) && !asFile && !inTemp)) return kLogBadFlags;
  if ((asFile || (inTemp && !(OpenFlags & kLogTimeNamed))) && Path.empty()) return kLogMissingPath;

  OpenFlags_ = OpenFlags;
  PrefixFlags_ = PrefixFlags;
  MaxLevel_ = MaxLevel;
  LineCount_ = 0;
  StartTicks_ = GetTickCount();
  FileMode_ = OpenFlags & kLogFileModeMask;
  if (FileMode_ == 0) {
    if (!(OpenFlags & kLogToDebugger)) return kLogNothingToOpen;
    State_ = State::Open;  // for the debugger only
    return kLogOk;
  }
  std::string file;
  if (!BuildPath(Path, OpenFlags, &file)) return kLogOpenFailed;
  HANDLE stream = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OpenFlags & kLogAppend ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (stream == INVALID_HANDLE_VALUE) return kLogOpenFailed;
  Stream_ = stream;
  Path_ = file;
  State_ = State::Open;
  // Seeking to the end does two jobs: appended lines go after the old text, and the offset
  // returned is the file's size. Only a file that starts at 0 bytes may be deleted on closing, so
  // an earlier log with content is kept.
  DeleteIfEmpty_ = SetFilePointer(Stream_, 0, nullptr, FILE_END) == 0;
  return kLogOk;
}

// Write has already raised LineCount_, so the first line is numbered 1.
std::string LogFile::Prefixes(int Level) {
  std::string line;
  char text[kLogLineLimit];
  if (PrefixFlags_ & kLogPrefixLineNumber) {
    std::snprintf(text, sizeof text, "%4lu - ", static_cast<unsigned long>(LineCount_));
    line += text;
  }
  if (PrefixFlags_ & kLogPrefixTime) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // As the C library's ctime shows it from the month on, then the milliseconds.
    std::snprintf(text, sizeof text, "%s %2u %02u:%02u:%02u.%3u - ", MonthName(now.wMonth), now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
    line += text;
  }
  if (PrefixFlags_ & kLogPrefixElapsed) {
    std::snprintf(text, sizeof text, "(%.3lf) - ", (GetTickCount() - StartTicks_) / 1000.0);
    line += text;
  }
  if (PrefixFlags_ & kLogPrefixLevel) {
    std::snprintf(text, sizeof text, "<%ld> - ", static_cast<long>(Level));
    line += text;
  }
  // Level 2 indents by 6 spaces; level 0 and below by none.
  if ((PrefixFlags_ & kLogPrefixIndent) && Level > 0) line.append(static_cast<size_t>(Level) * kIndentPerLevel, ' ');
  return line;
}

int LogFile::Write(const std::string& Text, int Level) {
  std::lock_guard<std::mutex> hold(Lock_);
  if (State_ != State::Open) return kLogNotWritten;
  // Filtered and empty lines count as success but do not raise LineCount_; a negative MaxLevel_
  // silences everything.
  if (MaxLevel_ < 0 || Level > MaxLevel_ || Text.empty()) return kLogOk;
  ++LineCount_;
  const std::string line = Prefixes(Level) + Text + "\n";
  if (Stream_) {
    DWORD written = 0;
    WriteFile(Stream_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    // Flushing after each line keeps the log complete up to a crash, at the cost of speed.
    FlushFileBuffers(Stream_);
  }
  if (OpenFlags_ & kLogToDebugger) OutputDebugStringA(line.c_str());
  return kLogOk;
}

int LogFile::Log(LogFile* Log, int Level, const char* Format, ...) {
  if (!Log) return kLogNotWritten;
  char text[kLogLineLimit];
  va_list args;
  va_start(args, Format);
  // Longer text is cut to kLogLineLimit - 1 characters.
  std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  return Log->Write(text, Level);
}

int LogFile::Pause() {
  std::lock_guard<std::mutex> hold(Lock_);
  if (State_ != State::Open) return kLogNotOpen;
  State_ = State::Paused;
  return kLogOk;
}

int LogFile::Resume() {
  std::lock_guard<std::mutex> hold(Lock_);
  if (State_ != State::Paused) return kLogNotPaused;
  State_ = State::Open;
  return kLogOk;
}

void LogFile::CloseLocked() {
  // The handle has to be closed before the deletion below, because the file was opened without
  // delete sharing.
  if (Stream_) CloseHandle(Stream_);
  Stream_ = nullptr;
  if (DeleteIfEmpty_ && LineCount_ == 0 && (OpenFlags_ & kLogDeleteIfEmpty) && !Path_.empty())
    DeleteFileA(Path_.c_str());
  DeleteIfEmpty_ = false;
  State_ = State::Closed;
}

int LogFile::Close() {
  std::lock_guard<std::mutex> hold(Lock_);
  if (State_ == State::Closed) return kLogNotOpen;
  CloseLocked();
  return kLogOk;
}

std::string LogFile::Path() const {
  std::lock_guard<std::mutex> hold(Lock_);
  // The path outlives Close, and opening for the debugger only leaves it unchanged.
  return Path_;
}

bool LogFile::IsOpen() const {
  std::lock_guard<std::mutex> hold(Lock_);
  // A paused log still counts as open.
  return State_ != State::Closed;
}

}  // namespace disc
