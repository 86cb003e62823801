// ErrorObj: an error on its way to the user. A job gathers context lines on its stack as it
// fails, then flushes them to the log, ignores the error, or shows it: a heading chosen by the
// object's type and a message chosen by its error word, both texts of the resource library.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "disc/log_file.h"

namespace disc {

constexpr size_t kErrorEntrySize = 500;
constexpr size_t kErrorDetailSize = 256;
constexpr int kNoDrive = -1;

// Fields of the error word.
constexpr DWORD ErrorClassOf(DWORD Word) { return (Word >> 24) & 0xF; }
constexpr DWORD ErrorDetailClassOf(DWORD Word) { return (Word >> 20) & 0xF; }
constexpr DWORD ErrorVariantOf(DWORD Word) { return (Word >> 16) & 0xF; }
constexpr DWORD ErrorNumberOf(DWORD Word) { return Word & 0xFFFF; }

// The string ids a shown error takes; a Heading of 0 means none.
struct ErrorTexts {
  UINT Heading;
  UINT Message;
};
// The heading for Type (with or without a drive) and the message for Word.
ErrorTexts ErrorTextsFor(int Type, bool HasDrive, DWORD Word);
// The heading's text, with the drive's letter where the string asks for it; empty for 0.
std::string ErrorHeadingText(UINT Heading, int Drive);
// The message's text: the string as it stands, or a format of Detail when one is given.
std::string ErrorMessageText(UINT Message, const char* Detail);

class ErrorObj {
 public:
  ErrorObj(int Type, int Drive, LogFile* Log);
  ErrorObj(const ErrorObj&) = default;
  ErrorObj& operator=(const ErrorObj&) = default;
  virtual ~ErrorObj() = default;

  void Reset(int Type, int Drive, LogFile* Log);
  void SetErrorWord(DWORD Word) { ErrorWord_ = Word; }
  DWORD ErrorWord() const { return ErrorWord_; }
  // Copies at most kErrorDetailSize - 1 characters.
  void SetDetail(const std::string& Text);
  const std::string& Detail() const { return Detail_; }
  // Appends "File(Line): text", or the text alone without a file; an entry is at most
  // kErrorEntrySize - 1 characters, and a cut one is followed by a line saying so.
  void AddStackEntry(const char* File, int Line, const char* Format, ...) __attribute__((format(printf, 4, 5)));
  const std::vector<std::string>& Stack() const { return Stack_; }
  // Writes the stack to the log (level 1) and empties it.
  void Flush();
  void IgnoreError(const char* Text, bool FlushStack);
  // Shows the error to the user: in a message box owned by no window, top-most and in the
  // foreground, or in the modal error dialog (CErrorDlg).
  void ShowError(bool FlushStack, bool Clear, bool UseMessageBox);
  // The text ShowError shows: heading, three blanks, message.
  std::string ShownText();

 private:
  // What a shown error shows: the string ids, and the detail when the message is its format.
  struct Shown {
    ErrorTexts Ids;
    bool Formatted;
    std::string Detail;
  };
  // Chooses the texts (a bare number becomes the detail, as the message shows it).
  Shown PrepareShown();
  std::string TextOf(const Shown& What) const;
  void Append(const char* File, int Line, const char* Text);
  void ClearError();

  int Type_;
  DWORD ErrorWord_ = 0;
  int Drive_;
  std::string Detail_;
  LogFile* Log_;
  std::vector<std::string> Stack_;
};

// The caption of every box the application shows.
constexpr char kAppCaption[] = "Tovanel";

}  // namespace disc
