/*
 * Turns a connected Unix socket into the identity its requests are served under. CallerOfSocket
 * reads the peer's credentials and groups from the kernel into a CallerAccount, then derives
 * process, administrator flag and name of the IO_CALLER from the same credentials. MachineOwner
 * supplies the owner it compares with, and OfHost builds an account from the host process itself.
 */
#include "server/caller_identity.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr ULONG kInteractiveSession = 1;
// More supplementary groups than a peer may have is refused rather than cut short.
constexpr size_t kMaxPeerGroups = 65536;

// The peer's supplementary groups as they were when it connected.
bool PeerGroups(int Fd, std::vector<gid_t>* Groups) {
  // With 100 groups the 64 entries fall short: the call fails with ERANGE and leaves the needed
  // byte count, 400, in length, so the list grows to 100 and the next round fits.
  Groups->assign(64, 0);
  for (;;) {
    socklen_t length = static_cast<socklen_t>(Groups->size() * sizeof(gid_t));
    if (getsockopt(Fd, SOL_SOCKET, SO_PEERGROUPS, Groups->data(), &length) == 0) {
      Groups->resize(length / sizeof(gid_t));
      return true;
    }
    // Going round again needs a larger size than the last, so the loop ends.
    if (errno != ERANGE || length / sizeof(gid_t) <= Groups->size() || length / sizeof(gid_t) > kMaxPeerGroups)
      return false;
    Groups->assign(length / sizeof(gid_t), 0);
  }
}

}  // namespace

std::string AccountName(uid_t Uid) {
  std::vector<char> buffer(4096);
  passwd entry;
  passwd* found = nullptr;
  // The name lies in buffer, so it is copied into the returned string before buffer goes.
  if (getpwuid_r(Uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return "user" + std::to_string(Uid);
}

uid_t MachineOwner(const std::string& MachineFolder) {
  struct stat st = {};
  return stat(MachineFolder.c_str(), &st) == 0 ? st.st_uid : 0;
}

CallerAccount CallerAccount::OfHost() {
  CallerAccount a;
  a.Uid = geteuid();
  a.Gid = getegid();
  int n = getgroups(0, nullptr);
  if (n > 0) {
    a.Groups.resize(static_cast<size_t>(n));
    n = getgroups(n, a.Groups.data());
    a.Groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  return a;
}

bool CallerOfSocket(int Fd, uid_t Owner, IO_CALLER* Caller, CallerAccount* Account) {
  ucred peer = {};
  socklen_t length = sizeof(peer);
  if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) return false;
  if (!PeerGroups(Fd, &Account->Groups)) return false;
  Account->Uid = peer.uid;
  Account->Gid = peer.gid;
  // Clearing first leaves System unset and ends a name cut by strncpy with a zero.
  std::memset(Caller, 0, sizeof(*Caller));
  Caller->ProcessId = static_cast<ULONG>(peer.pid);
  Caller->SessionId = kInteractiveSession;
  Caller->Administrator = peer.uid == 0 || peer.uid == Owner;
  const std::string name = peer.uid == 0 ? "Administrator" : AccountName(peer.uid);
  std::strncpy(Caller->UserName, name.c_str(), sizeof(Caller->UserName) - 1);
  return true;
}
