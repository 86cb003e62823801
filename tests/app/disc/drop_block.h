// A drop block (HDROP) naming the given paths, as the shell hands one over.
#pragma once
#include <shell32/drop_files.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace test {

// 8-bit names, or UTF-16 ones (widened as Latin-1) with Wide.
inline HDROP MakeDrop(const std::vector<std::string>& Names, bool Wide = false) {
  std::string names;
  for (const std::string& name : Names) names += name + '\0';
  names += '\0';
  const size_t unit = Wide ? sizeof(WCHAR) : 1;
  HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * unit);
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  DROPFILES header = {};
  header.pFiles = sizeof header;
  header.fWide = Wide;
  std::memcpy(bytes, &header, sizeof header);
  for (size_t i = 0; i < names.size(); ++i) {
    const WCHAR c = static_cast<unsigned char>(names[i]);
    std::memcpy(bytes + sizeof header + i * unit, &c, unit);
  }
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
