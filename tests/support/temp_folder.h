// A temporary folder for a test, removed with the object.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace testtools {

struct TempFolder {
  std::string Path;
  TempFolder() {
    char pattern[] = "/tmp/zevtestXXXXXX";
    Path = mkdtemp(pattern) ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace testtools
