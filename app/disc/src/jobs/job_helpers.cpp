// The job helpers without a file of their own: the shell progress dialog's file lines, the
// folder comparison of a drop, the verify-pass callback and the CD burning switch.
#include "disc/jobs/job_helpers.h"

#include <shell32/progress_dialog.h>

#include "disc/app_log.h"
#include "disc/app_strings.h"
#include "disc/cd_burning.h"
#include "disc/jobs/disc_jobs.h"
#include "disc/jobs/job_messages.h"
#include "disc/jobs/job_window.h"

namespace disc {

namespace {

// Holds small helpers that the disc jobs call: text for the shell's copy dialog, a folder
// comparison, the question put to the user after a verify pass, and the switch of the CD burning
// recorder. They keep no state of their own; the verify callback reaches the main window through
// the shared JobWindow.
constexpr UINT kCopyLineFormat = 57379;
constexpr size_t kNameLineSize = 120;
constexpr size_t kFileLineSize = 260;
constexpr size_t kLongestName = 127;

// Limit counts the terminator, so 120 leaves room for 119 characters. MultiByteToWideChar returns
// 0 when the text does not fit, and the result is then empty. For "disc" it returns 5, and the
// terminator is taken off again to leave 4.
std::u16string Widened(const std::string& Text, size_t Limit) {
  std::u16string wide(Limit + 1, u'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, Text.c_str(), -1, wide.data(), static_cast<int>(Limit));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // A text cut at the limit has no terminator of its own.
  if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  return wide;
}

std::string AfterLastBackslash(const std::string& Path) {
  const size_t slash = Path.rfind('\\');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

}  // namespace

void SetCopyProgressLines(const char* Name, const std::string& Source, const std::string& Destination,
                          IProgressDialog* Dialog) {
  if (!Dialog) return;
  Dialog->SetLine(1, Widened(Name ? Name : "", kNameLineSize).c_str(), FALSE, nullptr);
  std::string target = AfterLastBackslash(Destination);
  // A destination name over 127 bytes is left blank, whereas a source name is cut to that length.
  if (target.size() > kLongestName) target.clear();
  std::string source = AfterLastBackslash(Source.size() > kLongestName ? Source.substr(0, 128) : Source);
  if (source.size() > kLongestName) source.resize(kLongestName);
  // The line's format takes the source's name, then the destination's.
  std::string line = AppString(kCopyLineFormat);
  for (const std::string* part : {&source, &target}) {
    // Each pass fills the first placeholder still left; a name without a placeholder is dropped.
    const size_t at = line.find("%s");
    if (at != std::string::npos) line.replace(at, 2, *part);
  }
  Dialog->SetLine(2, Widened(line, kFileLineSize).c_str(), FALSE, nullptr);
}

// Compares the text exactly, letter case included. "D:\dir\a.txt" gives "D:\dir", while "D:\a.txt"
// keeps its backslash and gives "D:\", the form an empty Destination takes for drive 3. A Path
// without a backslash matches nothing.
bool IsSameFolder(const std::string& Path, const std::string& Destination, int Drive) {
  const std::string folder =
      Destination.empty() ? std::string{static_cast<char>('A' + Drive), ':', '\\'} : Destination;
  const size_t slash = Path.rfind('\\');
  std::string parent;
  if (slash != std::string::npos) parent = Path.substr(0, slash < 3 ? slash + 1 : slash);
  return parent == folder;
}

// Waits for the main window's answer. True comes back only for going on; Stop is set only for the
// stop answer, and with no main window the result is false and Stop is left alone.
bool VerifyPassCallback(int DefectivePackets, int Drive, int* Stop) {
  AppLogLine(5, "FormatJob: Verify pass has reported %d defective packets", DefectivePackets);
  CaptureRecorderLog(Drive);
  JobWindow* window = TheJobWindow();
  if (!window || !window->Main) return false;
  const LRESULT answer = SendMessageA(window->Main, WM_USER_VERIFY_ERRORS, DefectivePackets, Drive);
  if (answer == kVerifyGoOn) return true;
  if (answer == kVerifyStop && Stop) *Stop = 1;
  return false;
}

void RefreshTheXPShellTraced(int Drive, bool Restore) {
  // The recorder is switched before the refresh, so that the shell looks again with the new state
  // in place.
  if (Restore)
    RestoreImapiRecorder(Drive);
  else
    TakeImapiRecorder(Drive);
  AppLogLine(5, "RefreshTheXPShell");
  RefreshMyComputer();
}

}  // namespace disc
