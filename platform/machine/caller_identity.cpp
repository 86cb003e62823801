#include "caller_identity.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

uid_t MachineOwner(const std::string& MachineFolder) {
  struct stat st = {};
  return stat(MachineFolder.c_str(), &st) == 0 ? st.st_uid : 0;
}

bool CallerOfSocket(int Fd, uid_t Owner, IO_CALLER* Caller) {
  ucred peer = {};
  socklen_t length = sizeof(peer);
  if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) return false;
  std::memset(Caller, 0, sizeof(*Caller));
  Caller->ProcessId = static_cast<ULONG>(peer.pid);
  Caller->SessionId = kInteractiveSession;
  Caller->Administrator = peer.uid == 0 || peer.uid == Owner;
  const std::string name = peer.uid == 0 ? "Administrator" : AccountName(peer.uid);
  std::strncpy(Caller->UserName, name.c_str(), sizeof(Caller->UserName) - 1);
  return true;
}
