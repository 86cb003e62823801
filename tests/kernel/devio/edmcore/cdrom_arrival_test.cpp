// CD-ROM drives arriving while the machine runs, and the notifications about their device.
#include <thread>

#include "cdrom_arrival.h"
#include "device_manager_machine.h"
#include "edmcore_data.h"

namespace {

// Counts of notifications by code, shared by the whole program, so the fixture zeroes them before
// each test. They are atomic because a notification may come on another thread than the one
// reading the count.
std::atomic<int> g_Codes[5];
VOID CountCodes(ULONG Code, EDM_HANDLE) {
  // A code of 5 or more is dropped, since it would index past the array.
  if (Code < 5) g_Codes[Code]++;
}

class CdromArrival : public DeviceManagerMachine {
 protected:
  void SetUp() override {
    DeviceManagerMachine::SetUp();
    // Zeroing comes before registering, so a test counts only what is notified after its own
    // setup.
    for (auto& c : g_Codes) c = 0;
    EdmRegisterPnpCallback(CountCodes);
  }
  void TearDown() override {
    // Withdrawn first, so nothing the base teardown sets off reaches the counters.
    EdmRegisterPnpCallback(nullptr);
    DeviceManagerMachine::TearDown();
  }
  // Feeds a link name straight to the arrival routine, with no drive added. The UNICODE_STRING
  // ends with this call, while tests wait for the arrival's work afterwards, so that work cannot
  // use the pointer.
  NTSTATUS Arrive(PCWSTR Link) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, Link);
    return EdmCdromArrival(&name);
  }
};

TEST_F(CdromArrival, ADriveWithItsLetterIsAddedAndTheClientTold) {
  storage::DriveDescription d = ExtraDrive('K', storage::DriveKind::Recorder, 9, "THIRD RECORDER");
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Hardware->AddDrive(d, &error)) << error;
  // The drive's interface arrives by itself.
  SettleArrivals();
  EXPECT_EQ(1, g_Codes[EDM_PNP_ADDED].load());
  EDM_HANDLE k = DeviceAt(9);
  ASSERT_NE(nullptr, k);
  EXPECT_EQ(ULONG('K'), EdmGetProperty(k, "DriveLetter"));
  // The same drive arriving again adds nothing.
  ASSERT_EQ(STATUS_SUCCESS, Arrive(u"\\??\\K:"));
  // Without this wait the count could still read 1 simply because the second arrival had not been
  // handled yet.
  SettleArrivals();
  EXPECT_EQ(1, g_Codes[EDM_PNP_ADDED].load());
}

TEST_F(CdromArrival, ADriveThatNeverGetsALetterIsNotAdded) {
  ASSERT_EQ(STATUS_SUCCESS, Arrive(u"\\??\\Tape0"));
  SettleArrivals();
  EXPECT_EQ(0, g_Codes[EDM_PNP_ADDED].load());
  EXPECT_EQ(5u, EdmGetNumDevices());
}

TEST_F(CdromArrival, DrivesStartedAfterTheManagerAreFoundThroughTheirArrivals) {
  // As the host boots: the drivers load first, the hardware starts after them.
  StopManager();
  // Hardware and stored devices both go before the manager starts again, so it begins with an
  // empty list. The callback is registered before the hardware starts, so all three arrivals are
  // counted.
  Hardware.reset();
  ClearDeviceStore();
  StartManager();
  EdmRegisterPnpCallback(CountCodes);
  ASSERT_EQ(0u, EdmGetNumDevices());
  StartHardware();
  SettleArrivals();
  EXPECT_EQ(3, g_Codes[EDM_PNP_ADDED].load()) << "one for each CD drive";
  for (UCHAR target : {1, 2, 3}) EXPECT_NE(nullptr, DeviceAt(target)) << int(target);
}

TEST_F(CdromArrival, ADriveThatLeavesWithARequestInFlightEndsItWithAnErrorAndTellsTheClient) {
  storage::DriveDescription d = ExtraDrive('K', storage::DriveKind::CdRom, 9, "SECOND CDROM");
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Hardware->AddDrive(d, &error)) << error;
  SettleArrivals();
  EDM_HANDLE k = DeviceAt(9);
  ASSERT_NE(nullptr, k);
  ASSERT_EQ(Q_SUCCESS, OpenAndWait(k));
  // Closed before the request is sent, so that the request is still running when the drive is
  // taken away.
  g_CdRomGateClosed = true;
  SentRequest running(QCHECKMEDIA);
  EdmReqIo(k, &running.Request);
  EXPECT_TRUE(RemoveWhileGateClosed('K', [&] { return running.Done.load(); }));
  EXPECT_NE(Q_SUCCESS, QCode(ResultOf(running.Request)));
  EXPECT_EQ(1, g_Codes[EDM_PNP_REMOVED].load()) << "the manager heard the drive go";
  CloseAndWait(k);
}

// A context as an arrival leaves it, for the device at the target.
EdmArrivalContext* ArrivedContext(EDM_HANDLE Device) {
  // Built by hand to call the change handler directly. The event starts signalled, so a wait on it
  // ends at once, as if the arrival's work were over.
  auto* c = (EdmArrivalContext*)EdmAllocate(sizeof(EdmArrivalContext));
  KeInitializeEvent(&c->Ready, NotificationEvent, TRUE);
  c->Found = EdmAcquireDevice(Device);
  return c;
}

TEST_F(CdromArrival, QueryRemoveOfAClosedDeviceIsAllowedAtOnceAndNoSurpriseFollows) {
  // Taken before the context is allocated: an equal count at the end shows that the handler
  // released it.
  ULONG before = EdmTrackedCount();
  EdmArrivalContext* c = ArrivedContext(DeviceAt(3));
  EXPECT_EQ(STATUS_SUCCESS, EdmTargetDeviceChange(c, EdmQueryRemove));
  EXPECT_EQ(1, g_Codes[EDM_PNP_QUERY_REMOVE].load());
  EXPECT_EQ(STATUS_SUCCESS, EdmTargetDeviceChange(c, EdmRemoveComplete));
  EXPECT_EQ(0, g_Codes[EDM_PNP_REMOVED].load());
  EXPECT_EQ(before, EdmTrackedCount()) << "the context is freed";
}

// The machine going down: the shutdown request reaches the manager's device as it would at
// power-off, then drives come and go.
VOID SendShutdown() {
  // The request completes into these two locals, so a pending result must be waited for before
  // returning. A failed ASSERT here leaves only this helper, and the calling test goes on.
  IO_STATUS_BLOCK iosb{};
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_SHUTDOWN, g_EdmControlDevice, nullptr, 0, nullptr, &done, &iosb);
  ASSERT_NE(nullptr, irp);
  if (IoCallDriver(g_EdmControlDevice, irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
}

TEST_F(CdromArrival, AfterShutdownDrivesThatComeOrGoAddNothingAndHoldNothingUp) {
  SendShutdown();
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Hardware->AddDrive(ExtraDrive('K', storage::DriveKind::CdRom, 9, "SECOND CDROM"), &error))
      << error;
  // The clock stands still: a pause for a letter or for a medium to settle would never end.
  EXPECT_TRUE(WaitUntil([] { return NtPnpNotificationsPending() == 0 && g_EdmQueuedWork == 0; },
                        "the arrival's work without the clock moving"));
  EXPECT_EQ(0, g_Codes[EDM_PNP_ADDED].load());
  std::atomic<bool> left{false};
  // Removal runs on its own thread so that a stall shows as a failed wait instead of hanging the
  // test.
  std::thread leave([&] {
    std::string e;
    EXPECT_EQ(STATUS_SUCCESS, Hardware->RemoveDrive('G', &e)) << e;
    left = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return left.load(); }, "the removal without the clock moving"));
  // If the removal is stuck on a timed pause, moving the clock lets it finish. The join must come
  // before the locals the thread captured by reference go away.
  if (!left) NtClockAdvance(60000);
  leave.join();
  EXPECT_EQ(0, g_EdmQueuedWork) << "no rescan for a drive that goes with the machine";
}

TEST_F(CdromArrival, ASurpriseRemovalTellsTheClient) {
  // No query comes first here, so the same completion that went unreported after an allowed query
  // now counts one removal.
  EdmArrivalContext* c = ArrivedContext(DeviceAt(3));
  EXPECT_EQ(STATUS_SUCCESS, EdmTargetDeviceChange(c, EdmRemoveComplete));
  EXPECT_EQ(1, g_Codes[EDM_PNP_REMOVED].load());
}

}  // namespace
