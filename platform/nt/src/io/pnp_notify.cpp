// Plug and Play notifications: registered device interfaces and their links, the drivers that
// asked to hear of interfaces and of their target devices, and the one notification thread (a
// critical worker that drains the queue in order) that tells them.
#include <nt/pnp.h>
#include <nt/workqueue.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "io/io_internal.h"

namespace nt {
namespace {

// The tag of the run-time library's strings, which RtlFreeUnicodeString frees.
constexpr ULONG kStringTag = TAG4('R', 't', 'l', 'S');

struct Registration {
  IO_NOTIFICATION_EVENT_CATEGORY Category;
  GUID InterfaceClass;      // interface changes
  PDEVICE_OBJECT Base;      // target-device changes: the bottom of the stack, referenced
  PFILE_OBJECT File;        // target-device changes: as registered
  PDRIVER_NOTIFICATION_CALLBACK_ROUTINE Callback;
  PVOID Context;
  LONG Refs;                // the list's and each delivery's
  bool Unregistered;
  ULONGLONG Since;          // registered after the notifications queued before this number
};

struct Interface {
  std::u16string Device;  // the name of the device the interface belongs to
  GUID Class;
  std::u16string Reference;
  std::u16string Link;
  bool Enabled;
};

struct Notification {
  GUID Event;
  GUID Class;             // interface changes
  std::u16string Link;    // interface changes
  PDEVICE_OBJECT Base;    // target-device changes (referenced), else null
  KEVENT* Done;           // signalled once delivered, when someone waits
  NTSTATUS* Result;
  ULONGLONG Number = 0;   // in the order queued
};

struct PnpState {
  std::mutex Lock;  // guards everything here
  std::vector<Registration*> Registrations;
  std::vector<Interface> Interfaces;
  std::deque<Notification> Queue;
  bool Draining = false;
  PKTHREAD Drainer = nullptr;
  LONG Pending = 0;  // queued and being delivered
  ULONGLONG Numbered = 0;  // notifications queued so far
  WORK_QUEUE_ITEM Item;
};

PnpState& State() {
  static auto* s = new PnpState;
  return *s;
}

void Release(Registration* R) {
  if (InterlockedDecrement(&R->Refs) != 0) return;
  if (R->Base) ObDereferenceObject(R->Base);
  delete R;
}

PDEVICE_OBJECT BaseOf(PDEVICE_OBJECT Device) {
  std::lock_guard<std::mutex> g(IoLock());
  while (Device->DeviceObjectExtension->AttachedTo) Device = Device->DeviceObjectExtension->AttachedTo;
  return Device;
}

std::u16string GuidText(const GUID& G) {
  char text[40];
  snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", G.Data1, G.Data2, G.Data3,
           G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return std::u16string(text, text + strlen(text));
}

// The registrations that match, each with a reference for the delivery.
// A registration hears only of what was queued after it: what was there before, it was told of
// when it registered or not at all.
std::vector<Registration*> Matching(PnpState& S, IO_NOTIFICATION_EVENT_CATEGORY Category, const GUID* Class,
                                    PDEVICE_OBJECT Base, ULONGLONG Number) {
  std::vector<Registration*> found;
  for (Registration* r : S.Registrations) {
    if (r->Category != Category || r->Unregistered || r->Since >= Number) continue;
    if (Class && !IsEqualGUID(r->InterfaceClass, *Class)) continue;
    if (Base && r->Base != Base) continue;
    InterlockedIncrement(&r->Refs);
    found.push_back(r);
  }
  return found;
}

bool StillRegistered(PnpState& S, Registration* R) {
  std::lock_guard<std::mutex> g(S.Lock);
  return !R->Unregistered;
}

NTSTATUS TellInterface(Registration* R, const GUID& Event, const GUID& Class, const std::u16string& Link) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, Link.c_str());
  DEVICE_INTERFACE_CHANGE_NOTIFICATION n = {kPnpNotificationVersion, sizeof(n), Event, Class, &link};
  return R->Callback(&n, R->Context);
}

NTSTATUS TellTarget(Registration* R, const GUID& Event) {
  TARGET_DEVICE_REMOVAL_NOTIFICATION n = {kPnpNotificationVersion, sizeof(n), Event, R->File};
  return R->Callback(&n, R->Context);
}

NTSTATUS Deliver(PnpState& S, const Notification& N) {
  std::vector<Registration*> to;
  {
    std::lock_guard<std::mutex> g(S.Lock);
    to = N.Base ? Matching(S, EventCategoryTargetDeviceChange, nullptr, N.Base, N.Number)
                : Matching(S, EventCategoryDeviceInterfaceChange, &N.Class, nullptr, N.Number);
  }
  NTSTATUS result = STATUS_SUCCESS;
  size_t allowed = 0;
  for (; allowed < to.size(); allowed++) {
    Registration* r = to[allowed];
    if (!StillRegistered(S, r)) continue;
    NTSTATUS s = N.Base ? TellTarget(r, N.Event) : TellInterface(r, N.Event, N.Class, N.Link);
    if (N.Base && IsEqualGUID(N.Event, GUID_TARGET_DEVICE_QUERY_REMOVE) && !NT_SUCCESS(s)) {
      result = s;
      break;
    }
  }
  // A vetoed query: those that allowed it learn that the device stays.
  if (!NT_SUCCESS(result)) {
    for (size_t i = 0; i < allowed; i++)
      if (StillRegistered(S, to[i])) TellTarget(to[i], GUID_TARGET_DEVICE_REMOVE_CANCELLED);
  }
  for (Registration* r : to) Release(r);
  return result;
}

VOID Drain(PVOID) {
  PnpState& S = State();
  std::unique_lock<std::mutex> g(S.Lock);
  S.Drainer = KeGetCurrentThread();
  while (!S.Queue.empty()) {
    Notification n = std::move(S.Queue.front());
    S.Queue.pop_front();
    g.unlock();
    NTSTATUS s = Deliver(S, n);
    if (n.Result) *n.Result = s;
    if (n.Base) ObDereferenceObject(n.Base);
    if (n.Done) KeSetEvent(n.Done, 0, FALSE);
    g.lock();
    S.Pending--;
  }
  S.Drainer = nullptr;
  S.Draining = false;
}

// Queues the notification for the notification thread, starting it when idle. Called with the
// lock held.
void Queue(PnpState& S, Notification N) {
  N.Number = ++S.Numbered;
  S.Queue.push_back(std::move(N));
  S.Pending++;
  if (S.Draining) return;
  S.Draining = true;
  ExInitializeWorkItem(&S.Item, Drain, nullptr);
  ExQueueWorkItem(&S.Item, CriticalWorkQueue);
}

NTSTATUS RegisterInterfaceChange(PnpState& S, ULONG Flags, const GUID* Class, Registration* R) {
  R->InterfaceClass = *Class;
  std::vector<std::u16string> existing;
  {
    std::lock_guard<std::mutex> g(S.Lock);
    R->Since = S.Numbered;
    S.Registrations.push_back(R);
    if (Flags & PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES) {
      for (const Interface& i : S.Interfaces)
        if (i.Enabled && IsEqualGUID(i.Class, *Class)) existing.push_back(i.Link);
      InterlockedIncrement(&R->Refs);
    }
  }
  if (Flags & PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES) {
    // Those already there are told on the caller's thread, before the registration returns.
    for (const std::u16string& link : existing)
      if (StillRegistered(S, R)) TellInterface(R, GUID_DEVICE_INTERFACE_ARRIVAL, *Class, link);
    Release(R);
  }
  return STATUS_SUCCESS;
}

}  // namespace
}  // namespace nt

using namespace nt;

NTKERNELAPI NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY EventCategory,
                                                    ULONG EventCategoryFlags, PVOID EventCategoryData,
                                                    PDRIVER_OBJECT, PDRIVER_NOTIFICATION_CALLBACK_ROUTINE CallbackRoutine,
                                                    PVOID Context, PVOID* NotificationEntry) {
  if (!CallbackRoutine || !NotificationEntry || !EventCategoryData) return STATUS_INVALID_PARAMETER;
  if (EventCategory != EventCategoryDeviceInterfaceChange && EventCategory != EventCategoryTargetDeviceChange)
    return STATUS_INVALID_PARAMETER;
  auto* r = new Registration{EventCategory, {}, nullptr, nullptr, CallbackRoutine, Context, 1, false, 0};
  PnpState& S = State();
  *NotificationEntry = r;
  if (EventCategory == EventCategoryDeviceInterfaceChange)
    return RegisterInterfaceChange(S, EventCategoryFlags, static_cast<const GUID*>(EventCategoryData), r);
  r->File = static_cast<PFILE_OBJECT>(EventCategoryData);
  if (!r->File->DeviceObject) {
    delete r;
    *NotificationEntry = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  r->Base = BaseOf(r->File->DeviceObject);
  ObReferenceObject(r->Base);
  std::lock_guard<std::mutex> g(S.Lock);
  r->Since = S.Numbered;
  S.Registrations.push_back(r);
  return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS IoUnregisterPlugPlayNotification(PVOID NotificationEntry) {
  auto* r = static_cast<Registration*>(NotificationEntry);
  PnpState& S = State();
  {
    std::lock_guard<std::mutex> g(S.Lock);
    auto it = std::find(S.Registrations.begin(), S.Registrations.end(), r);
    if (it == S.Registrations.end()) return STATUS_INVALID_PARAMETER;
    S.Registrations.erase(it);
    r->Unregistered = true;
  }
  Release(r);
  return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                               PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
  if (!PhysicalDeviceObject || !InterfaceClassGuid || !SymbolicLinkName) return STATUS_INVALID_PARAMETER;
  std::u16string reference;
  if (ReferenceString && !IoCheckedString(ReferenceString, &reference)) return STATUS_INVALID_PARAMETER;
  if (reference.find(u'\\') != std::u16string::npos) return STATUS_INVALID_PARAMETER;
  // Only the device at the bottom of a stack, which has a name, has interfaces.
  std::u16string device = ObGetName(PhysicalDeviceObject);
  if (device.empty() || BaseOf(PhysicalDeviceObject) != PhysicalDeviceObject) return STATUS_INVALID_DEVICE_REQUEST;
  PnpState& S = State();
  std::u16string link;
  {
    std::lock_guard<std::mutex> g(S.Lock);
    for (const Interface& i : S.Interfaces)
      if (i.Device == device && IsEqualGUID(i.Class, *InterfaceClassGuid) && i.Reference == reference) link = i.Link;
    if (link.empty()) {
      std::u16string instance = device.substr(device.rfind(u'\\') + 1);
      link = u"\\??\\STORAGE#" + instance + u"#" + GuidText(*InterfaceClassGuid);
      if (!reference.empty()) link += u"\\" + reference;
      S.Interfaces.push_back({device, *InterfaceClassGuid, reference, link, false});
    }
  }
  // The name is the caller's to free with RtlFreeUnicodeString.
  size_t bytes = (link.size() + 1) * sizeof(WCHAR);
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kStringTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(buffer, link.c_str(), bytes);
  SymbolicLinkName->Buffer = buffer;
  SymbolicLinkName->Length = static_cast<USHORT>(bytes - sizeof(WCHAR));
  SymbolicLinkName->MaximumLength = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
  std::u16string link;
  if (!IoCheckedString(SymbolicLinkName, &link)) return STATUS_INVALID_PARAMETER;
  PnpState& S = State();
  std::lock_guard<std::mutex> g(S.Lock);
  for (Interface& i : S.Interfaces) {
    if (i.Link.size() != link.size() || RtlCompareMemory(i.Link.data(), link.data(), link.size() * sizeof(WCHAR)) != link.size() * sizeof(WCHAR))
      continue;
    if (bool(Enable) == i.Enabled) return STATUS_SUCCESS;
    // The link leads to the interface's device; a reference string goes with the open.
    std::u16string name = i.Link.substr(0, i.Link.find(u'\\', 4));
    UNICODE_STRING l, t;
    RtlInitUnicodeString(&l, name.c_str());
    RtlInitUnicodeString(&t, i.Device.c_str());
    NTSTATUS s = Enable ? IoCreateSymbolicLink(&l, &t) : IoDeleteSymbolicLink(&l);
    if (!NT_SUCCESS(s) && Enable) return s;
    i.Enabled = Enable;
    Queue(S, {Enable ? GUID_DEVICE_INTERFACE_ARRIVAL : GUID_DEVICE_INTERFACE_REMOVAL, i.Class, i.Link, nullptr,
              nullptr, nullptr});
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTKERNELAPI NTSTATUS NtReportTargetDeviceChange(PDEVICE_OBJECT Device, const GUID* Event) {
  if (!Device || !Event) return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT base = BaseOf(Device);
  ObReferenceObject(base);
  PnpState& S = State();
  NTSTATUS result = STATUS_SUCCESS;
  std::unique_lock<std::mutex> g(S.Lock);
  // A notification handler that removes a device is told at once, as the thread it would wait
  // for is its own.
  if (S.Drainer == KeGetCurrentThread()) {
    ULONGLONG number = ++S.Numbered;
    g.unlock();
    result = Deliver(S, {*Event, {}, u"", base, nullptr, nullptr, number});
    ObDereferenceObject(base);
    return result;
  }
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  Queue(S, {*Event, {}, u"", base, &done, &result});
  g.unlock();
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return result;
}

NTKERNELAPI LONG NtPnpNotificationsPending() {
  PnpState& S = State();
  std::lock_guard<std::mutex> g(S.Lock);
  return S.Pending;
}
