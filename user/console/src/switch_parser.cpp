// The switch parser of the commands' arguments.
#include <cctype>

#include "console.h"

namespace console {
namespace {

constexpr int kDigitSwitchBase = 26;

bool IsSwitch(const char* Word) { return (Word[0] == '/' || Word[0] == '-') && Word[1] && !Word[2]; }

bool IsDriveLetter(const char* Word) {
  return std::isalpha(static_cast<unsigned char>(Word[0])) && Word[1] == ':' && !Word[2];
}

// Letters and a colon, as a mistyped drive letter ("EE:") looks.
bool LooksLikeDrive(const char* Word) {
  size_t n = 0;
  while (std::isalpha(static_cast<unsigned char>(Word[n]))) ++n;
  return n > 1 && Word[n] == ':' && !Word[n + 1];
}

// The bit of a switch character; -1 for one that names no switch.
int SwitchBit(char C) {
  const unsigned char c = static_cast<unsigned char>(C);
  if (std::isalpha(c)) return std::toupper(c) - 'A';
  if (std::isdigit(c)) return kDigitSwitchBase + (c - '0');
  return -1;
}

}  // namespace

bool ConParseSwitches(int Count, char** Words, ULONGLONG Allowed, ULONGLONG* Switches, const char** Positional,
                      int Room, int* PositionalCount, char* Letter) {
  *Switches = 0;
  *PositionalCount = 0;
  *Letter = '\0';
  for (int i = 1; i < Count; ++i) {
    const char* word = Words[i];
    if (IsSwitch(word)) {
      const int bit = SwitchBit(word[1]);
      if (bit < 0 || !(Allowed & (1ULL << bit))) {
        // A switch the command does not know would otherwise be taken for a name or a label.
        ConPrint("ERROR: invalid switch \"%s\" for %s\n", word, Words[0]);
        return false;
      }
      *Switches |= 1ULL << bit;
    } else if (IsDriveLetter(word)) {
      *Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));

    } else if (*PositionalCount < Room) {
      Positional[(*PositionalCount)++] = word;
    } else if (LooksLikeDrive(word)) {
      // A command with no room for it meant a drive: say what is wrong with it.
      ConPrint("ERROR: \"%s\" is not a drive letter (one letter and a colon, as E:)\n", word);
      return false;
    } else {
      ConPrint("ERROR: too many arguments for %s\n", Words[0]);
      return false;
    }
  }
  return true;
}

}  // namespace console
