// A drop block (HDROP) naming the given paths, as the shell hands one over.
#pragma once
#include <shell32/drop_files.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace test {

inline HDROP MakeDrop(const std::vector<std::string>& Names) {
  std::string names;
  for (const std::string& name : Names) names += name + '\0';
  names += '\0';
  HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size());
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  DROPFILES header = {};
  header.pFiles = sizeof header;
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(bytes + sizeof header, names.data(), names.size());
  GlobalUnlock(block);
  return static_cast<HDROP>(block);
}

// Frees the block however a test ends.
class Drop {
 public:
  explicit Drop(const std::vector<std::string>& Names) : Handle(MakeDrop(Names)) {}
  ~Drop() { DragFinish(Handle); }
  Drop(const Drop&) = delete;
  Drop& operator=(const Drop&) = delete;
  HDROP Handle;
};

}  // namespace test
