// LogFile: the application's levelled log. One object is shared by every thread of the
// application, so each call takes the object's lock: a line is written and flushed whole, and
// the line numbers never repeat.
#pragma once
#include <windows.h>

#include <mutex>
#include <string>

namespace disc {

// Open flags.
constexpr DWORD kLogPathIsFile = 0x1;
constexpr DWORD kLogInTempFolder = 0x2;
constexpr DWORD kLogTimeNamed = 0x4;
constexpr DWORD kLogDeleteIfEmpty = 0x8;
constexpr DWORD kLogAppend = 0x10;
constexpr DWORD kLogToDebugger = 0x40;
constexpr DWORD kLogFileModeMask = 0x7;

// Prefix flags, in the order the prefixes appear on a line (indentation last).
constexpr DWORD kLogPrefixLineNumber = 0x8;
constexpr DWORD kLogPrefixTime = 0x1;
constexpr DWORD kLogPrefixElapsed = 0x2;
constexpr DWORD kLogPrefixLevel = 0x4;
constexpr DWORD kLogPrefixIndent = 0x100;

// Results.
constexpr int kLogOk = 0;
constexpr int kLogOpenFailed = 1;
constexpr int kLogNotWritten = 1;
constexpr int kLogNotOpen = 2;
constexpr int kLogNotPaused = 3;
constexpr int kLogAlreadyOpen = 4;
constexpr int kLogNothingToOpen = 5;
constexpr int kLogMissingPath = 6;
constexpr int kLogBadFlags = 7;

// The longest line Log formats.
constexpr size_t kLogLineLimit = 1024;

class LogFile {
 public:
  LogFile();
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  int Open(const std::string& Path, DWORD OpenFlags, DWORD PrefixFlags, int MaxLevel);
  int OpenDefault(DWORD OpenFlags, DWORD PrefixFlags, int MaxLevel) { return Open("", OpenFlags, PrefixFlags, MaxLevel); }
  // Writes Text as one line when Level is at most the maximum level; 1 when the log is not open.
  int Write(const std::string& Text, int Level);
  int Pause();
  int Resume();
  int Close();
  // Formats (at most kLogLineLimit bytes) and writes to Log; a null Log takes nothing.
  static int Log(LogFile* Log, int Level, const char* Format, ...) __attribute__((format(printf, 3, 4)));

  // The file written, for the application's menus and the tests.
  std::string Path() const;
  bool IsOpen() const;

 private:
  enum class State { Closed, Open, Paused };
  // Builds the file's path from the open's arguments; false when it will not fit.
  bool BuildPath(const std::string& Argument, DWORD OpenFlags, std::string* Path) const;
  std::string Prefixes(int Level);
  void CloseLocked();

  mutable std::mutex Lock_;
  HANDLE Stream_ = nullptr;  // guarded by Lock_, as is everything below
  DWORD PrefixFlags_ = 0;
  int MaxLevel_ = 0;
  State State_ = State::Closed;
  DWORD OpenFlags_ = 0;
  DWORD LineCount_ = 0;
  DWORD StartTicks_ = 0;
  std::string Path_;
  bool DeleteIfEmpty_ = false;
  DWORD FileMode_ = 0;
};

}  // namespace disc
