// Serving a request with a program's rights: for the life of the scope the current thread's file
// calls are checked against the program's account (file-system user, group and supplementary
// groups), and what it creates belongs to that account. Only this thread changes; the host's
// other threads keep the host's rights.
#pragma once
#include "server/caller_identity.h"

class AccountScope {
 public:
  explicit AccountScope(const CallerAccount& Account);
  ~AccountScope();
  AccountScope(const AccountScope&) = delete;
  AccountScope& operator=(const AccountScope&) = delete;

  // False when the thread could not take the account's rights (a host that is not the
  // superuser serving another account): nothing may then be done for the program.
  bool Taken() const { return Taken_; }

 private:
  void Restore();

  bool Taken_ = false;
  bool Switched_ = false;
  uid_t SavedUid_ = 0;
  gid_t SavedGid_ = 0;
  std::vector<gid_t> SavedGroups_;
};
