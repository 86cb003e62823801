// ZEVDiagSetup: installs or removes (-U) the diagnostics tool and drivers.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diag_setup.h"

int main(int argc, char** argv, char** envp) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::string out;
  bool wait = false;
  const int result = RunDiagSetup(arguments, envp, &out, &wait);
  std::fputs(out.c_str(), stdout);
  if (wait) {
    std::fputs("\nPress any key to continue...", stdout);
    std::fflush(stdout);
    std::getchar();
  }
  return result;
}
