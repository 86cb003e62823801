// The message a close-session or eject job shows when the storage sequence fails.
#pragma once
#include <cstdint>
#include <string>

namespace disc {

// The message's text for Code: what failed, with the code, and what the user can do.
std::string JobErrorText(uint32_t Code);
// Shows the message for *Code (null: nothing shown); answers 1.
int ShowJobErrorMessage(const uint32_t* Code);

}  // namespace disc
