// Who may do what with an object the host keeps for its programs: the object's access list,
// checked against the caller as the host system vouches for it.
#pragma once
#include <hostlink/protocol.h>
#include <ntddk.h>

#include <string>
#include <vector>

// What the generic rights stand for on one kind of object.
struct GenericMapping {
  ACCESS_MASK Read, Write, Execute, All;
};

struct ObjectSecurity {
  uint8_t Form = hostlink::kOpenToAll;         // a hostlink::SecurityForm
  std::vector<hostlink::AccessEntry> Entries;  // kAccessList
  std::string Creator;                         // the account that made the object
};

// Mask with its generic rights replaced by the object's own.
ACCESS_MASK MapGenericRights(ACCESS_MASK Mask, const GenericMapping& Mapping);
// The rights Security gives Caller: what the entries that name Caller allow, less what any of
// them denies.
ACCESS_MASK GrantedAccess(const ObjectSecurity& Security, const IO_CALLER& Caller, const GenericMapping& Mapping);
// The rights Caller is given for Desired (MAXIMUM_ALLOWED: all it may have), or
// STATUS_ACCESS_DENIED when some right asked for is not given.
NTSTATUS CheckAccess(const ObjectSecurity& Security, const IO_CALLER& Caller, ACCESS_MASK Desired,
                     const GenericMapping& Mapping, ACCESS_MASK* Granted);
