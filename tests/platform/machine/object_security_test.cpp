// Who the host lets open an object: each kind of access list against each kind of caller.
#include <gtest/gtest.h>

#include <cstring>

#include "requests/object_security.h"

namespace {

using hostlink::AccessEntry;
using hostlink::Trustee;

// Runs CheckAccess over a table of callers, access lists and desired masks, and compares both the
// status and the mask granted. Each ObjectSecurity joins a mode, its entries and the maker's name;
// each caller brings a user name and its administrator and system flags. Generic rights are judged
// through kMapping, so the expected masks are written in its terms.
constexpr ACCESS_MASK kQuery = 0x1, kModify = 0x2;
// The third mask is what GENERIC_EXECUTE becomes: the creator entry's maker asks for it and is
// granted READ_CONTROL | SYNCHRONIZE.
constexpr GenericMapping kMapping = {READ_CONTROL | kQuery, READ_CONTROL | kModify, READ_CONTROL | SYNCHRONIZE,
                                     STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | kQuery | kModify};

// The structure is zeroed first and the copy stops one byte short, so a name of any length stays
// terminated.
IO_CALLER Caller(const char* Name, bool Administrator, bool System = false) {
  IO_CALLER c = {};
  c.SessionId = 1;
  c.Administrator = Administrator;
  c.System = System;
  std::strncpy(c.UserName, Name, sizeof(c.UserName) - 1);
  return c;
}

// The second field tells the two apart: 1 grants the mask, 0 denies it.
AccessEntry Allow(Trustee Who, ACCESS_MASK Mask) { return {uint8_t(Who), 1, 0, Mask}; }
AccessEntry Deny(Trustee Who, ACCESS_MASK Mask) { return {uint8_t(Who), 0, 0, Mask}; }

TEST(ObjectSecurity, AccessListsAgainstCallers) {
  const IO_CALLER maker = Caller("maker", false), other = Caller("other", false), admin = Caller("root", true),
                  system = Caller("SYSTEM", false, true);
  const ObjectSecurity byDefault = {hostlink::kDefaultSecurity, {}, "maker"};
  // Generic execute fails on this list although waiting passes, because it also maps to
  // READ_CONTROL, which no entry grants.
  const ObjectSecurity waitOnly = {hostlink::kAccessList, {Allow(Trustee::InteractiveUsers, SYNCHRONIZE)}, "maker"};
  // The grant comes before the denial here, so the cases show that the denial wins even when it is
  // listed later.
  const ObjectSecurity denyModify = {
      hostlink::kAccessList, {Allow(Trustee::Everyone, GENERIC_ALL), Deny(Trustee::InteractiveUsers, kModify)}, "maker"};
  const ObjectSecurity adminsAndCreator = {
      hostlink::kAccessList, {Allow(Trustee::Administrators, GENERIC_ALL), Allow(Trustee::Creator, GENERIC_EXECUTE)},
      "maker"};
  const ObjectSecurity toAll = {hostlink::kOpenToAll, {}, "maker"};
  struct Case {
    const char* What;
    const ObjectSecurity& Security;
    IO_CALLER Who;
    ACCESS_MASK Desired;
    NTSTATUS Status;
    ACCESS_MASK Granted;
  };
  // MAXIMUM_ALLOWED asks for whatever the list leaves to the caller; when that is nothing, the
  // answer is a denial and not a success with an empty mask.
  const Case cases[] = {
      {"default, its maker", byDefault, maker, kModify, STATUS_SUCCESS, kModify},
      {"default, another user", byDefault, other, SYNCHRONIZE, STATUS_ACCESS_DENIED, 0},
      {"default, an administrator", byDefault, admin, MAXIMUM_ALLOWED, STATUS_SUCCESS, kMapping.All},
      {"wait only, waiting", waitOnly, other, SYNCHRONIZE, STATUS_SUCCESS, SYNCHRONIZE},
      {"wait only, generic execute", waitOnly, other, GENERIC_EXECUTE, STATUS_ACCESS_DENIED, 0},
      {"wait only, setting", waitOnly, other, kModify | SYNCHRONIZE, STATUS_ACCESS_DENIED, 0},
      {"wait only, the system is no interactive user", waitOnly, system, SYNCHRONIZE, STATUS_ACCESS_DENIED, 0},
      {"a denial outweighs a grant", denyModify, other, kModify, STATUS_ACCESS_DENIED, 0},
      {"the rest of the grant stays", denyModify, other, MAXIMUM_ALLOWED, STATUS_SUCCESS, kMapping.All & ~kModify},
      {"creator entry, its maker", adminsAndCreator, maker, GENERIC_EXECUTE, STATUS_SUCCESS,
       READ_CONTROL | SYNCHRONIZE},
      {"creator entry, another user", adminsAndCreator, other, MAXIMUM_ALLOWED, STATUS_ACCESS_DENIED, 0},
      {"open to all", toAll, other, GENERIC_ALL, STATUS_SUCCESS, kMapping.All},
  };
  for (const Case& c : cases) {
    // Starts at zero for each case, so no mask is carried over from the one before.
    ACCESS_MASK granted = 0;
    EXPECT_EQ(c.Status, CheckAccess(c.Security, c.Who, c.Desired, kMapping, &granted)) << c.What;
    EXPECT_EQ(c.Granted, granted) << c.What;
  }
}

}  // namespace
