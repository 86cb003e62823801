// The storage library's record of the calls made to it, for tests: one line per call with its
// arguments and result.
#pragma once
#include <string>

namespace kq {
// Records "Name Arguments -> Result" and returns Result.
int Recorded(const char* Name, const std::string& Arguments, int Result);
}  // namespace kq
