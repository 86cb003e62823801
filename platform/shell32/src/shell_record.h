// The shell's record of what it was asked to show or open but has no window for yet (change
// notifications, documents, links and folders opened): lines appended to "Shell.log" in the
// machine's Windows folder, where tests and the stand-in shell read them.
#pragma once
#include <string>

namespace shell {

void Record(const std::string& Line);

}  // namespace shell
