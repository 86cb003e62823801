// Who a connected program is, as the host system vouches for it: the program's own claims play
// no part. The superuser and the account that owns the machine's folder count as administrators
// of the machine (as the account that set up a computer is its administrator: it owns every file
// of the machine anyway); every other account as an ordinary user of the interactive session.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include <ntddk.h>

// The host-system account a program runs as: what decides which of C:'s files it may reach.
struct CallerAccount {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<gid_t> Groups;  // supplementary groups
  // The host's own account (for callers served with the host's rights, such as in-process tests).
  static CallerAccount OfHost();
};

// The host system's name of the account ("user<uid>" when it has none).
std::string AccountName(uid_t Uid);

// The account that owns the machine's folder; the superuser's when the folder cannot be read.
uid_t MachineOwner(const std::string& MachineFolder);

// Fills *Caller and *Account from the peer of a connected Unix socket; false when the system
// cannot say.
bool CallerOfSocket(int Fd, uid_t Owner, IO_CALLER* Caller, CallerAccount* Account);
