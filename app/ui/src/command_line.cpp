// The application's command line: /L[level] turns the log on, /D[index] selects a drive at start.
#include <cctype>
#include <cstdlib>

#include "ui/start_state.h"

namespace ui {

void ParseSwitches(const std::string& Line, CommandLineSwitches* Switches) {
  std::string upper = Line;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t at = upper.find_first_of("/-");
  while (at != std::string::npos) {
    const size_t next = upper.find_first_of("/-", at + 1);
    // A switch's text runs to the next switch; blanks belong to it.
    const std::string text = upper.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (!text.empty() && text[0] == 'L') {
      Switches->LoggingOn = true;
      Switches->LogLevel = kMaxLogLevel;
      if (text.size() > 1) {
        const int level = std::atoi(text.c_str() + 1);
        Switches->LogLevel = level < 1 || level > kMaxLogLevel ? kMaxLogLevel : level;
      }
    } else if (!text.empty() && text[0] == 'D') {
      Switches->SelectDrive = true;
      Switches->SelectDriveIndex = 0;
      if (text.size() > 1) Switches->SelectDriveIndex = static_cast<unsigned>(std::atoi(text.c_str() + 1));
      if (Switches->SelectDriveIndex > kLastDriveIndex) {
        Switches->SelectDrive = false;
        Switches->SelectDriveIndex = 0;
      }
    }
    at = next;
  }
}

}  // namespace ui
