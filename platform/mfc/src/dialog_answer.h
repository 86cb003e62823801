// A dialog's answer from the scripted responder: the button it clicks and the values it puts
// into controls first ("ok 1004=1 1035=\"Disc 1\"").
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace mfc {

struct DialogAnswer {
  int Command = 0;  // the button's command id
  std::vector<std::pair<int, std::string>> Values;  // control id, value; in the answer's order
};

// False for text that is no answer (an unknown button, a value without its id, an open quote).
bool ParseDialogAnswer(const std::string& Text, DialogAnswer* Out);

}  // namespace mfc
