#include "caller_identity.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr ULONG kInteractiveSession = 1;

std::string AccountName(uid_t Uid) {
  std::vector<char> buffer(4096);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(Uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return "user" + std::to_string(Uid);
}

}  // namespace

bool CallerOfSocket(int Fd, IO_CALLER* Caller) {
  ucred peer = {};
  socklen_t length = sizeof(peer);
  if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) return false;
  std::memset(Caller, 0, sizeof(*Caller));
  Caller->ProcessId = static_cast<ULONG>(peer.pid);
  Caller->SessionId = kInteractiveSession;
  Caller->Administrator = peer.uid == 0;
  const std::string name = peer.uid == 0 ? "Administrator" : AccountName(peer.uid);
  std::strncpy(Caller->UserName, name.c_str(), sizeof(Caller->UserName) - 1);
  return true;
}
