// ZEV.exe run as a user runs it from a shell: a process of its own on the test machine (the
// environment's ZEV_MACHINE), its output captured, its input given, bounded in time.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace test {

constexpr std::chrono::seconds kZevLimit{60};

struct ZevRun {
  int ExitCode = -1;  // -1: did not end in time (then killed) or could not start
  std::string Output;
};

// A running ZEV.exe whose input stays open until Finish.
class ZevProcess {
 public:
  explicit ZevProcess(const std::vector<std::string>& Arguments) {
    // A program that ends before reading its input must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    std::vector<std::string> args = Arguments;
    args.insert(args.begin(), ZEV_PROGRAM_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Pid = fork();
    if (Pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execv(ZEV_PROGRAM_PATH, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    Input = in[1];
    OutputFd = out[0];
  }
  ~ZevProcess() {
    if (Input >= 0) close(Input);
    if (OutputFd >= 0) close(OutputFd);
    if (Pid > 0 && !Ended) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  void Write(const std::string& Text) {
    if (Input >= 0 && write(Input, Text.data(), Text.size()) != ssize_t(Text.size())) CloseInput();
  }
  void CloseInput() {
    if (Input >= 0) close(Input);
    Input = -1;
  }
  void Interrupt() { kill(Pid, SIGINT); }
  // Reads the output until it holds Text or the limit passes.
  bool ReadUntil(const std::string& Text, std::chrono::milliseconds Limit = kZevLimit) {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (Run.Output.find(Text) == std::string::npos)
      if (!ReadSome(deadline)) return false;
    return true;
  }
  // Closes the input, reads the rest and waits for the end, killing a program that overstays.
  ZevRun Finish() {
    CloseInput();
    const auto deadline = std::chrono::steady_clock::now() + kZevLimit;
    while (ReadSome(deadline)) {
    }
    int status = 0;
    while (Pid > 0 && !Ended) {
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Ended = true;
        Run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      } else if (std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        usleep(10000);
      }
    }
    return Run;
  }

 private:
  // False at the end of the output or the deadline.
  bool ReadSome(std::chrono::steady_clock::time_point Deadline) {
    if (OutputFd < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {OutputFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(OutputFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    Run.Output.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t Pid = -1;
  int Input = -1, OutputFd = -1;
  bool Ended = false;
  ZevRun Run;
};

inline ZevRun RunZev(const std::vector<std::string>& Arguments, const std::string& Input = "") {
  ZevProcess zev(Arguments);
  zev.Write(Input);
  return zev.Finish();
}

}  // namespace test
