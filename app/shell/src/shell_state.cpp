/*
 * Holds the process's single ShellState, created on first use, and small helpers for resource
 * texts, the API session and drive letters.
 */
#include "shell_state.h"

#include <disc/api_session.h>
#include <mfc/mfc.h>

#include "tovshell_app.h"

namespace tovshell {

ShellState& State() {
  static ShellState state;
  return state;
}

std::string LoadText(unsigned Id) {
  char text[1024] = "";
  const int length = LoadStringA(AfxGetResourceHandle(), Id, text, sizeof text);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

bool EnsureApiSession() {
  // A failed start leaves the flag false, so the next call tries again.
  if (!State().SessionStarted) State().SessionStarted = disc::InitApiSession(nullptr, &App().m_VolumeHandles, false);
  return State().SessionStarted;
}

int DriveIndexOf(const char* Path) {
  // Clearing bit 0x20 folds lower case to upper: 'd' (0x64) becomes 'D' (0x44), index 3.
  const char letter = Path ? static_cast<char>(Path[0] & ~0x20) : 0;
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

}  // namespace tovshell
