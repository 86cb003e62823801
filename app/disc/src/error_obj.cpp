/*
 * Holds one error as a packed word with an optional detail text and a stack of context entries,
 * and turns it into log lines and a message for the user. Callers add entries as a failure travels
 * up, then end it with ShowError or IgnoreError. PrepareShown picks the string ids and settles the
 * detail, and both the logged text and the dialog are built from its result. A null log is
 * allowed: the logging is then skipped.
 */
#include "disc/error_obj.h"

#include <cstdarg>
#include <cstdio>

#include "disc/app_strings.h"
#include "disc/error_dialog.h"

namespace disc {
namespace {

constexpr int kLevelErrors = 1;
constexpr DWORD kVariantOne = 0x10000;
constexpr char kTruncatedNote[] = "Previous stack entry too long and truncated";
constexpr char kOwnSource[] = ".\\ErrorObj";

// Headings by type: without a drive, with one.
constexpr UINT kHeadings[][2] = {
    {35020, 35014}, {35016, 35010}, {35019, 35013}, {35017, 35011}, {35018, 35012}, {35021, 35015},
};

// Picks the message string from the class, detail class and variant of the word. A detail that is
// not listed falls back to its class's general message, so class 1 with detail 3 gives 35103 and
// with detail 9 gives 35100.
UINT MessageFor(DWORD Word) {
  const DWORD d = ErrorDetailClassOf(Word), v = ErrorVariantOf(Word);
  switch (ErrorClassOf(Word)) {
    case 0: return 35050;
    case 1: return d >= 1 && d <= 5 ? 35100 + d : 35100;
    case 2: return d == 1 ? (v == 1 ? 35152 : 35151) : d == 2 ? 35153 : 35150;
    case 3:
      if (d == 1) return v == 1 ? 35202 : 35201;
      if (d == 2) return v == 1 ? 35204 : 35203;
      return d == 3 ? 35205 : 35200;
    case 4: {
      // This class is matched on the low 28 bits as a whole, not on detail and variant: 0x4000003
      // gives 35253.
      const DWORD low = Word & 0x0FFFFFFF;
      return low >= 0x4000001 && low <= 0x4000006 ? 35250 + (low - 0x4000000) : 35250;
    }
    case 5: return d == 1 ? 35301 : d == 2 ? 35302 : 35300;
    case 6: return 35350;
    default: return 35040;
  }
}

}  // namespace

ErrorTexts ErrorTextsFor(int Type, bool HasDrive, DWORD Word) {
  // An unknown type gets heading 0, which ErrorHeadingText turns into an empty string.
  const bool known = Type >= 0 && Type < static_cast<int>(sizeof kHeadings / sizeof kHeadings[0]);
  return {known ? kHeadings[Type][HasDrive ? 1 : 0] : 0, MessageFor(Word)};
}

ErrorObj::ErrorObj(int Type, int Drive, LogFile* Log) : Type_(Type), Drive_(Drive), Log_(Log) {}

// Replaces the whole object, so entries not yet flushed are lost without being logged.
void ErrorObj::Reset(int Type, int Drive, LogFile* Log) {
  *this = ErrorObj(Type, Drive, Log);
}

void ErrorObj::SetDetail(const std::string& Text) { Detail_ = Text.substr(0, kErrorDetailSize - 1); }

void ErrorObj::Append(const char* File, int Line, const char* Text) {
  char entry[kErrorEntrySize];
  const int length = File ? std::snprintf(entry, sizeof entry, "%s(%d): %s", File, Line, Text)
                          : std::snprintf(entry, sizeof entry, "%s", Text);
  Stack_.emplace_back(entry);
  // snprintf returns the length the full text would have had, which shows the cut. The note goes
  // in as an entry of its own, and the recursion ends once that fits.
  if (length >= static_cast<int>(sizeof entry)) Append(kOwnSource, __LINE__, kTruncatedNote);
}

void ErrorObj::AddStackEntry(const char* File, int Line, const char* Format, ...) {
  char text[kErrorEntrySize];
  va_list args;
  va_start(args, Format);
  const int length = std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  // Without a file prefix the cut text would fit Append's buffer exactly and the cut would go
  // unnoticed. With a prefix it overflows there, and Append adds the note itself.
  if (length >= static_cast<int>(sizeof text) && File == nullptr) {
    // Cut already while formatting: say so, as a cut entry would.
    Stack_.emplace_back(text);
    Append(kOwnSource, __LINE__, kTruncatedNote);
    return;
  }
  Append(File, Line, text);
}

void ErrorObj::Flush() {
  if (Log_ && !Stack_.empty()) {
    LogFile::Log(Log_, kLevelErrors, "Start of Error Stack Flush");
    // Entries pass through "%s" because a percent sign in one would otherwise be read as a format.
    for (const std::string& entry : Stack_) LogFile::Log(Log_, kLevelErrors, "%s", entry.c_str());
    LogFile::Log(Log_, kLevelErrors, "End of Error Stack Flush");
  }
  // The stack is emptied even when there is no log to write it to.
  Stack_.clear();
}

// Type, drive and log stay, so the object can take the next error of the same operation.
void ErrorObj::ClearError() {
  Stack_.clear();
  ErrorWord_ = 0;
  Detail_.clear();
}

void ErrorObj::IgnoreError(const char* Text, bool FlushStack) {
  if (Log_) {
    LogFile::Log(Log_, kLevelErrors, "Ignoring Error: ErrorCode = %08x", static_cast<unsigned>(ErrorWord_));
    if (Text) LogFile::Log(Log_, kLevelErrors, "%s", Text);
    if (FlushStack) {
      LogFile::Log(Log_, kLevelErrors, "The following Stack Flush is from IgnoreError");
      Flush();
    }
  }
  // Entries that were not flushed above are dropped here unlogged.
  ClearError();
}

std::string ErrorHeadingText(UINT Heading, int Drive) {
  if (!Heading) return "";
  // Drive 2 becomes "C"; a number outside 0 to 25 gets the heading without a letter.
  const bool letter = Drive >= 0 && Drive < 26;
  return letter ? AppStringWith(Heading, std::string(1, static_cast<char>('A' + Drive))) : AppString(Heading);
}

std::string ErrorMessageText(UINT Message, const char* Detail) {
  return Detail ? AppStringWith(Message, Detail) : AppString(Message);
}

// Changes the object as well as reading it: for class 0 it overwrites Detail_ and sets the variant
// bit, without which the number would not count as formatted below.
ErrorObj::Shown ErrorObj::PrepareShown() {
  const ErrorTexts ids = ErrorTextsFor(Type_, Drive_ != kNoDrive, ErrorWord_);
  if (ErrorClassOf(ErrorWord_) == 0) {
    // A bare number: it is the detail, shown through the message's format.
    Detail_ = std::to_string(ErrorNumberOf(ErrorWord_));
    ErrorWord_ |= kVariantOne;
  }
  const bool formatted = ErrorVariantOf(ErrorWord_) != 0 && !Detail_.empty();
  return {ids, formatted, formatted ? Detail_ : std::string()};
}

std::string ErrorObj::TextOf(const Shown& What) const {
  return ErrorHeadingText(What.Ids.Heading, Drive_) + "   " +
         ErrorMessageText(What.Ids.Message, What.Formatted ? What.Detail.c_str() : nullptr);
}

std::string ErrorObj::ShownText() { return TextOf(PrepareShown()); }

void ErrorObj::ShowError(bool FlushStack, bool Clear, bool UseMessageBox) {
  // Everything to be shown is copied out before ClearError wipes the word and the detail. Flush
  // has to come before the clear too, or the stack would be gone before it was logged.
  const Shown shown = PrepareShown();
  const std::string text = TextOf(shown);
  if (Log_) {
    LogFile::Log(Log_, kLevelErrors, "Showing Error: ErrorCode = %08x", static_cast<unsigned>(ErrorWord_));
    LogFile::Log(Log_, kLevelErrors, "%s", text.c_str());
  }
  if (FlushStack) Flush();
  if (Clear) ClearError();
  if (UseMessageBox) {
    MessageBoxA(nullptr, text.c_str(), kAppCaption, MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
    return;
  }
  CErrorDlg dialog(shown.Ids.Heading, shown.Ids.Message, Drive_, shown.Formatted ? shown.Detail.c_str() : nullptr);
  dialog.DoModal();
}

}  // namespace disc
