#include "server/account_scope.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The C library's setgroups changes every thread of the process; the system call changes the
// calling thread only.
bool SetThreadGroups(const std::vector<gid_t>& Groups) {
#ifdef SYS_setgroups32
  return syscall(SYS_setgroups32, Groups.size(), Groups.data()) == 0;
#else
  return syscall(SYS_setgroups, Groups.size(), Groups.data()) == 0;
#endif
}

bool ThreadGroups(std::vector<gid_t>* Groups) {
  int n = getgroups(0, nullptr);
  if (n < 0) return false;
  Groups->resize(static_cast<size_t>(n));
  n = getgroups(n, Groups->data());
  if (n < 0) return false;
  Groups->resize(static_cast<size_t>(n));
  return true;
}

// setfsuid and setfsgid answer the value in force; an invalid id changes nothing.
uid_t CurrentFsUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

}  // namespace

AccountScope::AccountScope(const CallerAccount& Account) {
  // The host's own account: its rights are the program's already (a host that is not the
  // superuser serves its own account's programs as it always did, whatever their group).
  if (Account.Uid == geteuid() && (Account.Gid == getegid() || geteuid() != 0)) {
    Taken_ = true;
    return;
  }
  if (geteuid() != 0 || !ThreadGroups(&SavedGroups_)) return;
  SavedUid_ = CurrentFsUid();
  SavedGid_ = CurrentFsGid();
  Switched_ = true;
  // Groups and group first: dropping the user takes the thread's file-system privileges with it.
  if (!SetThreadGroups(Account.Groups)) {
    Restore();
    return;
  }
  setfsgid(Account.Gid);
  setfsuid(Account.Uid);
  if (CurrentFsGid() != Account.Gid || CurrentFsUid() != Account.Uid) {
    Restore();
    return;
  }
  Taken_ = true;
}

AccountScope::~AccountScope() {
  if (Switched_) Restore();
}

void AccountScope::Restore() {
  setfsuid(SavedUid_);
  setfsgid(SavedGid_);
  SetThreadGroups(SavedGroups_);
  Switched_ = false;
  Taken_ = false;
}
