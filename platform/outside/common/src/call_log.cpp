/*
 * Keeps the calls as one growing text under a lock, so that lines from several threads stay whole
 * and a copy never sees half a line.
 */
#include "outside/call_log.h"

#include <algorithm>
#include <cstring>

namespace outside {

int CallLog::Recorded(const char* Name, const std::string& Arguments, int Result) {
  std::lock_guard<std::mutex> g(Lock_);
  Calls_ += std::string(Name) + (Arguments.empty() ? "" : " " + Arguments) + " -> " + std::to_string(Result) + "\n";
  return Result;
}

uint32_t CallLog::Copy(char* Buffer, uint32_t Size) {
  std::lock_guard<std::mutex> g(Lock_);
  if (Buffer && Size) {
    // One byte of Size is kept for the terminator.
    const size_t n = std::min<size_t>(Calls_.size(), Size - 1);
    std::memcpy(Buffer, Calls_.data(), n);
    Buffer[n] = '\0';
  }
  return static_cast<uint32_t>(Calls_.size());
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> g(Lock_);
  Calls_.clear();
}

}  // namespace outside
