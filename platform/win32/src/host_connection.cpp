#include "host_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "win32/error_codes.h"

extern char** environ;

namespace win32 {
namespace {

// Long enough for a host to boot a machine under emulation.
constexpr auto kStartWait = std::chrono::seconds(60);
constexpr auto kRetry = std::chrono::milliseconds(50);

std::string MachineFolder() {
  const char* env = std::getenv("ZEV_MACHINE");
  std::error_code ec;
  return std::filesystem::absolute(env && *env ? env : "machine", ec).lexically_normal().string();
}

std::string HostProgram() {
  const char* env = std::getenv("ZEV_HOST");
  if (env && *env) return env;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "machine_host").string();
}

// Starts a host of its own session, so that it outlives this program; its output goes to the
// machine's host.log.
bool StartHost(const std::string& Folder) {
  std::error_code ec;
  std::filesystem::create_directories(Folder, ec);
  const std::string program = HostProgram(), log = Folder + "/host.log";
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
  pid_t pid;
  int r = posix_spawn(&pid, program.c_str(), &files, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return r == 0;
}

int ConnectOrStart() {
  const std::string folder = MachineFolder(), path = hostlink::SocketPath(folder);
  if (path.empty()) return -1;
  int fd = hostlink::ConnectToHost(path);
  if (fd >= 0) return fd;
  if (!StartHost(folder)) return -1;
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRetry);
    fd = hostlink::ConnectToHost(path);
    if (fd >= 0) return fd;
  }
  return -1;
}

}  // namespace

HostConnection* HostConnection::Get() {
  static HostConnection* connection = [] () -> HostConnection* {
    int fd = ConnectOrStart();
    if (fd < 0) return nullptr;
    AllowHostToReachMemory(fd);
    auto* c = new HostConnection(fd);
    std::vector<uint8_t> reply;
    if (!c->Call(hostlink::Request::Hello, {}, &reply) || reply.size() < sizeof(hostlink::HelloReply)) {
      close(fd);
      delete c;
      return nullptr;
    }
    return c;
  }();
  if (!connection) SetLastError(ERROR_DEV_NOT_EXIST);
  return connection;
}

bool HostConnection::Call(hostlink::Request R, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply) {
  std::lock_guard<std::mutex> g(Lock_);
  hostlink::Request got;
  std::string error;
  if (!hostlink::SendMessage(Fd_, R, Payload) || !hostlink::ReceiveMessage(Fd_, &got, Reply, &error) || got != R) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return true;
}

}  // namespace win32
