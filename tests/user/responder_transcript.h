// The scripted responder's transcript of this program so far, for tests of modal points.
#pragma once
#include <windows.h>

#include <string>

namespace test {

inline std::string ResponderTranscript() {
  std::string text(GuiResponderTranscript(nullptr, 0), '\0');
  GuiResponderTranscript(text.data(), static_cast<DWORD>(text.size()));
  text.resize(text.size() - 1);
  return text;
}

}  // namespace test
