// The walk over a state file's lines that every medium's parser shares: each non-empty line as
// its key and the stream of its further words, the first line's key checked against the file's
// kind, a bit per entry that may stand only once, and "line N: why" for the first fault.
#pragma once
#include <sstream>
#include <string>

namespace storage {

class StateLines {
 public:
  // Magic: the key of the first line; NotOurs: the fault when it is missing.
  StateLines(const std::string& Text, const char* Magic, const char* NotOurs, std::string* Error)
      : In_(Text), Magic_(Magic), NotOurs_(NotOurs), Error_(Error) {}

  // Moves to the next non-empty line; false at the end, or after a fault (a line too long, or
  // a first line that is not the file's kind).
  bool Next() {
    std::string raw;
    while (!Failed_ && std::getline(In_, raw)) {
      ++Number_;
      if (raw.size() > kMaxLine) return Fail("line too long");
      if (raw.empty()) continue;
      Words_.clear();
      Words_.str(raw);
      Key_.clear();
      Words_ >> Key_;
      if (!SeenAny_ && Key_ != Magic_) return Fail(NotOurs_);
      SeenAny_ = true;
      return true;
    }
    return false;
  }
  const std::string& Key() const { return Key_; }
  std::istringstream& Words() { return Words_; }
  // Marks an entry as seen; false when it was there before.
  bool Once(unsigned Bit) {
    if (Seen_ & Bit) return false;
    Seen_ |= Bit;
    return true;
  }
  unsigned Seen() const { return Seen_; }
  // Records the fault at the current line (the first one counts) and answers false.
  bool Fail(const std::string& Why) {
    if (!Failed_ && Error_) *Error_ = "line " + std::to_string(Number_) + ": " + Why;
    Failed_ = true;
    return false;
  }
  bool Failed() const { return Failed_; }

 private:
  static constexpr size_t kMaxLine = 256;
  std::istringstream In_;
  std::istringstream Words_;
  std::string Key_;
  const char* Magic_;
  const char* NotOurs_;
  std::string* Error_;
  size_t Number_ = 0;
  unsigned Seen_ = 0;
  bool SeenAny_ = false;
  bool Failed_ = false;
};

}  // namespace storage
