// The private window messages the disc job threads send or post to the main window, with the
// records some of them carry.
#pragma once
#include <windows.h>

#include <cstdint>

constexpr UINT WM_USER_FNK_RELEASE = 0x800C;     // lParam drive: release after an erase
constexpr UINT WM_USER_FORMAT_DONE = 0x800E;     // wParam cancelled, lParam drive
constexpr UINT WM_USER_ERASE_DONE = 0x800F;      // lParam drive; also ends eject and close jobs
constexpr UINT WM_USER_REFRESH = 0x8012;         // lParam drive
constexpr UINT WM_USER_RENAME_FILE = 0x8015;     // lParam a RenameFileRequest
constexpr UINT WM_USER_START_ROTATION = 0x8017;  // a drop or copy is running: the drive icon turns
constexpr UINT WM_USER_STOP_ROTATION = 0x8018;
constexpr UINT WM_USER_DISABLEAUTOPLAYPOPUPS = 0x801B;
constexpr UINT WM_USER_ENABLEAUTOPLAYPOPUPS = 0x801C;
constexpr UINT WM_USER_FNK_UNLOCKANDUNBLOCKUNMOUNTED = 0x801D;  // lParam drive
constexpr UINT WM_USER_VERIFY_ERRORS = 0x801E;   // wParam defective packets, lParam drive
// Answers to WM_USER_VERIFY_ERRORS, the buttons of the disc-errors notice: use the disc as it
// is, check it once more, stop the format.
constexpr LRESULT kVerifyGoOn = 1, kVerifyTryAgain = 2, kVerifyStop = 3;
constexpr UINT WM_USER_POWER_WARNING = 0x801F;   // lParam a PowerWarningInfo
constexpr UINT WM_USER_MAKE_PROGRESS = 0x8021;   // lParam an IProgressDialog** to fill; 1 when filled
constexpr UINT WM_USER_DO_MESSAGE = 0x8023;      // lParam a SpanPromptRequest; 1 when the prompt is up
constexpr UINT WM_USER_FIX_LONGNAME = 0x802B;    // lParam a LongNameRequest; the question's answer
// To a progress window: lParam a ProgressStartRequest.
constexpr UINT WM_PROGRESS_START = WM_USER + 1;
// To a preparation window: wParam drive, lParam the string id to show.
constexpr UINT WM_DISCPREP_SHOW = WM_USER + 1;

// What the power warning asks the user about.
struct PowerWarningInfo {
  int32_t Question;  // always 1
  int32_t Reserved;
  int32_t MessageId;
  int32_t FirstValue;   // the task's minimum minutes
  int32_t SecondValue;  // the task's required minutes
};

// How a progress window is started.
struct ProgressStartRequest {
  uint32_t LowMinutes;
  uint32_t HighMinutes;
  uint32_t Driven1;
  uint32_t Drive;
  HANDLE StartedEvent;  // signalled by the window once it has started
  uint32_t TitleId;
  uint32_t WaitId;
  uint32_t Driven2;
};

// A file name too long for the disc, and the name to use instead: Result receives it.
struct LongNameRequest {
  const char* Name;    // the long name, without its folder
  const char* Folder;  // the destination folder, ending in a backslash
  char* Result;        // kLongNameLimit characters and the terminator
};
constexpr size_t kLongNameLimit = 127;
// The long-name question's answers: skip the file's copy, use Result, use made names from now on.
constexpr LRESULT kLongNameSkip = 0, kLongNameUse = 1, kLongNameUseForAll = 2;

// The insert-next-disc prompt of a span, which the main window shows on its own thread.
class SpanPrompt {
 public:
  virtual ~SpanPrompt() = default;
  // kSpanContinue or kSpanCancel, once the request's done event is signalled.
  virtual int GetChoice() const = 0;
  // Hides the prompt and has it destroyed on the thread that made it; the object goes with it.
  virtual void Dismiss() = 0;
};
constexpr int kSpanContinue = 1, kSpanCancel = 2;

// The request for the next disc of a span. The sender fills Drive, Mode and DoneEvent (an
// auto-reset event signalled when the user has answered); the main window fills StartedEvent and
// Dialog.
struct SpanPromptRequest {
  uint32_t MessageId;  // not read
  uint32_t Flag;       // not read
  uint32_t Drive;
  uint32_t Mode;  // kSpanPromptAwaitDisc: the prompt ends by itself once a disc is in the drive
  HANDLE DoneEvent;
  HANDLE StartedEvent;
  SpanPrompt* Dialog;
};
constexpr uint32_t kSpanPromptAwaitDisc = 1;

// What the rename prompt of a close is asked, in the order its relay was called.
struct RenameFileRequest {
  uintptr_t Drive, Folder, Detail, Name, Result, MaxLength, DirRecords, DirRecordsLength, Wide, Reason;
};
