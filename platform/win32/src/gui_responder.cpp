// The scripted responder: answers for modal points from a test's queue or the machine's
// "gui_answers" file, and the transcript of every modal shown.
#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "program_paths.h"
#include "window_state.h"
#include "win32/error_codes.h"
#include "win32/message_box_api.h"

namespace {

// Supplies scripted answers to modals and keeps a record of them. GuiResponderAsk looks for a
// matching answer, first among those queued by a test and then among the lines of the answers
// file; GuiResponderRecord writes down what was shown and said. All state sits in one Responder
// behind one mutex. The file is read once, by the first call that needs it, and each answer serves
// a single modal.
constexpr char kAnswersFile[] = "gui_answers";
constexpr char kTranscriptFile[] = "gui_transcript";
constexpr char kStrictLine[] = "strict";
constexpr char kAfterPrefix[] = "after=";
// A script longer than this, or a line longer, is not a script of answers.
constexpr size_t kMaxLines = 1024, kMaxLine = 4096;

// Match is "*", "id=", "caption=" or "text=" with a value. Used marks an answer as spent, and it
// stays in its list.
struct AnswerLine {
  std::string Kind, Match, Answer;
  uint32_t AfterMs = 0;
  bool Used = false;
};

struct Responder {
  std::mutex Lock;  // guards all below; modals come from any thread
  bool FileRead = false, Strict = false;
  std::vector<AnswerLine> Queued, FromFile;
  std::string Transcript;
  // Counted only in strict mode; otherwise an unanswered modal is just noted in the transcript.
  DWORD Unanswered = 0;
};

Responder& TheResponder() {
  static Responder responder;
  return responder;
}

std::string Trimmed(const std::string& S) {
  const size_t b = S.find_first_not_of(" \t\r"), e = S.find_last_not_of(" \t\r");
  // Text of blanks alone has no first character to keep and gives an empty string.
  return b == std::string::npos ? "" : S.substr(b, e - b + 1);
}

// One line of the script; false for a line that is no answer (it is reported and skipped).
bool ParseLine(const std::string& Line, AnswerLine* Out) {
  // Splits at each bar and trims the pieces: "box | id=3 | ok | after=200" gives kind "box", match
  // "id=3", answer "ok" and 200 ms. The kind and the answer must not be empty.
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t bar; (bar = Line.find('|', start)) != std::string::npos; start = bar + 1)
    fields.push_back(Trimmed(Line.substr(start, bar - start)));
  fields.push_back(Trimmed(Line.substr(start)));
  if (fields.size() < 3 || fields.size() > 4 || fields[0].empty() || fields[2].empty()) return false;
  Out->Kind = fields[0];
  Out->Match = fields[1];
  Out->Answer = fields[2];
  if (fields.size() == 4) {
    if (fields[3].rfind(kAfterPrefix, 0) != 0) return false;
    char* end = nullptr;
    const unsigned long ms = std::strtoul(fields[3].c_str() + std::strlen(kAfterPrefix), &end, 10);
    // Anything after the digits spoils the line, so "after=200ms" is refused.
    if (*end || ms > UINT32_MAX) return false;
    Out->AfterMs = static_cast<uint32_t>(ms);
  }
  return true;
}

// The caller must hold R.Lock.
void ReadFileLocked(Responder& R) {
  if (R.FileRead) return;
  // Set before the file is opened, so a missing file counts as read and is not tried again.
  R.FileRead = true;
  // The environment can only switch strict mode on; any value but "1" leaves it as it was.
  if (const char* strict = std::getenv("ZEV_GUI_STRICT")) R.Strict = R.Strict || std::strcmp(strict, "1") == 0;
  std::ifstream in(std::filesystem::path(win32::MachineFolder()) / kAnswersFile);
  std::string line;
  // Blank lines and comments count towards kMaxLines too.
  for (size_t n = 0; n < kMaxLines && std::getline(in, line); ++n) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line == kStrictLine) {
      R.Strict = true;
      continue;
    }
    AnswerLine a;
    if (line.size() <= kMaxLine && ParseLine(line, &a))
      R.FromFile.push_back(a);
    else
      std::fprintf(stderr, "gui: \"%.80s\" in %s is no answer; skipped\n", line.c_str(), kAnswersFile);
  }
}

// The kind must agree, ignoring case, before Match is looked at. A Match in none of the known
// forms fits no modal.
bool Matches(const AnswerLine& A, const GUI_MODAL& M) {
  if (strcasecmp(A.Kind.c_str(), M.Kind ? M.Kind : "") != 0) return false;
  if (A.Match == "*") return true;
  auto glob = [&](const char* Prefix, LPCSTR Value) {
    const size_t n = std::strlen(Prefix);
    // The rest after the prefix is a shell pattern, compared without regard to case:
    // "caption=save*" fits a caption of "Save file".
    return A.Match.compare(0, n, Prefix) == 0 &&
           fnmatch(A.Match.c_str() + n, Value ? Value : "", FNM_CASEFOLD) == 0;
  };
  // An id of 0 never matches, which also keeps text that atoi reads as 0 from fitting a modal
  // without an id.
  if (A.Match.rfind("id=", 0) == 0) return std::atoi(A.Match.c_str() + 3) == M.Id && M.Id != 0;
  return glob("caption=", M.Caption) || glob("text=", M.Text);
}

// Takes the earliest unused match, so two equal lines answer two modals in turn. The pointer leads
// into the vector and holds only while the lock is held and the list does not grow.
AnswerLine* FirstUnused(std::vector<AnswerLine>& Lines, const GUI_MODAL& M) {
  for (AnswerLine& a : Lines)
    if (!a.Used && Matches(a, M)) return &a;
  return nullptr;
}

// A transcript field on one line: the separators and line ends inside it are shown as spaces.
std::string Field(LPCSTR Text) {
  std::string s(Text ? Text : "");
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '|' || c == '\n' || c == '\r'; }, ' ');
  return s;
}

}  // namespace

WINBASEAPI BOOL GuiResponderAsk(const GUI_MODAL* Modal, LPSTR Answer, DWORD AnswerSize, LPDWORD AfterMs) {
  if (!Modal || !Answer || !AnswerSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Responder& r = TheResponder();
  std::lock_guard<std::mutex> g(r.Lock);
  ReadFileLocked(r);
  AnswerLine* a = FirstUnused(r.Queued, *Modal);
  if (!a) a = FirstUnused(r.FromFile, *Modal);
  // Having no answer is not an error, so the last error is not set here.
  if (!a) return FALSE;
  a->Used = true;
  // An answer too long is cut to fit with its terminator: "cancel" in a buffer of 4 becomes "can".
  const size_t n = std::min<size_t>(a->Answer.size(), AnswerSize - 1);
  a->Answer.copy(Answer, n);
  Answer[n] = '\0';
  if (AfterMs) *AfterMs = a->AfterMs;
  return TRUE;
}

WINBASEAPI VOID GuiResponderRecord(const GUI_MODAL* Modal, LPCSTR Answer, BOOL Answered) {
  if (!Modal) return;
  Responder& r = TheResponder();
  std::lock_guard<std::mutex> g(r.Lock);
  ReadFileLocked(r);
  std::string said = Field(Answer);
  // This only notes and counts the missing answer; acting on it is up to the code that shows the
  // modal.
  if (!Answered && r.Strict) {
    ++r.Unanswered;
    said += " (unanswered: cancelled)";
    std::fprintf(stderr, "gui: unanswered %s \"%s\": \"%s\" cancelled\n", Field(Modal->Kind).c_str(),
                 Field(Modal->Caption).c_str(), Field(Modal->Text).c_str());
  } else if (!Answered) {
    said += " (unanswered: default)";
  }
  // The fields are kind, id, caption, text and what was said. Field has taken bars and line ends
  // out of the texts, so a line always splits into five.
  const std::string line = Field(Modal->Kind) + "|" + std::to_string(Modal->Id) + "|" + Field(Modal->Caption) + "|" +
                           Field(Modal->Text) + "|" + said + "\n";
  r.Transcript += line;
  // The machine's transcript gathers the modals of all its programs.
  std::ofstream out(std::filesystem::path(win32::MachineFolder()) / kTranscriptFile, std::ios::app);
  // If the file cannot be opened, the line is still in this process's transcript.
  if (out) out << line;
}

WINBASEAPI BOOL GuiResponderIsStrict(void) {
  Responder& r = TheResponder();
  std::lock_guard<std::mutex> g(r.Lock);
  ReadFileLocked(r);
  return r.Strict;
}

WINBASEAPI VOID GuiResponderReset(BOOL Strict) {
  Responder& r = TheResponder();
  std::lock_guard<std::mutex> g(r.Lock);
  // Read first, so that a later first read cannot switch strict mode back on over the value set
  // here. Answers from the file are kept, and those already used stay used.
  ReadFileLocked(r);
  r.Queued.clear();
  r.Transcript.clear();
  r.Unanswered = 0;
  r.Strict = Strict;
}

WINBASEAPI BOOL GuiResponderQueueAnswer(LPCSTR Kind, LPCSTR Match, LPCSTR Answer, DWORD AfterMs) {
  // An empty Match passes this check but fits no modal.
  if (!Kind || !Match || !Answer || !*Answer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Responder& r = TheResponder();
  std::lock_guard<std::mutex> g(r.Lock);
  // Queued in call order, which is the order they are tried in.
  r.Queued.push_back({Kind, Match, Answer, AfterMs, false});
  return TRUE;
}

WINBASEAPI DWORD GuiResponderTranscript(LPSTR Buffer, DWORD Size) {
  Responder& r = TheResponder();
  std::lock_guard<std::mutex> g(r.Lock);
  if (Buffer && Size) {
    const size_t n = std::min<size_t>(r.Transcript.size(), Size - 1);
    r.Transcript.copy(Buffer, n);
    Buffer[n] = '\0';
  }
  // The size needed with the terminator, whatever was copied: a transcript of 10 characters gives
  // 11. A call with a null buffer can thus ask for the size first.
  return static_cast<DWORD>(r.Transcript.size() + 1);
}

WINBASEAPI DWORD GuiResponderUnanswered(void) {
  Responder& r = TheResponder();
  std::lock_guard<std::mutex> g(r.Lock);
  return r.Unanswered;
}
