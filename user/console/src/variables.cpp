// The variables: one block of "NAME=value" entries, each ended by a zero, the block ended by an
// empty entry, as commands and scripts share them.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console_state.h"

namespace console {
namespace {

// Room kept free behind the entries: the block's own end and a margin.
constexpr size_t kBlockSpare = 3;

std::string UpperKey(const char* Name) {
  std::string key;
  for (const char* c = Name; *c; ++c) key += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  return key + "=";
}

// The bytes the entries take, without the ending empty entry.
size_t UsedBytes(const char* Block) {
  size_t at = 0;
  while (at < kVariableBlockSize && Block[at]) at += std::strlen(Block + at) + 1;
  return at;
}

// The entry whose name is Key ("NAME="), or null.
char* FindEntry(char* Block, const std::string& Key) {
  for (size_t at = 0; at < kVariableBlockSize && Block[at]; at += std::strlen(Block + at) + 1)
    if (strncasecmp(Block + at, Key.c_str(), Key.size()) == 0) return Block + at;
  return nullptr;
}

}  // namespace

void ConSetVar(const char* Name, const char* Value) {
  char* block = State().Variables;
  const std::string key = UpperKey(Name);
  if (char* entry = FindEntry(block, key)) {
    const size_t length = std::strlen(entry) + 1;
    const size_t used = UsedBytes(block);
    std::memmove(entry, entry + length, used - (entry - block) - length);
    std::memset(block + used - length, 0, length);
  }
  if (!Value || !*Value) return;
  const size_t used = UsedBytes(block);
  const size_t entry = key.size() + std::strlen(Value) + 1;
  if (used + entry + kBlockSpare > kVariableBlockSize) {
    ConPrint("insufficient environment space\n");
    return;
  }
  std::memcpy(block + used, key.c_str(), key.size());
  std::strcpy(block + used + key.size(), Value);
  block[used + entry] = '\0';
}

void ConSetVarInt(const char* Name, long Number) { ConSetVar(Name, std::to_string(Number).c_str()); }

const char* ConGetVar(const char* Name) {
  const std::string key = UpperKey(Name);
  const char* entry = FindEntry(State().Variables, key);
  return entry ? entry + key.size() : "";
}

long ConGetVarInt(const char* Name) { return std::strtol(ConGetVar(Name), nullptr, 10); }

void ConSetErrorLevel(long Level) { ConSetVarInt("ERRORLEVEL", Level); }

void ConPrintVars() {
  const char* block = State().Variables;
  for (size_t at = 0; at < kVariableBlockSize && block[at]; at += std::strlen(block + at) + 1)
    ConPrint("%s\n", block + at);
}

void ConClearVars() { std::memset(State().Variables, 0, kVariableBlockSize); }

}  // namespace console
