// Hand-off decisions: whether a drop onto a blank disc goes to another of the maker's
// applications instead of being copied as data. The answers are numbers: kHandOffDone means
// the drop was handed on or cancelled (nothing is copied), kHandOffCopy and kHandOffPlainCopy
// mean copy as data.
#pragma once
#include <shell32/drop_files.h>
#include <windows.h>

#include <cstdint>
#include <string>

namespace disc {

constexpr int kHandOffDone = 3;
constexpr int kHandOffCopy = 4;
constexpr int kHandOffPlainCopy = 99;

// Content that lies beside a rule folder (or-ed to the folder's type).
constexpr uint32_t kContentMixed = 0x10000;
constexpr uint32_t kContentNoFile = 0xFFFFFFFF;
// Drops of this many files or more are confirmed before an application takes the list.
constexpr uint32_t kManyFiles = 100;

// What the drop scan found, as far as the decisions read it (sizes in KB).
struct HandOffScan {
  uint32_t ContentType = 0;
  uint32_t TotalKb = 0;
  uint32_t SpaceKb = 0;
  uint32_t OverheadKb = 0;
  uint32_t FileCount = 0;
  bool TooLarge = false;  // a file is larger than the disc
};

// The question the data-choice dialog asks: string ids of the message and of up to three
// choices (0: none), the choice shown first, the application's name and the kind of hand-off.
struct DataChoiceRequest {
  uint32_t messageId;
  uint32_t choice1Id;
  uint32_t choice2Id;
  uint32_t choice3Id;
  uint32_t defaultChoice;
  char appName[264];
  uint32_t kind;
};

// The dialog's answers: the chosen index (0 to 2) in the low bits, with kChoiceDontAskAgain
// added when the user asked not to be asked again; kChoiceCancelled for its cancel button;
// kChoiceClosed when it was closed without a choice (Escape, the close box, the session's end),
// which cancels as well and is never remembered.
constexpr int kChoiceIndexMask = 0x0FFF;
constexpr int kChoiceDontAskAgain = 0xF000;
constexpr int kChoiceCancelled = 3;
constexpr int kChoiceClosed = 0x0FFF;

// What the main window lends the hand-off: the questions it asks on the calling thread and the
// changes to its own windows.
class HandOffUi {
 public:
  virtual ~HandOffUi() = default;
  virtual int AskDataChoice(const DataChoiceRequest& Request) = 0;
  // The confirmation of a drop of kManyFiles files or more; true for OK.
  virtual bool ConfirmManyFiles() = 0;
  virtual void HideDriveWindow(int Drive) = 0;
  // Puts the main window back in its place among the others (when it is not kept on top).
  virtual void RestoreZOrder() = 0;
  // Marks the drive so that a DVD-Video folder is copied in DVD order (the drive masks' SetVTSBit).
  virtual void MarkForDvdVideoOrder(int Drive) = 0;
};

// The main window installs itself at start; without it, every drop is copied as data.
void SetHandOffUi(HandOffUi* Ui);
// The main window's part installed with SetHandOffUi; null before.
HandOffUi* TheHandOffUi();

// Decides for a drop onto a blank disc in Drive (DVD: the medium is a DVD).
int HandleScanInfo(int Drive, const HandOffScan& Scan, HDROP Drop, bool Dvd);

// The maker's application Type (app_launch.h) started with the drop's file list; a failure is
// shown to the user. Answers kHandOffDone.
int StartWithFileList(int Type, HDROP Drop);

// Starts an application record's program with the drop's file list (LaunchAppWithFileList) or
// with the first dropped name (LaunchAppWithFile) put into its command-line template. False,
// with the failure shown to the user, when it could not be started.
struct AppRule;
bool LaunchAppWithFileList(const AppRule& App, HDROP Drop, int TargetDrive);
bool LaunchAppWithFile(const AppRule& App, HDROP Drop, int TargetDrive);

}  // namespace disc
