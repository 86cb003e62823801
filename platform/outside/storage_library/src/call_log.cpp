/*
 * Keeps a text log in memory, one line per recorded call, guarded by a single mutex. Recorded
 * hands its Result back, so a function can log and return in one statement; the exported functions
 * copy the text out or empty it.
 */
#include "call_log.h"

#include <cstring>
#include <mutex>

#include "outside/kq_storage.h"

namespace kq {
namespace {

std::mutex gLock;
std::string gCalls;  // guarded by gLock

}  // namespace

int Recorded(const char* Name, const std::string& Arguments, int Result) {
  std::lock_guard<std::mutex> g(gLock);
  gCalls += std::string(Name) + (Arguments.empty() ? "" : " " + Arguments) + " -> " + std::to_string(Result) + "\n";
  return Result;
}

}  // namespace kq

KQAPI uint32_t KQ_StandIn_Calls(char* Buffer, uint32_t Size) {
  std::lock_guard<std::mutex> g(kq::gLock);
  if (Buffer && Size) {
    // A Size of 8 copies at most 7 characters, which leaves room for the terminator.
    const size_t n = std::min<size_t>(kq::gCalls.size(), Size - 1);
    std::memcpy(Buffer, kq::gCalls.data(), n);
    Buffer[n] = '\0';
  }
  return static_cast<uint32_t>(kq::gCalls.size());
}

KQAPI void KQ_StandIn_ClearCalls() {
  std::lock_guard<std::mutex> g(kq::gLock);
  kq::gCalls.clear();
}
