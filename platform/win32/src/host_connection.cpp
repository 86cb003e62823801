#include "host_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "process_globals.h"
#include "program_paths.h"
#include "win32/error_codes.h"

extern char** environ;

namespace win32 {
namespace {

// Long enough for a host to boot a machine under emulation.
constexpr auto kStartWait = std::chrono::seconds(60);
constexpr auto kRetry = std::chrono::milliseconds(50);
constexpr uint32_t kNoLimit = 0xFFFFFFFF;

std::string HostProgram() {
  const char* env = std::getenv("ZEV_HOST");
  if (env && *env) return env;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "machine_host").string();
}

// Starts a host of its own session, so that it outlives this program; its output goes to the
// machine's host.log. Its process, and where its output starts in the log, in *Pid and *LogStart.
bool StartHost(const std::string& Folder, pid_t* Pid, off_t* LogStart) {
  std::error_code ec;
  std::filesystem::create_directories(Folder, ec);
  const std::string program = HostProgram(), log = Folder + "/host.log";
  struct stat st;
  *LogStart = stat(log.c_str(), &st) == 0 ? st.st_size : 0;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string machineArg = Folder;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--machine"), machineArg.data(),
                  const_cast<char*>("--serve"), nullptr};
  int r = posix_spawn(Pid, program.c_str(), &files, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (r != 0) std::fprintf(stderr, "win32: cannot start the machine host %s: %s\n", program.c_str(), std::strerror(r));
  return r == 0;
}

// Whether some host holds the machine's lock (one that lost the race to start has gone, the
// winner is still booting).
bool SomeHostHoldsTheMachine(const std::string& Folder) {
  int fd = open((Folder + "/host.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// Tells why the host this program started has gone: what it wrote to host.log since it started.
void ReportHostFailure(const std::string& Folder, off_t LogStart, int Status) {
  std::fprintf(stderr, "win32: the machine host for %s could not start (%s %d); it said:\n", Folder.c_str(),
               WIFEXITED(Status) ? "exit code" : "signal", WIFEXITED(Status) ? WEXITSTATUS(Status) : WTERMSIG(Status));
  FILE* log = std::fopen((Folder + "/host.log").c_str(), "r");
  if (!log) return;
  if (fseeko(log, LogStart, SEEK_SET) == 0) {
    char line[512];
    while (std::fgets(line, sizeof line, log)) std::fprintf(stderr, "  %s", line);
  }
  std::fclose(log);
}

// Starts a host and waits for it, or for the host that won the machine's lock from it, to
// serve. -1 with *Retry when the host went without serving, which a host going idle as this
// one started also causes: starting another may then succeed. On the last try, says why.
int StartAndConnect(const std::string& Folder, const std::string& Path, bool LastTry, bool* Retry) {
  *Retry = false;
  pid_t host = 0;
  off_t logStart = 0;
  if (!StartHost(Folder, &host, &logStart)) return -1;
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  bool hostGone = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRetry);
    int fd = hostlink::ConnectToHost(Path);
    if (fd >= 0) return fd;
    if (!hostGone && waitpid(host, &status, WNOHANG) == host) hostGone = true;
    // Gone, with another host holding the machine: that one is booting, wait for it.
    if (!hostGone || SomeHostHoldsTheMachine(Folder)) continue;
    fd = hostlink::ConnectToHost(Path);
    if (fd >= 0) return fd;
    *Retry = true;
    if (LastTry) ReportHostFailure(Folder, logStart, status);
    return -1;
  }
  std::fprintf(stderr, "win32: no machine host served %s within %lld s (see %s/host.log)\n", Folder.c_str(),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStartWait).count()),
               Folder.c_str());
  return -1;
}

int ConnectOrStart() {
  const std::string folder = MachineFolder(), path = hostlink::ProgramSocketPath(folder);
  if (path.empty()) return -1;
  int fd = hostlink::ConnectToHost(path);
  if (fd >= 0) return fd;
  bool retry = false;
  fd = StartAndConnect(folder, path, false, &retry);
  if (fd < 0 && retry) fd = StartAndConnect(folder, path, true, &retry);
  return fd;
}

}  // namespace

HostConnection* HostConnection::Greeted(int Fd) {
  if (Fd < 0) return nullptr;
  AllowHostToReachMemory(Fd);
  auto* c = new HostConnection(Fd);
  std::vector<uint8_t> reply;
  if (!c->Call(hostlink::Request::Hello, {}, &reply) || reply.size() < sizeof(hostlink::HelloReply)) {
    delete c;
    return nullptr;
  }
  std::memcpy(&c->Hello_, reply.data(), sizeof c->Hello_);
  return c;
}

bool HostConnection::Identity(hostlink::HelloReply* Out) {
  HostConnection* c = Get();
  if (!c) return false;
  *Out = c->Hello_;
  return true;
}

HostConnection* HostConnection::Get() {
  static HostConnection* connection = Greeted(ConnectOrStart());
  if (!connection) SetLastError(ERROR_DEV_NOT_EXIST);
  return connection;
}

HostConnection* HostConnection::Borrow() {
  // The first connection starts the host when none serves the machine.
  if (!Get()) return nullptr;
  SpareConnections& spare = Spares();
  {
    std::lock_guard<std::mutex> g(spare.Lock);
    if (!spare.Idle.empty()) {
      HostConnection* c = spare.Idle.back();
      spare.Idle.pop_back();
      return c;
    }
  }
  HostConnection* c = Greeted(hostlink::ConnectToHost(hostlink::ProgramSocketPath(MachineFolder())));
  if (!c) SetLastError(ERROR_DEV_NOT_EXIST);
  return c;
}

HostConnection::~HostConnection() { close(Fd_); }

void HostConnection::Cut() { shutdown(Fd_, SHUT_RDWR); }

void HostConnection::StopSending() { shutdown(Fd_, SHUT_WR); }

bool HostConnection::AwaitHostEnd(uint32_t LimitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {Fd_, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // Nothing more is owed on it: whatever still comes is dropped until the end.
    char drop[256];
    const ssize_t got = recv(Fd_, drop, sizeof drop, 0);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

bool HostConnection::HostEnded() const {
  pollfd p = {Fd_, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

void HostConnection::GiveBack(HostConnection* Connection, bool Served) {
  // One whose call failed is out of step with the host, or the host has gone.
  if (!Served) {
    delete Connection;
    return;
  }
  SpareConnections& spare = Spares();
  std::lock_guard<std::mutex> g(spare.Lock);
  spare.Idle.push_back(Connection);
}

bool HostConnection::Call(hostlink::Request R, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply) {
  return Call(R, Payload, Reply, kNoLimit);
}

bool HostConnection::Call(hostlink::Request R, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply,
                          uint32_t LimitMs) {
  std::lock_guard<std::mutex> g(Lock_);
  hostlink::Request got;
  std::string error;
  if (!hostlink::SendMessage(Fd_, R, Payload)) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  if (LimitMs != kNoLimit) {
    pollfd p = {Fd_, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, static_cast<int>(std::min<uint32_t>(LimitMs, INT32_MAX)))) < 0 && errno == EINTR) {
    }
    if (r == 0) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
  if (!hostlink::ReceiveMessage(Fd_, &got, Reply, &error) || got != R) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return true;
}

bool HostConnection::Call(hostlink::Request R, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply,
                          int* Passed) {
  *Passed = -1;
  std::lock_guard<std::mutex> g(Lock_);
  hostlink::Request got;
  std::string error;
  if (!hostlink::SendMessage(Fd_, R, Payload) || !hostlink::ReceiveMessage(Fd_, &got, Reply, &error, Passed) ||
      got != R) {
    if (*Passed >= 0) close(*Passed);
    *Passed = -1;
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return true;
}

bool HostConnection::Call(hostlink::Request R, const std::vector<uint8_t>& Head, const void* Data, uint32_t Length,
                          const std::function<void(const uint8_t* Reply, size_t Size)>& Take) {
  std::lock_guard<std::mutex> g(Lock_);
  hostlink::Request got;
  std::string error;
  if (!hostlink::SendMessage(Fd_, R, Head, Data, Data ? Length : 0) ||
      !hostlink::ReceiveMessage(Fd_, &got, &Incoming_, &error) || got != R) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  Take(Incoming_.Data(), Incoming_.Size());
  return true;
}

}  // namespace win32
