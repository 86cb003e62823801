// A stand-in's record of the calls made to it, for tests: one line per call with its arguments
// and result ("KQ_OpenStorageDevice 1 E: -> 0").
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

namespace outside {

class CallLog {
 public:
  // Records the call and returns Result.
  int Recorded(const char* Name, const std::string& Arguments, int Result);
  // The text into Buffer (terminated, cut to Size); the length of the whole text.
  uint32_t Copy(char* Buffer, uint32_t Size);
  void Clear();

 private:
  std::mutex Lock_;
  std::string Calls_;  // guarded by Lock_
};

}  // namespace outside
