// An X server for a test alone (Xvfb on a free display number it tells through a pipe), and the
// X tools run on its display, each bounded in time. Tests skip, saying so, where the tools are
// missing (scripts/setup.sh installs them).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "child_process.h"

namespace test {

constexpr std::chrono::seconds kXServerLimit{30}, kXToolLimit{30};
constexpr int kXScreenWidth = 1280, kXScreenHeight = 1024;

inline std::string OnPath(const std::string& Name) {
  std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string folder; std::getline(path, folder, ':');)
    if (!folder.empty() && access((folder + "/" + Name).c_str(), X_OK) == 0) return folder + "/" + Name;
  return "";
}

class XServer {
 public:
  XServer() {
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) return;
    const std::string screen = std::to_string(kXScreenWidth) + "x" + std::to_string(kXScreenHeight) + "x24";
    Server = std::make_unique<ChildProcess>(
        OnPath("Xvfb"),
        std::vector<std::string>{"-displayfd", std::to_string(told[1]), "-screen", "0", screen, "-nolisten", "tcp"},
        std::vector<std::pair<std::string, std::string>>{}, told[1]);
    close(told[1]);
    std::string number;
    pollfd p = {told[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, std::chrono::milliseconds(kXServerLimit).count()) > 0 && read(told[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(told[0]);
    if (!number.empty()) Name = ":" + number;
  }
  ~XServer() {
    if (Server) Server->Stop();
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& Display() const { return Name; }

 private:
  std::unique_ptr<ChildProcess> Server;
  std::string Name;
};

// A tool run on the display, bounded in time; true when it ended well.
inline bool RunOnDisplay(const std::string& Display, const std::string& Command) {
  const std::string line = "DISPLAY=" + Display + " timeout " + std::to_string(kXToolLimit.count()) + " " + Command;
  return std::system(line.c_str()) == 0;
}

}  // namespace test
