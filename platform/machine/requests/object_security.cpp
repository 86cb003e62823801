/*
 * Works out which rights a caller has on an object and whether they cover what it asks for.
 * CheckAccess takes the caller's rights from GrantedAccess, which asks Names about each entry of
 * an access list; generic rights are mapped to specific ones before bits are compared. Nothing
 * here keeps state.
 */
#include "requests/object_security.h"

#include <cstring>

namespace {

using hostlink::Trustee;

bool Names(Trustee Who, const ObjectSecurity& Security, const IO_CALLER& Caller) {
  switch (Who) {
    case Trustee::Everyone: return true;
    case Trustee::InteractiveUsers: return !Caller.System;
    case Trustee::Administrators: return Caller.Administrator;
    case Trustee::System: return Caller.System;
    case Trustee::Creator:
      // UserName is a fixed-size field, so the comparison stops at its size even if no terminator
      // is in it.
      return std::strncmp(Caller.UserName, Security.Creator.c_str(), sizeof(Caller.UserName)) == 0;
  }
  return false;
}

}  // namespace

ACCESS_MASK MapGenericRights(ACCESS_MASK Mask, const GenericMapping& Mapping) {
  const struct {
    ACCESS_MASK Generic, Specific;
  } kRows[] = {{GENERIC_READ, Mapping.Read},
               {GENERIC_WRITE, Mapping.Write},
               {GENERIC_EXECUTE, Mapping.Execute},
               {GENERIC_ALL, Mapping.All}};
  for (const auto& r : kRows) {
    if (!(Mask & r.Generic)) continue;
    Mask = (Mask & ~r.Generic) | r.Specific;
  }
  return Mask;
}

ACCESS_MASK GrantedAccess(const ObjectSecurity& Security, const IO_CALLER& Caller, const GenericMapping& Mapping) {
  switch (Security.Form) {
    case hostlink::kOpenToAll: return Mapping.All;
    case hostlink::kDefaultSecurity:
      return Caller.System || Caller.Administrator || Names(Trustee::Creator, Security, Caller) ? Mapping.All : 0;
    default: break;
  }
  ACCESS_MASK allowed = 0, denied = 0;
  for (const hostlink::AccessEntry& e : Security.Entries) {
    if (!Names(static_cast<Trustee>(e.Trustee), Security, Caller)) continue;
    (e.Allow ? allowed : denied) |= MapGenericRights(e.Mask, Mapping);
  }
  // A denial wins wherever its entry stands in the list: allowed 0x7 and denied 0x2 leave 0x5, cut
  // to what All holds. With no matching entry the result is 0.
  return allowed & ~denied & Mapping.All;
}

NTSTATUS CheckAccess(const ObjectSecurity& Security, const IO_CALLER& Caller, ACCESS_MASK Desired,
                     const GenericMapping& Mapping, ACCESS_MASK* Granted) {
  const ACCESS_MASK given = GrantedAccess(Security, Caller, Mapping);
  ACCESS_MASK wanted = MapGenericRights(Desired & ~ACCESS_MASK(MAXIMUM_ALLOWED), Mapping);
  // MAXIMUM_ALLOWED adds all the caller may have, but rights named beside it must still be among
  // those given.
  if (Desired & MAXIMUM_ALLOWED) {
    if (given == 0) return STATUS_ACCESS_DENIED;
    wanted |= given;
  }
  if ((wanted & given) != wanted) return STATUS_ACCESS_DENIED;
  *Granted = wanted;
  return STATUS_SUCCESS;
}
