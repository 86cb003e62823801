// Events, mutexes and semaphores with a name: the host keeps them, so that every program of the
// machine that opens the name shares one; a handle here stands for the host's handle.
#pragma once
#include <hostlink/protocol.h>
#include <hostlink/shared_event.h>

#include <vector>

#include "handle_table.h"
#include "win32/security_api.h"

namespace win32 {

class HostNamedObject : public KernelObject {
 public:
  explicit HostNamedObject(uint32_t Host, ACCESS_MASK Granted = 0, hostlink::SharedEvent* Event = nullptr)
      : Host_(Host), Granted_(Granted), Event_(Event) {}
  ~HostNamedObject() override;
  HostNamedObject(const HostNamedObject&) = delete;
  HostNamedObject& operator=(const HostNamedObject&) = delete;
  uint32_t Host() const { return Host_; }
  // An event's state shared with the host, or null: the event is then set, reset and waited
  // for here, within the rights the host granted the handle.
  hostlink::SharedEvent* Event() const { return Event_; }
  bool Allows(ACCESS_MASK Access) const { return (Granted_ & Access) == Access; }
  BOOL Closed() override;

 private:
  uint32_t Host_;
  ACCESS_MASK Granted_;
  hostlink::SharedEvent* Event_;
};

struct NamedObjectRequest {
  hostlink::NamedObjectKind Kind;
  uint8_t Flags;  // hostlink::NamedOpenFlags
  DWORD DesiredAccess;
  LONG Count, Limit;
  const SECURITY_ATTRIBUTES* Attributes;
  const char* Name;
};
// The new handle, or null with the last error set. A name that existed already gives a handle
// to that object with ERROR_ALREADY_EXISTS as the last error.
HANDLE OpenNamedObject(const NamedObjectRequest& Request);

// The named object of a handle, or null (the last error untouched) when it is of another kind.
std::shared_ptr<HostNamedObject> NamedObjectOf(HANDLE Handle);
BOOL SignalNamedObject(const HostNamedObject& Object, hostlink::NamedAction Action, LONG Count = 0,
                       LONG* Previous = nullptr);
// SetEvent and ResetEvent on a named event; WaitSharedNamedEvent waits for one whose state is
// shared (Object.Event()), as WaitForNamedObjects would.
BOOL SetNamedEvent(const HostNamedObject& Object);
BOOL ResetNamedEvent(const HostNamedObject& Object);
DWORD WaitSharedNamedEvent(const HostNamedObject& Object, DWORD Milliseconds);

// Waits, on a connection of its own, for the host's objects: WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
DWORD WaitForNamedObjects(const std::vector<uint32_t>& HostHandles, bool All, DWORD Milliseconds);

// The calling thread is ending: the host abandons the named mutexes it owns.
void EndThreadNamedObjects();

}  // namespace win32
