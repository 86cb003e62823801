#include "disc/span/long_name.h"

#include <windows.h>

#include <cstring>

namespace disc {

namespace {

bool Exists(const std::string& Path) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(Path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// The first Count characters of Text (all of it when shorter; none when Count is negative).
std::string Head(const std::string& Text, long Count) {
  return Count <= 0 ? std::string() : Text.substr(0, static_cast<size_t>(Count));
}

}  // namespace

std::string MakeUniqueLongName(const LongNameRequest& Request) {
  const std::string name = Request.Name ? Request.Name : "";
  const std::string folder = Request.Folder ? Request.Folder : "";
  const size_t dot = name.find_last_of('.');
  // A name without a dot is all extension: it keeps as much of itself as the limit allows.
  std::string extension = dot == std::string::npos ? name : name.substr(dot);
  std::string base = dot == std::string::npos ? std::string() : name.substr(0, dot);
  if (extension.size() > kLongNameLimit) extension.resize(kLongNameLimit);
  const long limit = static_cast<long>(kLongNameLimit);
  base = Head(base, limit - static_cast<long>(extension.size()));
  if (!base.empty() && base.back() == ' ') base.back() = '~';
  std::string proposed = base + extension;
  // Numbered until free; the count is bounded by what a folder can hold.
  for (int n = 1; Exists(folder + proposed) && n < 100000; ++n) {
    const std::string suffix = "(" + std::to_string(n) + ")";
    // A long extension gives way to the number, so that the name stays within the limit.
    const std::string ending = extension.substr(0, kLongNameLimit - suffix.size());
    proposed = Head(base, limit - static_cast<long>(suffix.size() + ending.size())) + suffix + ending;
  }
  if (Request.Result) std::memcpy(Request.Result, proposed.c_str(), proposed.size() + 1);
  return proposed;
}

}  // namespace disc
