// Spanning: the dropped files copied one by one with their folders recreated on the disc; when
// the next file does not fit, a blank disc is asked for and the copy goes on there. Files are
// never split.
#pragma once
#include <shell32/drop_files.h>
#include <shell32/progress_dialog.h>
#include <windows.h>

#include <cstdint>
#include <string>

namespace disc {

// Overwrite question answers.
constexpr int kOverwriteAll = 5;
constexpr int kOverwrite = 6;
constexpr int kKeepExisting = 7;

class DropHost;

// What spanning asks of the main window beyond its private messages: the questions that run on
// the copying thread.
class SpanHost {
 public:
  virtual ~SpanHost() = default;
  // The overwrite question for Destination: kKeepExisting, kOverwrite or kOverwriteAll.
  virtual int AskOverwrite(const std::string& Destination, const WIN32_FIND_DATAA& Existing,
                           const WIN32_FIND_DATAA& Source) = 0;
  // A message that ends the span (string ids of the resource library are already resolved).
  virtual void ShowFailure(const std::string& Text) = 0;
};

// The context of every copy of one span.
struct CopyProgress {
  IProgressDialog* Dialog = nullptr;
  uint32_t TotalKB = 0;
  uint64_t CopiedBytes = 0;
  uint64_t LastTransferred = 0;
  BOOL Cancelled = FALSE;
  std::string Name;
  bool OverwriteAll = false;
  bool RenameAll = false;  // every long name is given a made name without asking
};

struct SpanJob {
  int Drive = 0;
  HDROP Drop = nullptr;
  bool Move = false;
  std::string Destination;  // on the disc; empty: the root
  uint32_t TotalKB = 0;     // from the scan
  HWND Main = nullptr;      // the main window: the progress dialog, the long-name question
  bool AllowDecrypted = false;  // the platform lets a copy leave an encrypted file's encryption behind
  DropHost* Formats = nullptr;  // formats each blank disc (the first one too); none: no disc is formatted
};

// How often the next disc is asked for while the drive holds none that is blank.
constexpr int kNextDiscRounds = 20;

enum class SpanResult { Done, Cancelled };

// Shows the main window's progress dialog and turns the drive's icon while it runs. A blank disc
// in the drive is formatted first; a full one is ejected and the next asked for with
// WM_USER_DO_MESSAGE.
SpanResult Span(const SpanJob& Job, SpanHost& Host);

// Creates every folder of DestinationFile's path on Drive that is missing; false when one could
// not be made.
bool CheckCreateDirectories(const std::string& DestinationFile, int Drive);

// Whether a file of Size bytes fits FreeBytes with the file system's allowance of 4096 bytes
// beside it (a free figure below the allowance fits nothing).
bool FitsFreeSpace(uint64_t Size, uint64_t FreeBytes);

// A figure written in groups of three digits, each group followed by a comma and the last comma
// dropped; the first group as FirstFormat gives it ("%3d," or "%d,").
std::string GroupedFigure(uint64_t Value, const char* FirstFormat);

// The progress routine of each copy; Data is the CopyProgress.
DWORD SpanProgressRoutine(LARGE_INTEGER TotalFileSize, LARGE_INTEGER TotalBytesTransferred, LARGE_INTEGER StreamSize,
                          LARGE_INTEGER StreamBytesTransferred, DWORD StreamNumber, DWORD CallbackReason,
                          HANDLE SourceFile, HANDLE DestinationFile, LPVOID Data);

}  // namespace disc
