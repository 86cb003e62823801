// A program the test starts as a process of its own (an X server, a test program): extra
// environment, lines written to its standard input, its standard output read with a bound, and
// its end awaited with a bound (killed by its pid when it overstays). The process is killed when
// the object goes.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace test {

class ChildProcess {
 public:
  static constexpr std::chrono::seconds kStopLimit{10};

  // KeepFd (not -1) stays open in the child under its own number.
  ChildProcess(const std::string& Path, std::vector<std::string> Arguments,
               const std::vector<std::pair<std::string, std::string>>& Environment = {}, int KeepFd = -1) {
    // A program that ends before reading its input must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    Arguments.insert(Arguments.begin(), Path);
    std::vector<char*> argv;
    for (std::string& a : Arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    Pid = fork();
    if (Pid == 0) {
      for (const auto& [name, value] : Environment) setenv(name.c_str(), value.c_str(), 1);
      if (KeepFd >= 0) fcntl(KeepFd, F_SETFD, 0);
      dup2(in[0], 0);
      dup2(out[1], 1);
      execv(Path.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    OutputFd = out[0];
    InputFd = in[1];
  }
  ~ChildProcess() {
    CloseInput();
    if (OutputFd >= 0) close(OutputFd);
    if (Running()) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return Pid > 0; }
  void Write(const std::string& Text) {
    if (InputFd >= 0 && write(InputFd, Text.data(), Text.size()) != ssize_t(Text.size())) CloseInput();
  }
  void CloseInput() {
    if (InputFd >= 0) close(InputFd);
    InputFd = -1;
  }
  const std::string& Output() const { return Text; }
  // Reads the output until it holds Wanted (at From or after); false when the limit passed or the
  // output ended first.
  bool ReadUntil(const std::string& Wanted, std::chrono::milliseconds Limit, size_t From = 0) {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (Text.find(Wanted, From) == std::string::npos)
      if (!ReadSome(deadline)) return false;
    return true;
  }
  // Reads the output until it ends (the process closed it) or the limit passes.
  void ReadToEnd(std::chrono::milliseconds Limit) {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (ReadSome(deadline)) {
    }
  }
  // The exit code once it ended within Limit; -1 when it did not (then it is killed) or was killed.
  int WaitForEnd(std::chrono::milliseconds Limit) {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    int status = 0;
    while (Running()) {
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Ended = true;
        return -1;
      }
      usleep(10000);
    }
    return -1;
  }
  // Signals the process by its pid without waiting for it.
  void Signal(int Number) {
    if (Running()) kill(Pid, Number);
  }
  // Signals the process by its pid and waits for it; one that stays past kStopLimit is killed.
  void Stop(int Signal = SIGTERM) {
    if (!Running()) return;
    kill(Pid, Signal);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    while (waitpid(Pid, nullptr, WNOHANG) != Pid) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        break;
      }
      usleep(10000);
    }
    Ended = true;
  }

 private:
  bool Running() const { return Pid > 0 && !Ended; }
  // Reads what came; false at the end of the output or the deadline.
  bool ReadSome(std::chrono::steady_clock::time_point Deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || OutputFd < 0) return false;
    pollfd p = {OutputFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(OutputFd, buffer, sizeof buffer);
    if (n <= 0) {
      close(OutputFd);
      OutputFd = -1;
      return false;
    }
    Text.append(buffer, static_cast<size_t>(n));
    return true;
  }
  pid_t Pid = -1;
  bool Ended = false;
  int OutputFd = -1, InputFd = -1;
  std::string Text;
};

}  // namespace test
