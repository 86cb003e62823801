// Plug and Play notifications: device interfaces announced to the drivers registered for their
// class, and the changes of a device announced to those holding it open.
#include <gtest/gtest.h>
#include <ntddk.h>
#include <nt/loader.h>

#include <mutex>
#include <string>
#include <vector>

#include "wait_until.h"

namespace {

// Builds a stack of two devices for each test, then checks which registered callbacks hear of its
// interface and device changes, and in what order. A Heard object is passed as the context of a
// registration; OnInterface and OnTarget write the event into it, and the test reads it back
// through Seen. Interface changes may still be queued when the call that caused them returns, so a
// test waits in NotificationsDelivered before comparing. Target changes are compared straight
// after the report returns. Link is usable once Enable has run.
NTSTATUS CompleteCreate(PDEVICE_OBJECT, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS InitDriver(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  // One handler serves all major functions, so the opens and closes that the tests cause succeed
  // without further driver code.
  for (auto& f : Driver->MajorFunction) f = CompleteCreate;
  return STATUS_SUCCESS;
}

// No test registers an interface of this class, so a callback listening for it must hear nothing.
constexpr GUID kOtherClass = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// What a callback heard, in order.
struct Heard {
  // Callbacks may run on the notification thread while the test thread reads, so both sides take
  // this lock.
  std::mutex Lock;
  std::vector<std::string> Events;
  // Grows in step with Events: Links[i] belongs to Events[i], and is empty for target changes,
  // which pass no link.
  std::vector<std::u16string> Links;
  NTSTATUS Answer = STATUS_SUCCESS;  // returned to the notification
  // The registration that OnTarget ends from inside its own callback; null leaves it in place.
  PVOID UnregisterOnRemove = nullptr;
  void Note(const GUID& Event, const std::u16string& Link = u"") {
    std::lock_guard<std::mutex> g(Lock);
    Events.push_back(IsEqualGUID(Event, GUID_DEVICE_INTERFACE_ARRIVAL)         ? "arrival"
                     : IsEqualGUID(Event, GUID_DEVICE_INTERFACE_REMOVAL)       ? "removal"
                     : IsEqualGUID(Event, GUID_TARGET_DEVICE_QUERY_REMOVE)     ? "query"
                     : IsEqualGUID(Event, GUID_TARGET_DEVICE_REMOVE_COMPLETE)  ? "complete"
                     : IsEqualGUID(Event, GUID_TARGET_DEVICE_REMOVE_CANCELLED) ? "cancelled"
                                                                                : "other");
    Links.push_back(Link);
  }
  // Returns a copy made under the lock, so the caller can compare it while further events arrive.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> g(Lock);
    return Events;
  }
};

NTSTATUS OnInterface(PVOID Notification, PVOID Context) {
  auto* n = static_cast<PDEVICE_INTERFACE_CHANGE_NOTIFICATION>(Notification);
  // The length of a UNICODE_STRING is in bytes and a terminator is not promised, so the character
  // count is passed: 20 bytes make 10 characters.
  static_cast<Heard*>(Context)->Note(n->Event, std::u16string(n->SymbolicLinkName->Buffer,
                                                               n->SymbolicLinkName->Length / sizeof(WCHAR)));
  return STATUS_SUCCESS;
}

NTSTATUS OnTarget(PVOID Notification, PVOID Context) {
  auto* n = static_cast<PTARGET_DEVICE_REMOVAL_NOTIFICATION>(Notification);
  auto* h = static_cast<Heard*>(Context);
  h->Note(n->Event);
  if (h->UnregisterOnRemove && IsEqualGUID(n->Event, GUID_TARGET_DEVICE_REMOVE_COMPLETE)) {
    IoUnregisterPlugPlayNotification(h->UnregisterOnRemove);
    // Cleared so that a later removal does not unregister the same entry again.
    h->UnregisterOnRemove = nullptr;
  }
  // Answer counts for the query alone, so a Heard set to veto still returns success for later
  // events.
  return IsEqualGUID(n->Event, GUID_TARGET_DEVICE_QUERY_REMOVE) ? h->Answer : STATUS_SUCCESS;
}

bool NotificationsDelivered() {
  // A count of zero means the queued callbacks have run, which is what makes a later check for
  // silence meaningful.
  return WaitUntil([] { return NtPnpNotificationsPending() == 0; }, "the notification thread");
}

// A stack of two devices: a named one at the bottom and a filter above it.
class PnpNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    UNICODE_STRING driver, name;
    RtlInitUnicodeString(&driver, u"\\Driver\\PnpNotifyTest");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&driver, InitDriver));
    Driver = NtFindDriver(u"PnpNotifyTest");
    ASSERT_NE(nullptr, Driver);
    RtlInitUnicodeString(&name, u"\\Device\\PnpNotifyBottom");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(Driver, 0, &name, FILE_DEVICE_CD_ROM, 0, FALSE, &Bottom));
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(Driver, 0, nullptr, FILE_DEVICE_CD_ROM, 0, FALSE, &Top));
    // The call returns the device that was on top before, here Bottom itself, as nothing was
    // attached to it yet.
    ASSERT_EQ(Bottom, IoAttachDeviceToDeviceStack(Top, Bottom));
    // Devices created after the driver's entry routine has returned must have this flag cleared by
    // their creator.
    Bottom->Flags &= ~DO_DEVICE_INITIALIZING;
    Top->Flags &= ~DO_DEVICE_INITIALIZING;
  }
  void TearDown() override {
    // The buffer stays null unless Enable registered the interface. The result of disabling is
    // ignored, since a test may have disabled it already.
    if (Link.Buffer) {
      IoSetDeviceInterfaceState(&Link, FALSE);
      RtlFreeUnicodeString(&Link);
    }
    // The disabling above can itself queue a removal, so the queue is drained before the devices
    // and the driver go.
    EXPECT_TRUE(NotificationsDelivered());
    // IoDetachDevice takes the lower device of the pair, not the one being detached.
    if (Top) IoDetachDevice(Bottom);
    if (Driver) IoDeleteDriver(Driver);
  }
  // Registers and enables the CD-ROM interface of the stack.
  void Enable() {
    ASSERT_EQ(STATUS_SUCCESS, IoRegisterDeviceInterface(Bottom, &GUID_DEVINTERFACE_CDROM, nullptr, &Link));
    ASSERT_EQ(STATUS_SUCCESS, IoSetDeviceInterfaceState(&Link, TRUE));
  }
  std::u16string LinkText() const { return std::u16string(Link.Buffer, Link.Length / sizeof(WCHAR)); }

  PDRIVER_OBJECT Driver = nullptr;
  PDEVICE_OBJECT Bottom = nullptr, Top = nullptr;
  UNICODE_STRING Link = {};
};

TEST_F(PnpNotify, ExistingInterfacesAreToldBeforeTheRegistrationReturnsAndLaterOnesInOrder) {
  Enable();
  Heard cdrom, other, later;
  PVOID a, b, c;
  ASSERT_EQ(STATUS_SUCCESS, IoRegisterPlugPlayNotification(
                                EventCategoryDeviceInterfaceChange, PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES,
                                (PVOID)&GUID_DEVINTERFACE_CDROM, Driver, OnInterface, &cdrom, &a));
  // There is deliberately no wait before this check: the arrival must have been delivered inside
  // the registering call.
  EXPECT_EQ(std::vector<std::string>{"arrival"}, cdrom.Seen());
  EXPECT_EQ(LinkText(), cdrom.Links[0]);
  // Without the flag, and for another class, nothing already there is told.
  ASSERT_EQ(STATUS_SUCCESS, IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, 0,
                                                           (PVOID)&GUID_DEVINTERFACE_CDROM, Driver, OnInterface,
                                                           &later, &b));
  ASSERT_EQ(STATUS_SUCCESS, IoRegisterPlugPlayNotification(
                                EventCategoryDeviceInterfaceChange, PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES,
                                (PVOID)&kOtherClass, Driver, OnInterface, &other, &c));
  ASSERT_TRUE(NotificationsDelivered());
  EXPECT_TRUE(later.Seen().empty());

  // One disable and one enable give two events to each listener of the class: cdrom goes from one
  // to three, later from none to two.
  ASSERT_EQ(STATUS_SUCCESS, IoSetDeviceInterfaceState(&Link, FALSE));
  ASSERT_EQ(STATUS_SUCCESS, IoSetDeviceInterfaceState(&Link, TRUE));
  ASSERT_TRUE(NotificationsDelivered());
  EXPECT_EQ((std::vector<std::string>{"arrival", "removal", "arrival"}), cdrom.Seen());
  EXPECT_EQ((std::vector<std::string>{"removal", "arrival"}), later.Seen());
  EXPECT_TRUE(other.Seen().empty());

  // After unregistering nothing more comes.
  for (PVOID e : {a, b, c}) EXPECT_EQ(STATUS_SUCCESS, IoUnregisterPlugPlayNotification(e));
  ASSERT_EQ(STATUS_SUCCESS, IoSetDeviceInterfaceState(&Link, FALSE));
  ASSERT_TRUE(NotificationsDelivered());
  // Still the three from before; a fourth would be the removal caused by the last disable.
  EXPECT_EQ(3u, cdrom.Seen().size());
}

TEST_F(PnpNotify, AnEnabledInterfaceLinkOpensTheTopOfTheStack) {
  Enable();
  UNICODE_STRING again = {};
  ASSERT_EQ(STATUS_SUCCESS, IoRegisterDeviceInterface(Bottom, &GUID_DEVINTERFACE_CDROM, nullptr, &again));
  // The same device, class and null reference string lead to the same link, though the second
  // string is separately allocated and freed.
  EXPECT_EQ(LinkText(), std::u16string(again.Buffer, again.Length / sizeof(WCHAR))) << "the same interface";
  RtlFreeUnicodeString(&again);

  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceObjectPointer(&Link, FILE_READ_ATTRIBUTES, &file, &device));
  // The interface was registered on Bottom, yet opening it yields the highest device attached
  // above it.
  EXPECT_EQ(Top, device);
  // The reference to give back is the one on the file object; the device pointer carries none of
  // its own.
  ObDereferenceObject(file);
  ASSERT_EQ(STATUS_SUCCESS, IoSetDeviceInterfaceState(&Link, FALSE));
  EXPECT_FALSE(NT_SUCCESS(IoGetDeviceObjectPointer(&Link, FILE_READ_ATTRIBUTES, &file, &device)));
}

TEST_F(PnpNotify, BadInterfaceRequestsAreRefused) {
  UNICODE_STRING name = {};
  EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, IoRegisterDeviceInterface(Top, &GUID_DEVINTERFACE_CDROM, nullptr, &name))
      << "only the bottom of a stack has interfaces";
  UNICODE_STRING unknown;
  // Well formed but never registered, so the failure is a missing name and not a bad parameter.
  RtlInitUnicodeString(&unknown, u"\\??\\STORAGE#Nothing#{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, IoSetDeviceInterfaceState(&unknown, TRUE));
  PVOID entry;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, nullptr,
                                                                     Driver, OnTarget, nullptr, &entry));
}

TEST_F(PnpNotify, TargetChangesReachThoseHoldingAnyDeviceOfTheStack) {
  Enable();
  PFILE_OBJECT file;
  PDEVICE_OBJECT device;
  ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceObjectPointer(&Link, FILE_READ_ATTRIBUTES, &file, &device));
  Heard first, second;
  PVOID a, b;
  ASSERT_EQ(STATUS_SUCCESS,
            IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, file, Driver, OnTarget, &first, &a));
  ASSERT_EQ(STATUS_SUCCESS,
            IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, file, Driver, OnTarget, &second, &b));

  // A veto: the query fails and the one that already allowed hears the cancellation.
  second.Answer = STATUS_UNSUCCESSFUL;
  // The callbacks are asked in registration order. First allows the removal, second refuses, and
  // that refusal becomes the result of the report. Only first then hears the cancellation, as
  // second already knows.
  EXPECT_EQ(STATUS_UNSUCCESSFUL, NtReportTargetDeviceChange(Bottom, &GUID_TARGET_DEVICE_QUERY_REMOVE));
  EXPECT_EQ((std::vector<std::string>{"query", "cancelled"}), first.Seen());
  EXPECT_EQ((std::vector<std::string>{"query"}), second.Seen());

  // A registrant may unregister from inside its own callback; the others still hear.
  first.UnregisterOnRemove = a;
  // Reported on Top this time, while the query went to Bottom: either device of the stack reaches
  // both registrants.
  EXPECT_EQ(STATUS_SUCCESS, NtReportTargetDeviceChange(Top, &GUID_TARGET_DEVICE_REMOVE_COMPLETE));
  EXPECT_EQ("complete", first.Seen().back());
  EXPECT_EQ("complete", second.Seen().back());
  EXPECT_EQ(STATUS_SUCCESS, NtReportTargetDeviceChange(Top, &GUID_TARGET_DEVICE_REMOVE_COMPLETE));
  // The counts agree by different paths: first heard query, cancelled and complete, while second
  // heard query and complete twice.
  EXPECT_EQ(3u, first.Seen().size()) << "unregistered";
  EXPECT_EQ(3u, second.Seen().size());
  EXPECT_EQ(STATUS_INVALID_PARAMETER, IoUnregisterPlugPlayNotification(a)) << "already gone";
  EXPECT_EQ(STATUS_SUCCESS, IoUnregisterPlugPlayNotification(b));
  ObDereferenceObject(file);
}

}  // namespace
