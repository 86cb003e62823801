#include "server/host_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <hostlink/channel.h>
#include <nt/clock.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "boot/stop_signals.h"
#include "server/caller_identity.h"
#include "server/host_session.h"

namespace {


uint64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

HostServer::~HostServer() {
  Named_.Cut();
  Windows_.Cut();
  {
    std::lock_guard<std::mutex> g(Lock_);
    for (auto& s : Sessions_) s->Cut();
  }
  Sessions_.clear();  // each joins its thread and closes its handles
  if (ListenFd_ >= 0) {
    close(ListenFd_);
    unlink(SocketPath_.c_str());
  }
  for (int fd : StopPipe_)
    if (fd >= 0) close(fd);
}

bool HostServer::Listen(const HostOptions& Options, storage::MachineHardware* Hardware,
                        storage::HardwareDescription* Description, std::string* Error) {
  Options_ = Options;
  Hardware_ = Hardware;
  Description_ = Description;
  SocketPath_ = hostlink::SocketPath(Options.MachineFolder, Options.SocketName.c_str());
  if (SocketPath_.empty()) {
    *Error = "the machine folder's path is too long for its socket";
    return false;
  }
  // The caller holds the machine's lock: a socket file left behind belongs to a host that has gone.
  unlink(SocketPath_.c_str());
  ListenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, SocketPath_.c_str(), sizeof(a.sun_path) - 1);
  if (ListenFd_ < 0 || bind(ListenFd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(ListenFd_, 16) != 0) {
    *Error = "cannot listen on " + SocketPath_ + ": " + std::strerror(errno);
    return false;
  }
  // Every account of the host system may connect; who it is decides what it may do.
  chmod(SocketPath_.c_str(), 0666);
  if (pipe2(StopPipe_, O_CLOEXEC) != 0) {
    *Error = "cannot make the stop pipe";
    return false;
  }
  return true;
}

void HostServer::Stop() {
  Stopping_ = true;
  char c = 's';
  (void)!write(StopPipe_[1], &c, 1);
}

void HostServer::ReapEnded() {
  std::vector<std::unique_ptr<HostSession>> ended;
  {
    std::lock_guard<std::mutex> g(Lock_);
    for (auto it = Sessions_.begin(); it != Sessions_.end();) {
      if ((*it)->Ended()) {
        ended.push_back(std::move(*it));
        it = Sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  ended.clear();  // outside the lock: joining may take a moment
}

void HostServer::Accept() {
  int fd = accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  IO_CALLER caller;
  CallerAccount account;
  bool full;
  {
    std::lock_guard<std::mutex> g(Lock_);
    full = Sessions_.size() >= hostlink::kMaxPrograms;
  }
  if (full || !CallerOfSocket(fd, MachineOwner(Options_.MachineFolder), &caller, &account)) {
    close(fd);
    return;
  }
  auto session = std::make_unique<HostSession>(this, fd, caller, account);
  session->Start();
  std::lock_guard<std::mutex> g(Lock_);
  Sessions_.push_back(std::move(session));
}

void HostServer::Run() {
  // The kernel's volume events reach the programs' windows while the host serves them.
  SetVolumeEventBroadcasts(&Broadcasts_);
  RunServing();
  SetVolumeEventBroadcasts(nullptr);
}

void HostServer::RunServing() {
  uint64_t idleSince = NowMs();
  while (!Stopping_ && !StopSignalled()) {
    pollfd p[3] = {{ListenFd_, POLLIN, 0}, {StopPipe_[0], POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    int n = poll(p, 3, 100);
    if (n < 0 && errno != EINTR) break;
    if (p[1].revents || p[2].revents) break;
    if (p[0].revents & POLLIN) Accept();
    ReapEnded();
    bool anyone;
    {
      std::lock_guard<std::mutex> g(Lock_);
      anyone = !Sessions_.empty();
    }
    if (anyone) idleSince = NowMs();
    else if (NowMs() - idleSince >= Options_.IdleMs) break;
  }
  // Waits for named objects and for other programs' answers end with the host.
  Named_.Cut();
  Windows_.Cut();
  std::lock_guard<std::mutex> g(Lock_);
  for (auto& s : Sessions_) s->Cut();
}
