#include "disc/span/span_copy.h"

#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <disc/jobs/job_helpers.h>
#include <disc/jobs/job_messages.h>
#include <disc/span/long_name.h>
#include <disc/span/span_format.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace disc {

namespace {

constexpr uint64_t kFileAllowance = 4096;  // what the file system takes beside a file's data
constexpr int kCopyRetries = 5;
constexpr DWORD kCopyRetryMs = 2000;
// How long the next-disc prompt is waited for; its end counts as a cancel.
constexpr DWORD kNextDiscWaitMs = 4 * 60 * 60 * 1000;
constexpr UINT kNextDiscText = 57374, kNextDiscFailed = 57390, kFormatFailedForGood = 139;

std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

// Text with each "%d" or "%s" replaced by the next of Values; the text is never used as a
// format, whatever it holds.
std::string Filled(const std::string& Text, std::initializer_list<std::string> Values) {
  std::string out;
  auto next = Values.begin();
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '%' && i + 1 < Text.size() && (Text[i + 1] == 'd' || Text[i + 1] == 's') && next != Values.end()) {
      out += *next++;
      ++i;
    } else {
      out += Text[i];
    }
  }
  return out;
}

std::string DriveRoot(int Drive) { return std::string(1, char('A' + Drive)) + ":\\"; }

uint64_t SizeOf(const WIN32_FIND_DATAA& Found) {
  return (uint64_t(Found.nFileSizeHigh) << 32) | Found.nFileSizeLow;
}

bool IsDotEntry(const char* Name) { return !std::strcmp(Name, ".") || !std::strcmp(Name, ".."); }

std::string LastPart(const std::string& Path) {
  std::string p = Path;
  while (p.size() > 1 && p.back() == '\\') p.pop_back();
  const size_t slash = p.find_last_of('\\');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

class Spanner {
 public:
  Spanner(const SpanJob& Job, SpanHost& Host) : Job_(Job), Host_(Host) { Progress_.TotalKB = Job.TotalKB; }
  ~Spanner() {
    if (!Progress_.Dialog) return;
    Progress_.Dialog->StopProgressDialog();
    Progress_.Dialog->Release();
  }
  Spanner(const Spanner&) = delete;
  Spanner& operator=(const Spanner&) = delete;
  SpanResult Run();

 private:
  void RecurseAndCopy(const std::string& Source, const std::string& Destination);
  void CopyOne(const std::string& Source, const WIN32_FIND_DATAA& Found, const std::string& DestinationFolder);
  bool Fits(uint64_t Size);
  bool Format(MountWait Mount);
  bool NextDisc();
  int AskForDisc();
  void MakeProgress();
  // The name File is written under on the disc; empty when the user skipped it.
  std::string DiscName(const std::string& File, const std::string& DestinationFolder);
  bool Replace(const std::string& Source, const std::string& Destination);
  bool CopyWithProgress(const std::string& Source, const std::string& Destination, DWORD Flags);
  void Fail(const std::string& Text) {
    Host_.ShowFailure(Text);
    Cancel_ = TRUE;
  }

  const SpanJob& Job_;
  SpanHost& Host_;
  CopyProgress Progress_;
  BOOL Cancel_ = FALSE;
  uint64_t Free_ = 0;  // of the disc in the drive, kept when a query fails
  HWND ProgressWindow_ = nullptr;
};

SpanResult Spanner::Run() {
  const std::string destination = Job_.Destination.empty() ? DriveRoot(Job_.Drive) : Job_.Destination;
  bool read = false;
  if (GetDriveState(Job_.Drive, &read) == 1) {
    AppLogLine(3, "Span, Format\tfirst disc");
    if (!Format({100, 50})) return SpanResult::Cancelled;
  }
  MakeProgress();
  SendMessageA(Job_.Main, WM_USER_START_ROTATION, 0, 0);
  if (Progress_.Dialog) Progress_.Dialog->SetProgress(0, Progress_.TotalKB);
  const UINT count = DragQueryFileA(Job_.Drop, 0xFFFFFFFF, nullptr, 0);
  AppLogLine(3, "Spanning, %u entries in HDrop", count);
  for (UINT i = 0; i < count && !Cancel_; ++i) {
    char name[MAX_PATH + 1] = {};
    DragQueryFileA(Job_.Drop, i, name, sizeof name);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(name, &found);
    if (find == INVALID_HANDLE_VALUE) continue;  // gone since the drop
    FindClose(find);
    const std::string target = destination.back() == '\\' ? destination : destination + "\\";
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      RecurseAndCopy(name, target + LastPart(name));
    else
      CopyOne(name, found, destination);
  }
  AppLogLine(3, Cancel_ ? "Span, User Canceled" : "Span, we're done!");
  SendMessageA(Job_.Main, WM_USER_STOP_ROTATION, 0, 0);
  return Cancel_ ? SpanResult::Cancelled : SpanResult::Done;
}

// The main window's progress dialog, titled and placed on the main window's monitor.
void Spanner::MakeProgress() {
  IProgressDialog* dialog = nullptr;
  if (!Job_.Main || !SendMessageA(Job_.Main, WM_USER_MAKE_PROGRESS, 0, reinterpret_cast<LPARAM>(&dialog)) || !dialog)
    return;
  AppLogLine(3, "Spanning, Created progress dialog");
  Progress_.Dialog = dialog;
  const std::string title = AppString(57372);
  dialog->SetTitle(Wide(title).c_str());
  ProgressWindow_ = FindWindowA(nullptr, title.c_str());
  if (ProgressWindow_) CenterOnOwnerMonitor(Job_.Main, ProgressWindow_);
  dialog->SetLine(1, Wide(AppStringWith(206, std::string(1, char('A' + Job_.Drive)))).c_str(), FALSE, nullptr);
}

std::string Spanner::DiscName(const std::string& File, const std::string& DestinationFolder) {
  if (File.size() <= kLongNameLimit) return File;
  const std::string folder = DestinationFolder.back() == '\\' ? DestinationFolder : DestinationFolder + "\\";
  char result[kLongNameLimit + 1] = {};
  const LongNameRequest request{File.c_str(), folder.c_str(), result};
  if (!Progress_.RenameAll) {
    const LRESULT answer = Job_.Main ? SendMessageA(Job_.Main, WM_USER_FIX_LONGNAME, 0, reinterpret_cast<LPARAM>(&request))
                                     : kLongNameSkip;
    if (answer == kLongNameSkip) {
      AppLogLine(3, "Spanning, User Canceled!");
      Cancel_ = TRUE;
      return {};
    }
    if (answer == kLongNameUseForAll) Progress_.RenameAll = true;
  }
  // A name the question left empty or too long is made as for all.
  result[kLongNameLimit] = '\0';
  if (Progress_.RenameAll || !result[0]) return MakeUniqueLongName(request);
  return result;
}

void Spanner::RecurseAndCopy(const std::string& Source, const std::string& Destination) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((Source + "\\*.*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  bool created = false;
  for (int tries = 0; tries < 10 && !(created = CheckCreateDirectories(Destination + "\\", Job_.Drive)); ++tries)
    Sleep(1000);
  if (!created) {
    FindClose(find);
    AppLogLine(2, "RecurseAndCopy, CheckCreateDirectories failed.");
    Fail(AppString(57380));
    return;
  }
  do {
    if (Cancel_) {
      AppLogLine(3, "RecurseAndCopy, Copy Canceled!");
      break;
    }
    if (IsDotEntry(found.cFileName)) continue;
    const std::string from = Source + "\\" + found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      RecurseAndCopy(from, Destination + "\\" + found.cFileName);
    else
      CopyOne(from, found, Destination);
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

// Whether a file of Size fits what is free on the disc in the drive, with its allowance.
bool Spanner::Fits(uint64_t Size) {
  ULARGE_INTEGER available, total, free;
  if (GetDiskFreeSpaceExA(DriveRoot(Job_.Drive).c_str(), &available, &total, &free))
    Free_ = available.QuadPart;
  else
    AppLogLine(2, "Span, GetDiskFreeSpaceEx failed, keeping the figure of the last disc");
  return FitsFreeSpace(Size, Free_);
}

void Spanner::CopyOne(const std::string& Source, const WIN32_FIND_DATAA& Found, const std::string& DestinationFolder) {
  const uint64_t size = SizeOf(Found);
  if (!Fits(size)) {
    AppLogLine(3, "Span, Not enough space");
    if (!NextDisc()) return;
    // A file that does not fit even a blank disc would ask for discs for ever.
    if (!Fits(size)) {
      Fail(Filled(AppString(57375), {Found.cFileName, std::string(1, char('A' + Job_.Drive))}));
      return;
    }
  }
  const std::string name = DiscName(Found.cFileName, DestinationFolder);
  if (name.empty()) return;
  const std::string destination =
      (DestinationFolder.back() == '\\' ? DestinationFolder : DestinationFolder + "\\") + name;
  if (!CheckCreateDirectories(destination, Job_.Drive)) {
    Sleep(1000);
    if (!CheckCreateDirectories(destination, Job_.Drive)) {
      AppLogLine(2, "RecurseAndCopy, Could not create destination path.");
      Fail(AppString(57380));
      return;
    }
  }
  Progress_.Name = name;
  if (Progress_.Dialog) Progress_.Dialog->SetLine(2, Wide(Progress_.Name).c_str(), TRUE, nullptr);

  bool copied = false;
  for (int attempt = 0; !copied && !Cancel_; ++attempt) {
    if (CopyWithProgress(Source, destination, COPY_FILE_FAIL_IF_EXISTS)) {
      copied = true;
      break;
    }
    const DWORD error = GetLastError();
    AppLogLine(2, "Span, CopyFileEx failed, error #%u", error);
    if (error == ERROR_REQUEST_ABORTED || Progress_.Cancelled) {
      Cancel_ = TRUE;
      return;
    }
    if (error == ERROR_FILE_EXISTS) {
      WIN32_FIND_DATAA existing = {};
      HANDLE find = FindFirstFileA(destination.c_str(), &existing);
      if (find != INVALID_HANDLE_VALUE) FindClose(find);
      int answer = kOverwrite;
      if (!Progress_.OverwriteAll) answer = Host_.AskOverwrite(destination, existing, Found);
      if (answer == kKeepExisting) {
        AppLogLine(3, "Span, User says do not overwrite this file!");
        return;
      }
      if (answer == kOverwriteAll) Progress_.OverwriteAll = true;
      copied = Replace(Source, destination);
      if (!copied && (Progress_.Cancelled || Cancel_)) {
        Cancel_ = TRUE;
        return;
      }
      if (!copied) break;
      continue;
    }
    // Anything else: the partly written file goes, and the copy is tried again a few times.
    DeleteFileA(destination.c_str());
    if (attempt + 1 >= kCopyRetries) break;
    AppLogLine(3, "Span, Some kind of copy error, try again!");
    Sleep(kCopyRetryMs);
  }
  if (!copied) {
    if (Cancel_) return;
    const DWORD error = GetLastError();
    std::string text = Filled(AppString(57375), {Found.cFileName, std::string(1, char('A' + Job_.Drive))});
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) text += AppString(57376);
    Fail(text + AppString(57377));
    return;
  }
  if (Job_.Move) DeleteFileA(Source.c_str());
}

// Overwrites Destination with a copy of Source: the new copy is made beside it first and only
// then takes its place, so a failed copy leaves the existing file as it was.
bool Spanner::Replace(const std::string& Source, const std::string& Destination) {
  const std::string fresh = Destination + ".~new";
  DeleteFileA(fresh.c_str());
  if (!CopyWithProgress(Source, fresh, 0)) {
    const DWORD error = GetLastError();
    DeleteFileA(fresh.c_str());
    SetLastError(error);
    AppLogLine(2, "Span, Problem, couldn't overwrite the file!");
    return false;
  }
  if (MoveFileExA(fresh.c_str(), Destination.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  // A file system that cannot replace in one step: the old file goes only now that the new
  // one is complete.
  if (DeleteFileA(Destination.c_str()) && MoveFileA(fresh.c_str(), Destination.c_str())) return true;
  const DWORD error = GetLastError();
  AppLogLine(2, "Span, Problem, couldn't overwrite the file!");
  SetLastError(error);
  return false;
}

// The blank disc in the drive formatted for the span; false (the span cancelled) when it was not.
bool Spanner::Format(MountWait Mount) {
  if (!Job_.Formats) {
    Fail(AppString(kFormatFailedForGood));
    return false;
  }
  if (FormatForSpan(Job_.Drive, *Job_.Formats, Mount) == SpanFormatResult::Formatted) return true;
  Cancel_ = TRUE;
  return false;
}

// The next disc: the full one goes out, a blank one is asked for until it is in the drive, and
// it is formatted. False when the span ends.
bool Spanner::NextDisc() {
  if (ProgressWindow_) ShowWindow(ProgressWindow_, SW_HIDE);
  bool blank = false;
  for (int round = 0; !blank && !Cancel_; ++round) {
    bool read = false;
    blank = IsMediaPresent(Job_.Drive) && GetDriveState(Job_.Drive, &read) == 1;
    if (blank) break;
    // The same disc left in the drive would be offered again for ever.
    if (round == kNextDiscRounds) {
      AppLogLine(1, "Spanning, no blank disc after %d requests", round);
      Fail(AppString(kNextDiscFailed));
      break;
    }
    if (IsMediaPresent(Job_.Drive) && !EjectMediaAndWait(Job_.Drive))
      AppLogLine(2, "Spanning, the full disc did not come out");
    AppLogLine(3, "RecurseAndCopy, Asking for a blank disc(drive %d).", Job_.Drive);
    const int choice = AskForDisc();
    if (choice == kSpanCancel) {
      AppLogLine(3, "RecurseAndCopy, User Canceled");
      Cancel_ = TRUE;
    } else if (choice != kSpanContinue) {
      Fail(AppString(kNextDiscFailed));
    }
  }
  if (blank) {
    AppLogLine(3, "RecurseAndCopy, Found a blank disc.");
    Format({10, 1000});
  }
  if (ProgressWindow_) ShowWindow(ProgressWindow_, SW_SHOW);
  return blank && !Cancel_;
}

// The main window's next-disc prompt: its answer, or 0 when the request failed.
int Spanner::AskForDisc() {
  SpanPromptRequest request = {};
  request.MessageId = kNextDiscText;
  request.Flag = 1;
  request.Drive = static_cast<uint32_t>(Job_.Drive);
  request.Mode = kSpanPromptAwaitDisc;
  request.DoneEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!request.DoneEvent) return 0;
  int choice = 0;
  if (Job_.Main && SendMessageA(Job_.Main, WM_USER_DO_MESSAGE, 0, reinterpret_cast<LPARAM>(&request)) &&
      request.Dialog) {
    const bool answered = WaitForSingleObject(request.DoneEvent, kNextDiscWaitMs) == WAIT_OBJECT_0;
    choice = answered ? request.Dialog->GetChoice() : kSpanCancel;
    request.Dialog->Dismiss();
  }
  CloseHandle(request.DoneEvent);
  return choice;
}

bool Spanner::CopyWithProgress(const std::string& Source, const std::string& Destination, DWORD Flags) {
  Progress_.LastTransferred = 0;
  // The disc's file system keeps no encryption: without the flag an encrypted file is refused.
  if (Job_.AllowDecrypted) Flags |= COPY_FILE_ALLOW_DECRYPTED_DESTINATION;
  return CopyFileExA(Source.c_str(), Destination.c_str(), SpanProgressRoutine, &Progress_, &Cancel_, Flags);
}

}  // namespace

bool FitsFreeSpace(uint64_t Size, uint64_t FreeBytes) {
  // Compared without subtracting the allowance from the free figure, which may be below it.
  return Size <= FreeBytes && FreeBytes - Size >= kFileAllowance;
}

std::string GroupedFigure(uint64_t Value, const char* FirstFormat) {
  std::vector<int> groups;
  do {
    groups.push_back(static_cast<int>(Value % 1000));
    Value /= 1000;
  } while (Value);
  std::string out;
  char group[16];
  for (size_t i = groups.size(); i-- > 0;) {
    std::snprintf(group, sizeof group, i + 1 == groups.size() ? FirstFormat : "%.3d,", groups[i]);
    out += group;
  }
  if (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

bool CheckCreateDirectories(const std::string& DestinationFile, int Drive) {
  // The folders of the path after the drive, each made when missing.
  const size_t start = DestinationFile.size() > 2 && DestinationFile[1] == ':' ? 3 : 0;
  const size_t end = DestinationFile.find_last_of('\\');
  if (end == std::string::npos || end < start) return true;
  std::string path = std::string(1, char('A' + Drive)) + ":";
  size_t at = start;
  while (at < end) {
    size_t next = DestinationFile.find('\\', at);
    if (next == std::string::npos || next > end) next = end;
    if (next > at) {
      path += "\\" + DestinationFile.substr(at, next - at);
      WIN32_FIND_DATAA found;
      HANDLE find = FindFirstFileA(path.c_str(), &found);
      if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
      } else if (!CreateDirectoryA(path.c_str(), nullptr)) {
        AppLogLine(2, "Spanning, Directory Creation failed! Name = %s", path.c_str());
        return false;
      }
    }
    at = next + 1;
  }
  return true;
}

DWORD SpanProgressRoutine(LARGE_INTEGER, LARGE_INTEGER TotalBytesTransferred, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                          DWORD, HANDLE, HANDLE, LPVOID Data) {
  auto* progress = static_cast<CopyProgress*>(Data);
  const uint64_t transferred = static_cast<uint64_t>(TotalBytesTransferred.QuadPart);
  if (transferred == 0) {
    progress->LastTransferred = 0;
  } else {
    const uint64_t step = transferred - progress->LastTransferred;
    progress->CopiedBytes += step;
    progress->LastTransferred = transferred;
    if (step && progress->Dialog) {
      const uint64_t copiedKB = progress->CopiedBytes / 1024;
      progress->Dialog->SetProgress(static_cast<DWORD>(copiedKB), progress->TotalKB);
      std::string line;
      if (progress->TotalKB <= 1024)
        line = Filled(AppString(57391), {std::to_string(copiedKB), std::to_string(progress->TotalKB)});
      else
        line = Filled(AppString(57392), {GroupedFigure(copiedKB / 1024, "%3d,"),
                                         GroupedFigure(progress->TotalKB / 1024, "%d,"), progress->Name});
      progress->Dialog->SetLine(3, Wide(line).c_str(), FALSE, nullptr);
    }
  }
  if (!progress->Dialog) return PROGRESS_CONTINUE;
  progress->Cancelled = progress->Dialog->HasUserCancelled();
  if (!progress->Cancelled) return PROGRESS_CONTINUE;
  progress->Dialog->SetLine(1, Wide(AppString(57378)).c_str(), FALSE, nullptr);
  progress->Dialog->SetLine(2, u"  ", FALSE, nullptr);
  return PROGRESS_CANCEL;
}

SpanResult Span(const SpanJob& Job, SpanHost& Host) { return Spanner(Job, Host).Run(); }

}  // namespace disc
