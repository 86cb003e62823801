// Where a file the test machine names on its drive C ("C:\WINDOWS\Temp\x") lies on the host.
#pragma once
#include <filesystem>
#include <string>

#include "machine_environment.h"

namespace testtools {

inline std::filesystem::path HostPath(const std::string& Dos) {
  std::string rest = Dos.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  return std::filesystem::path(test::TestMachine()) / "drive_c" / rest;
}

}  // namespace testtools
