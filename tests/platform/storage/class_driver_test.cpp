// The CD-ROM class stand-in over the emulated port, with a lower filter that watches the SCSI
// traffic (spy_filter.h).
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <nt/loader.h>
#include <nt/rtl.h>
#include <nt/zw.h>
#include <storage/class_driver.h>
#include <storage/port.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_scsi_device.h"
#include "spy_filter.h"
#include "wait_until.h"
#include "virtual_clock.h"

using namespace storage;
using storage_test::CheckCondition;
using storage_test::FakeScsiDevice;
using storage_test::Spy;
using storage_test::SpyDriver;
using storage_test::TheSpy;
using storage_test::Transfer;

// Keeps the low byte of each UTF-16 unit, so it suits ASCII text such as the registry path it puts
// into a failure message.
static std::string Narrow(const std::u16string& S) { return std::string(S.begin(), S.end()); }

namespace {

constexpr UCHAR kPort = 6;

// The spy is shared by the whole test program and outlives each fixture, so what one test leaves
// in it would be seen by the next.
Spy& spy = TheSpy();

// Sends one exclusive access request through File, the handle the class then treats as the caller.
// Without a State the answer lands in a local of the same type, so the output buffer has the same
// size either way.
NTSTATUS Exclusive(PFILE_OBJECT File, EXCLUSIVE_ACCESS_REQUEST_TYPE Type, const char* Name,
                   CDROM_EXCLUSIVE_LOCK_STATE* State = nullptr, ULONG Flags = CDROM_LOCK_IGNORE_VOLUME) {
  CDROM_EXCLUSIVE_LOCK lock = {};
  lock.Access.RequestType = Type;
  lock.Access.Flags = Flags;
  // strncpy fills the rest of the field with zeros, so an empty Name sends a caller name of
  // nothing but zeros, the case the lock test expects to be refused.
  std::strncpy(reinterpret_cast<char*>(lock.CallerName), Name, sizeof(lock.CallerName));
  CDROM_EXCLUSIVE_LOCK_STATE ignored;
  return NtDeviceIoControl(File, IOCTL_CDROM_EXCLUSIVE_ACCESS, &lock, sizeof(lock),
                           State ? State : &ignored, sizeof(ignored), nullptr);
}

// Prevents or allows removal on behalf of File; the class counts per file, so the same call gives
// different results on different handles.
NTSTATUS MediaRemoval(PFILE_OBJECT File, bool Prevent) {
  PREVENT_MEDIA_REMOVAL p = {Prevent};
  return NtDeviceIoControl(File, IOCTL_STORAGE_MEDIA_REMOVAL, &p, sizeof(p), nullptr, 0, nullptr);
}

// Each test gets its own port, fake drive and class stack on letter R. Tests act through handles
// from Open, then compare what the fake drive received with what the spy saw pass between class
// and target.
class CdRomTest : public ::testing::Test {
 protected:
  // Declared before the other members, so it is constructed first and destroyed last. Tests move
  // its time with NtClockAdvance rather than by sleeping.
  testtools::VirtualClock Clock{FALSE};
  void SetUp() override {
    PortConfig config;
    config.PortNumber = kPort;
    // 64 KB is 32 blocks of 2048 bytes; the split expected by the read test follows from this
    // number.
    config.MaximumTransferLength = 0x10000;
    ASSERT_EQ(STATUS_SUCCESS, ScsiPort::Create(config, &Port));
    auto fake = std::make_unique<FakeScsiDevice>();
    // The raw pointer is taken before the move hands the device to the port. It stays usable only
    // as long as the port keeps the device.
    Fake = fake.get();
    ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, 2, 0, std::move(fake), &Target));
    CdRomOptions options;
    options.DriveLetter = u'R';
    ASSERT_EQ(STATUS_SUCCESS, CdRomAddDrive(Target, {SpyDriver()}, options, &Class));
    // Adding the drive may already have sent commands through the filter; they are dropped so that
    // a test's first Take sees only its own traffic.
    spy.ForgetTraffic();
  }
  // Takes things down from the top: handles first, then the class stack, and last the port under
  // the target. A test that has removed the drive itself must set Class to null, or it would be
  // removed a second time here.
  void TearDown() override {
    for (PFILE_OBJECT f : Opened) NtCloseFile(f);
    if (Class) {
      EXPECT_EQ(STATUS_SUCCESS, CdRomRemoveDrive(Class));
    }
    Port.reset();
  }
  // Remembers the handle for TearDown. A failed open is reported without ending the test, and null
  // is returned, so a caller that depends on the handle has to check it.
  PFILE_OBJECT Open() {
    PFILE_OBJECT f = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, NtOpenDevice(u"\\??\\R:", &f));
    if (f) Opened.push_back(f);
    return f;
  }
  void Close(PFILE_OBJECT F) {
    // Forgotten before it is closed, otherwise TearDown would close the same file object again.
    std::erase(Opened, F);
    NtCloseFile(F);
  }
  CdRomState State() {
    CdRomState s;
    EXPECT_TRUE(CdRomQueryState(Class, &s));
    return s;
  }

  std::unique_ptr<ScsiPort> Port;
  FakeScsiDevice* Fake = nullptr;
  PDEVICE_OBJECT Target = nullptr, Class = nullptr;
  std::vector<PFILE_OBJECT> Opened;
};

TEST_F(CdRomTest, StackIsClassOverFilterOverTargetAndSrbsPassTheFilter) {
  PDEVICE_OBJECT below = IoGetLowerDeviceObject(Class);
  EXPECT_EQ(spy.Filter, below);
  PDEVICE_OBJECT bottom = IoGetLowerDeviceObject(below);
  EXPECT_EQ(Target, bottom);
  // IoGetLowerDeviceObject returns a referenced object, so both pointers have to be given back or
  // the devices would stay referenced after the test.
  ObDereferenceObject(below);
  ObDereferenceObject(bottom);
  EXPECT_EQ(FILE_DEVICE_CD_ROM, Class->DeviceType);

  PFILE_OBJECT f = Open();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(Class, f->DeviceObject) << "the drive letter names the class device";
  std::vector<UCHAR> buf(2048);
  ASSERT_EQ(STATUS_SUCCESS, Transfer(f, IRP_MJ_READ, buf.data(), 2048, 0));
  // 0x28 is READ(10). The whole list is compared, so an additional command sent for this read
  // would fail the test too.
  EXPECT_EQ(std::vector<UCHAR>{0x28}, spy.Take());

  // The port's own queries answer through the class device.
  SCSI_ADDRESS addr = {};
  ASSERT_EQ(STATUS_SUCCESS, NtDeviceIoControl(f, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &addr, sizeof(addr), nullptr));
  EXPECT_EQ(kPort, addr.PortNumber);
  EXPECT_EQ(2, addr.TargetId);
}

TEST_F(CdRomTest, ReadAndWriteMoveWholeBlocksSplitAtTheMaximumTransfer) {
  PFILE_OBJECT f = Open();
  std::vector<UCHAR> buf(0x20000);
  ULONG_PTR moved = 0;
  ASSERT_EQ(STATUS_SUCCESS, Transfer(f, IRP_MJ_READ, buf.data(), 0x20000, 4 * 2048, &moved));
  EXPECT_EQ(0x20000u, moved);
  EXPECT_EQ(0, std::memcmp(buf.data(), &Fake->Blocks[4 * 2048], 0x20000));
  std::vector<std::vector<uint8_t>> reads;
  for (auto& c : Fake->Cdbs)
    if (c[0] == scsiop::kRead10) reads.push_back(c);
  // 0x20000 bytes are 64 blocks, sent as two commands of 32. Byte 5 of the command block is the
  // low byte of the block address and byte 8 that of the count: the first starts at block 4, the
  // second at 4 + 32 = 36.
  ASSERT_EQ(2u, reads.size()) << "128 KB in 64 KB transfers";
  EXPECT_EQ(4, reads[0][5]);
  EXPECT_EQ(32, reads[0][8]);
  EXPECT_EQ(36, reads[1][5]);

  std::vector<UCHAR> block(2048, 0xA5);
  ASSERT_EQ(STATUS_SUCCESS, Transfer(f, IRP_MJ_WRITE, block.data(), 2048, 7 * 2048, &moved));
  EXPECT_EQ(0xA5, Fake->Blocks[7 * 2048 + 100]);

  // In order: an offset off a block boundary, a length that is no whole block, a negative offset,
  // a start at block 128, which the medium does not have, and an empty read, which succeeds.
  struct {
    ULONG Length;
    LONGLONG Offset;
    NTSTATUS Expect;
  } cases[] = {
      {2048, 1, STATUS_INVALID_PARAMETER},
      {100, 0, STATUS_INVALID_PARAMETER},
      {2048, -2048, STATUS_INVALID_PARAMETER},
      {2048, 128 * 2048, STATUS_NONEXISTENT_SECTOR},
      {0, 0, STATUS_SUCCESS},
  };
  for (auto& c : cases)
    EXPECT_EQ(c.Expect, Transfer(f, IRP_MJ_READ, buf.data(), c.Length, c.Offset)) << c.Offset << " " << c.Length;
  Fake->MediumPresent = false;
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, Transfer(f, IRP_MJ_READ, buf.data(), 2048, 0));
}

TEST_F(CdRomTest, MediaRemovalIsCountedPerFileAndEjectRespectsIt) {
  PFILE_OBJECT a = Open(), b = Open();
  EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, MediaRemoval(a, false)) << "nothing to allow";
  ASSERT_EQ(STATUS_SUCCESS, MediaRemoval(a, true));
  ASSERT_EQ(STATUS_SUCCESS, MediaRemoval(b, true));
  // 0x1E is PREVENT ALLOW MEDIUM REMOVAL. Both requests succeeded, yet the drive was told once;
  // the second only raised the class's count.
  EXPECT_EQ(1u, Fake->Count(0x1E)) << "only the first prevention reaches the drive";
  EXPECT_TRUE(Fake->Prevented);
  // Even a file that prevents removal itself cannot eject. The refusal comes with the medium still
  // in place, as the next check shows.
  EXPECT_EQ(STATUS_DEVICE_BUSY, NtDeviceIoControl(a, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_TRUE(Fake->MediumPresent);

  ASSERT_EQ(STATUS_SUCCESS, MediaRemoval(a, false));
  EXPECT_TRUE(Fake->Prevented) << "b still prevents";
  Close(b);  // its prevention goes with it
  // Closing b brought the count to zero, and that is what sends the allowing command to the drive.
  EXPECT_FALSE(Fake->Prevented);
  EXPECT_EQ(STATUS_SUCCESS, NtDeviceIoControl(a, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_FALSE(Fake->MediumPresent);
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, NtDeviceIoControl(a, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(STATUS_SUCCESS, NtDeviceIoControl(a, IOCTL_STORAGE_LOAD_MEDIA, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_TRUE(Fake->MediumPresent);
  EXPECT_EQ(STATUS_SUCCESS, NtDeviceIoControl(a, IOCTL_STORAGE_CHECK_VERIFY2, nullptr, 0, nullptr, 0, nullptr));
}

TEST_F(CdRomTest, ExclusiveLockRefusesOtherCallersUntilUnlocked) {
  PFILE_OBJECT holder = Open(), other = Open();
  CDROM_EXCLUSIVE_LOCK_STATE state = {};
  ASSERT_EQ(STATUS_SUCCESS, Exclusive(other, ExclusiveAccessQueryState, "", &state));
  EXPECT_FALSE(state.LockState);

  EXPECT_EQ(STATUS_INVALID_PARAMETER, Exclusive(holder, ExclusiveAccessLockDevice, ""));
  ASSERT_EQ(STATUS_SUCCESS, Exclusive(holder, ExclusiveAccessLockDevice, "Tovanel"));
  // The state query is the one request here that another handle may still make while the drive is
  // locked; it also tells who holds it.
  ASSERT_EQ(STATUS_SUCCESS, Exclusive(other, ExclusiveAccessQueryState, "", &state));
  EXPECT_TRUE(state.LockState);
  EXPECT_STREQ("Tovanel", reinterpret_cast<char*>(state.CallerName));

  std::vector<UCHAR> buf(2048);
  EXPECT_EQ(STATUS_ACCESS_DENIED, Transfer(other, IRP_MJ_READ, buf.data(), 2048, 0));
  EXPECT_EQ(STATUS_ACCESS_DENIED, MediaRemoval(other, true));
  EXPECT_EQ(STATUS_ACCESS_DENIED, Exclusive(other, ExclusiveAccessLockDevice, "Other"));
  // Unlocking is bound to the handle that locked.
  EXPECT_EQ(STATUS_ACCESS_DENIED, Exclusive(other, ExclusiveAccessUnlockDevice, "Other"));
  EXPECT_EQ(STATUS_SUCCESS, Transfer(holder, IRP_MJ_READ, buf.data(), 2048, 0));
  // State asks the class device directly and not through a handle, so the lock does not stand in
  // its way.
  EXPECT_TRUE(State().ExclusivelyLocked);

  ASSERT_EQ(STATUS_SUCCESS, Exclusive(holder, ExclusiveAccessUnlockDevice, "Tovanel"));
  // A second unlock finds no lock to release and is an error, not a quiet success.
  EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, Exclusive(holder, ExclusiveAccessUnlockDevice, "Tovanel"));
  EXPECT_EQ(STATUS_SUCCESS, Transfer(other, IRP_MJ_READ, buf.data(), 2048, 0));

  // A holder that goes away leaves the drive free.
  ASSERT_EQ(STATUS_SUCCESS, Exclusive(other, ExclusiveAccessLockDevice, "Other"));
  Close(other);
  EXPECT_EQ(STATUS_SUCCESS, Transfer(holder, IRP_MJ_READ, buf.data(), 2048, 0));
  EXPECT_FALSE(State().ExclusivelyLocked);
}

TEST_F(CdRomTest, PollingEverySecondIsSeenByTheFilterAndStopsWhileLocked) {
  NtClockWaitIdle();
  // Stops one millisecond short of the period, so the next step of 1 shows that the first poll
  // comes at exactly 1000.
  NtClockAdvance(999);
  EXPECT_TRUE(spy.Take().empty());
  NtClockAdvance(1);
  EXPECT_EQ((std::vector<UCHAR>{0x00, 0x4A}), spy.Take()) << "TEST UNIT READY, then GET EVENT STATUS";
  NtClockAdvance(3000);
  // Three more polls of two commands each make 6; with the first one the class has counted 4.
  EXPECT_EQ(6u, spy.Take().size());
  EXPECT_EQ(4u, State().Polls);

  PFILE_OBJECT f = Open();
  ASSERT_EQ(STATUS_SUCCESS, Exclusive(f, ExclusiveAccessLockDevice, "Tovanel"));
  NtClockAdvance(5000);
  EXPECT_TRUE(spy.Take().empty()) << "the holder owns the drive's traffic";
  ASSERT_EQ(STATUS_SUCCESS, Exclusive(f, ExclusiveAccessUnlockDevice, "Tovanel"));
  NtClockAdvance(1000);
  // One poll's worth only: the five seconds spent locked are not made up for after the unlock.
  EXPECT_EQ(2u, spy.Take().size());
}

TEST_F(CdRomTest, MediaEventsAndUnitAttentionsCountAsMediaChanges) {
  PFILE_OBJECT f = Open();
  // Starts at a value the drive would not report, so the 0 below proves that the call wrote the
  // count.
  ULONG count = 99;
  ASSERT_EQ(STATUS_SUCCESS, NtDeviceIoControl(f, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &count, sizeof(count), nullptr));
  EXPECT_EQ(0u, count);

  NtClockWaitIdle();
  Fake->PendingMediaEvent = 2;  // new medium
  NtClockAdvance(1000);
  // The poll one second later picks the event up; no request from a handle is needed for the count
  // to rise.
  EXPECT_EQ(1u, State().MediaChangeCount);

  // A UNIT ATTENTION (medium may have changed) is noted and the command sent again.
  Fake->Scripted.push_back(CheckCondition(6, 0x28));
  // The scripted answer spends itself on the first attempt, with sense key 6, and the repeat
  // succeeds. The caller sees success, and only the count, now 2, tells of the change.
  ASSERT_EQ(STATUS_SUCCESS, NtDeviceIoControl(f, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &count, sizeof(count), nullptr));
  EXPECT_EQ(2u, count);
  // Two bytes cannot hold the ULONG count: the request is refused instead of giving part of it.
  UCHAR tiny[2];
  EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, NtDeviceIoControl(f, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, tiny, sizeof(tiny), nullptr));
}

TEST_F(CdRomTest, RemovalTakesTheLetterTheFilterAndTheClaim) {
  ASSERT_EQ(STATUS_SUCCESS, CdRomRemoveDrive(Class));
  // Tells TearDown that there is no drive left to remove.
  Class = nullptr;
  EXPECT_EQ(1, spy.Removes);
  PFILE_OBJECT f = nullptr;
  EXPECT_NE(STATUS_SUCCESS, NtOpenDevice(u"\\??\\R:", &f));
  EXPECT_EQ(Target, IoGetAttachedDevice(Target)) << "nothing stays attached to the target";

  // The target can be claimed again, by a new stack.
  CdRomOptions options;
  options.DriveLetter = u'R';
  // With no filters the class sits directly on the target. Class is set again, so TearDown removes
  // this second stack.
  ASSERT_EQ(STATUS_SUCCESS, CdRomAddDrive(Target, {}, options, &Class));
  PDEVICE_OBJECT below = IoGetLowerDeviceObject(Class);
  EXPECT_EQ(Target, below);
  ObDereferenceObject(below);
}

// The drives go while a request is inside the class (a handle's last cleanup as the machine
// shuts down): removal waits for it instead of freeing what it is using.
TEST_F(CdRomTest, RemovalWaitsForARequestAlreadyInside) {
  PFILE_OBJECT f = Open();
  spy.HoldReads(true);
  std::vector<UCHAR> buf(2048);
  // A value the finished read does not return, so the success checked at the end must have come
  // from the reader thread.
  NTSTATUS readStatus = STATUS_PENDING;
  std::thread reader([&] { readStatus = Transfer(f, IRP_MJ_READ, buf.data(), 2048, 0, nullptr); });
  // Kept for later instead of asserted here: a failed ASSERT would return while the threads are
  // still joinable, and destroying a joinable std::thread ends the program.
  bool reached = WaitUntil([&] { return spy.ReadsWaiting() == 1; }, "the read reaching the filter");
  std::atomic<bool> removed = false;
  std::thread remover([&] {
    EXPECT_EQ(STATUS_SUCCESS, CdRomRemoveDrive(Class));
    removed = true;
  });
  // Real time, giving the removal a chance to go wrong. A removal that does not wait would
  // normally be finished by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(removed) << "the removal went on under the read";
  // Must come before the joins: the read is held in the filter and the removal waits for the read,
  // so neither thread would end.
  spy.HoldReads(false);
  reader.join();
  remover.join();
  // Cleared only after the remover has been joined, since that thread reads Class by reference.
  Class = nullptr;
  ASSERT_TRUE(reached);
  EXPECT_EQ(STATUS_SUCCESS, readStatus);
  // The handle is still open although its drive is gone, so the request does reach the class and
  // has to be turned away there.
  EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, Transfer(f, IRP_MJ_READ, buf.data(), 2048, 0, nullptr))
      << "requests after the removal are refused";
}

TEST_F(CdRomTest, AddDriveRefusesATakenLetterAndLeavesNothing) {
  auto fake = std::make_unique<FakeScsiDevice>();
  PDEVICE_OBJECT second;
  ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, 3, 0, std::move(fake), &second));
  CdRomOptions options;
  options.DriveLetter = u'R';
  PDEVICE_OBJECT cls = nullptr;
  EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, CdRomAddDrive(second, {SpyDriver()}, options, &cls));
  // IoGetAttachedDevice gives the top of a stack; getting the target itself back means nothing was
  // left on it, although a filter was asked for.
  EXPECT_EQ(second, IoGetAttachedDevice(second)) << "no filter or class device stays";
  options.DriveLetter = u'C';
  EXPECT_EQ(STATUS_INVALID_PARAMETER, CdRomAddDrive(second, {}, options, &cls));
}

TEST(CdRomFilters, LowerFiltersComeFromTheClassKeyInOrder) {
  // The result is not used; the call makes sure the spy driver is there before its name is looked
  // up among the filters.
  SpyDriver();
  // The class key and its parents, created one level at a time.
  std::u16string path = kCdRomClassKey;
  HANDLE key = nullptr;
  // Starts at the backslash after Machine, index 17, and cuts the path at each later one. When
  // none is left, substr up to npos yields the full path, and the loop ends once that last key is
  // made.
  for (size_t at = std::u16string(u"\\Registry\\Machine").size(); at != std::u16string::npos;) {
    at = path.find(u'\\', at + 1);
    std::u16string part = path.substr(0, at);
    UNICODE_STRING keyName;
    RtlInitUnicodeString(&keyName, part.c_str());
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    // Each parent is closed only when the next level is about to be opened, so the class key
    // itself is still open after the loop.
    if (key) ZwClose(key);
    ULONG disposition;
    ASSERT_EQ(STATUS_SUCCESS, ZwCreateKey(&key, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, &disposition)) << Narrow(part);
  }
  // The literal's own terminator supplies the second zero that ends a REG_MULTI_SZ. sizeof counts
  // it: 9 + 1 + 6 + 1 + 1 = 18 units, 36 bytes.
  const char16_t value[] = u"NotLoaded\0CdbSpy\0";
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"LowerFilters");
  ASSERT_EQ(STATUS_SUCCESS, ZwSetValueKey(key, &name, 0, REG_MULTI_SZ, const_cast<char16_t*>(value), sizeof(value)));
  std::vector<std::u16string> missing;
  auto filters = CdRomLowerFilters(&missing);
  // Removed before the checks, so that a failing one does not leave the filter names in the
  // registry for later tests.
  ZwDeleteValueKey(key, &name);
  ZwClose(key);
  ASSERT_EQ(1u, filters.size());
  EXPECT_EQ(SpyDriver(), filters[0]);
  EXPECT_EQ(std::vector<std::u16string>{u"NotLoaded"}, missing);
}

}  // namespace

namespace {

// What the drivers watching CD-ROM drives heard: interface events with their links, and the
// changes of the device they hold open.
struct Watcher {
  // Guards Heard, because notifications can arrive on another thread than the test's.
  std::mutex Lock;
  std::vector<std::pair<std::string, std::u16string>> Heard;
  // What OnTarget answers to a query for removal; a failure status is the holder's veto.
  NTSTATUS QueryAnswer = STATUS_SUCCESS;
  void Note(const char* What, std::u16string Link = u"") {
    std::lock_guard<std::mutex> g(Lock);
    Heard.push_back({What, std::move(Link)});
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<std::string> e;
    for (auto& h : Heard) e.push_back(h.first);
    return e;
  }
  static NTSTATUS OnInterface(PVOID N, PVOID Context) {
    auto* n = static_cast<PDEVICE_INTERFACE_CHANGE_NOTIFICATION>(N);
    // The link's Length is in bytes and the buffer need not end in a zero, so the string is built
    // from a count of characters. An event other than arrival is noted as a removal.
    static_cast<Watcher*>(Context)->Note(
        IsEqualGUID(n->Event, GUID_DEVICE_INTERFACE_ARRIVAL) ? "arrival" : "removal",
        std::u16string(n->SymbolicLinkName->Buffer, n->SymbolicLinkName->Length / sizeof(WCHAR)));
    return STATUS_SUCCESS;
  }
  static NTSTATUS OnTarget(PVOID N, PVOID Context) {
    auto* n = static_cast<PTARGET_DEVICE_REMOVAL_NOTIFICATION>(N);
    auto* w = static_cast<Watcher*>(Context);
    bool query = IsEqualGUID(n->Event, GUID_TARGET_DEVICE_QUERY_REMOVE);
    w->Note(query ? "query" : IsEqualGUID(n->Event, GUID_TARGET_DEVICE_REMOVE_COMPLETE) ? "complete" : "cancelled");
    // Only the query takes QueryAnswer; the other events merely report, so they are acknowledged
    // with success.
    return query ? w->QueryAnswer : STATUS_SUCCESS;
  }
};

}  // namespace

TEST_F(CdRomTest, TheDriveAnnouncesItsInterfaceAndThoseHoldingItHearItLeave) {
  Watcher w;
  PVOID arrivals = nullptr, target = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, IoRegisterPlugPlayNotification(
                                EventCategoryDeviceInterfaceChange, PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES,
                                (PVOID)&GUID_DEVINTERFACE_CDROM, nullptr, Watcher::OnInterface, &w, &arrivals));
  // Registering with existing interfaces included calls back before it returns, so the arrival can
  // be read without waiting.
  ASSERT_EQ(1u, w.Heard.size()) << "the started drive is there already";
  std::u16string link = w.Heard[0].second;
  UNICODE_STRING us;
  RtlInitUnicodeString(&us, link.c_str());
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT top = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceObjectPointer(&us, FILE_READ_ATTRIBUTES, &file, &top));
  EXPECT_EQ(Class, top) << "the interface opens the class device";
  ASSERT_EQ(STATUS_SUCCESS, IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, file, nullptr,
                                                           Watcher::OnTarget, &w, &target));

  // An orderly removal that the holder vetoes leaves the drive as it was.
  w.QueryAnswer = STATUS_UNSUCCESSFUL;
  // The holder's own status comes back as the result of the removal.
  EXPECT_EQ(STATUS_UNSUCCESSFUL, CdRomRemoveDrive(Class));
  // Open reports a failure itself, so this shows that the letter still leads to a working drive.
  Close(Open());

  // Leaving: the holder hears it before the stack goes, the interface removal follows.
  ASSERT_EQ(STATUS_SUCCESS, ClassDriveLeft(Class));
  // The leaving succeeded although QueryAnswer still holds the veto.
  Class = nullptr;
  ASSERT_TRUE(WaitUntil([] { return NtPnpNotificationsPending() == 0; }, "the notification thread"));
  // The single query belongs to the vetoed removal; the leaving does not ask. Entry 2 is the
  // interface removal, which must carry the same link as the arrival.
  EXPECT_EQ((std::vector<std::string>{"arrival", "query", "removal", "complete"}), w.Events());
  EXPECT_EQ(link, w.Heard[2].second);
  IoUnregisterPlugPlayNotification(target);
  IoUnregisterPlugPlayNotification(arrivals);
  // Gives back the reference from IoGetDeviceObjectPointer, after the registration made on this
  // file has ended.
  ObDereferenceObject(file);
}
