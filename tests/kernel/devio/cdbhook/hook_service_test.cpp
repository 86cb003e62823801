// The hook service on a drive's class stack: what its hooks see of the commands the class
// sends, claims, the answer at removal, and the table's other questions.
#include "hooked_drive.h"

namespace {

constexpr ULONG kKey = CdbHookAddressKey(HookedDrive::kPort, 0, HookedDrive::kTarget, 0);

// The events of one hook (or of the device) in the order they happened.
std::vector<HookEvent> From(const std::vector<HookEvent>& Events, int Who) {
  std::vector<HookEvent> out;
  for (const auto& e : Events)
    if (e.From == Who) out.push_back(e);
  return out;
}

using HookedDriveTest = HookedDrive;

TEST_F(HookedDriveTest, HooksSeeEveryCommandBeforeAndAfterItRunsInSlotOrder) {
  Register(LoggingHook<0>);
  Register(LoggingHook<1>);
  ASSERT_EQ(STATUS_SUCCESS, CheckVerify());
  PREVENT_MEDIA_REMOVAL prevent = {TRUE};
  ASSERT_EQ(STATUS_SUCCESS, Request(IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, sizeof(prevent)));
  prevent.PreventMediaRemoval = FALSE;
  ASSERT_EQ(STATUS_SUCCESS, Request(IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, sizeof(prevent)));

  std::vector<HookEvent> events = g_HookLog.Take();
  const std::vector<HookEvent> sent = From(events, kFromDevice);
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(scsiop::kTestUnitReady, sent[0].Cdb[0]);
  EXPECT_EQ(scsiop::kPreventAllow, sent[1].Cdb[0]);
  EXPECT_EQ(scsiop::kPreventAllow, sent[2].Cdb[0]);
  // Each command: hook 0 then 1 before it, the device, then hook 1 then 0 after it.
  ASSERT_EQ(5 * sent.size(), events.size());
  const int order[] = {0, 1, kFromDevice, 1, 0};
  const ULONG phases[] = {kCdbHookBefore, kCdbHookBefore, 0, kCdbHookAfter, kCdbHookAfter};
  for (size_t i = 0; i < events.size(); ++i) {
    const HookEvent& e = events[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(order[i % 5], e.From);
    EXPECT_EQ(sent[i / 5].Cdb, e.Cdb) << "every call is about the command on its way";
    if (e.From == kFromDevice) continue;
    EXPECT_EQ(phases[i % 5], e.Phase);
    EXPECT_EQ(e.Phase == kCdbHookBefore ? Filter->DeviceExtension : PVOID(Filter), e.Context);
    EXPECT_EQ(Filter, e.Filter);
    EXPECT_EQ(kPort, e.Port);
    EXPECT_EQ(0u, e.Path);
    EXPECT_EQ(kTarget, e.Target);
    EXPECT_EQ(0u, e.Lun);
  }
}

// Hooks read a command's data only as far as there is some: the request's length before the
// command, what the device sent after it.
TEST_F(HookedDriveTest, HooksLearnHowMuchDataTheCommandTransferred) {
  Register(LoggingHook<0>);
  std::vector<UCHAR> data(96);
  NTSTATUS irpStatus = STATUS_PENDING;
  SCSI_REQUEST_BLOCK srb = SendSrb(Filter, scsiop::kInquiry, &irpStatus, 0, &data);
  EXPECT_EQ(36u, srb.DataTransferLength);
  const std::vector<HookEvent> seen = From(g_HookLog.Take(), 0);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(96u, seen[0].DataLength) << "before the command: the request's buffer";
  EXPECT_EQ(36u, seen[1].DataLength) << "after it: the inquiry data the device sent";
}

TEST_F(HookedDriveTest, AClaimEndsTheCommandWithoutTheDeviceAndUnwindsTheHooksBeforeTheClaimer) {
  struct Case {
    UCHAR Opcode;
    UCHAR ExpectedSrbStatus;
  } cases[] = {
      {scsiop::kPreventAllow, SRB_STATUS_AUTOSENSE_VALID | SRB_STATUS_SUCCESS},
      {scsiop::kTestUnitReady, SRB_STATUS_AUTOSENSE_VALID},
      {scsiop::kInquiry, SRB_STATUS_AUTOSENSE_VALID},
  };
  Register(LoggingHook<0>);
  Register(LoggingHook<1>);
  Register(LoggingHook<2>);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Opcode);
    {
      std::lock_guard<std::mutex> g(g_HookLog.Lock);
      g_HookLog.ClaimBy = 1;
      g_HookLog.ClaimOpcode = c.Opcode;
      g_HookLog.ClaimStatus = SCSISTAT_GOOD;
      g_HookLog.ClaimSense.clear();
    }
    NTSTATUS irpStatus = STATUS_PENDING;
    SCSI_REQUEST_BLOCK srb = SendSrb(Filter, c.Opcode, &irpStatus);
    EXPECT_EQ(STATUS_SUCCESS, irpStatus);
    EXPECT_EQ(c.ExpectedSrbStatus, srb.SrbStatus);
    EXPECT_EQ(0u, srb.DataTransferLength);
    std::vector<HookEvent> events = g_HookLog.Take();
    ASSERT_EQ(3u, events.size()) << "the device and the hook after the claimer never see it";
    EXPECT_EQ(0, events[0].From);
    EXPECT_EQ(1, events[1].From);
    EXPECT_EQ(0, events[2].From);
    EXPECT_EQ(kCdbHookAfter, events[2].Phase);
    EXPECT_EQ(Filter->DeviceExtension, events[2].Context);
  }
}

TEST_F(HookedDriveTest, TheClassReadsAClaimedCommandAsTheHookAnsweredIt) {
  Register(LoggingHook<0>);
  {
    std::lock_guard<std::mutex> g(g_HookLog.Lock);
    g_HookLog.ClaimBy = 0;
    g_HookLog.ClaimOpcode = scsiop::kTestUnitReady;
    g_HookLog.ClaimStatus = SCSISTAT_CHECK_CONDITION;
    g_HookLog.ClaimSense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0};
  }
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, CheckVerify());
  PREVENT_MEDIA_REMOVAL prevent = {TRUE};
  EXPECT_EQ(STATUS_SUCCESS, Request(IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, sizeof(prevent)));
  const std::vector<HookEvent> sent = From(g_HookLog.Take(), kFromDevice);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(scsiop::kPreventAllow, sent[0].Cdb[0]);
}

TEST_F(HookedDriveTest, RemovalTellsEveryHookOnceThatNoMediumIsPresentBeforeTheCallback) {
  Register(LoggingHook<0>);
  Register(LoggingHook<1>);
  Register(LoggingHook<2>);
  ASSERT_TRUE(Table->SetRemovalCallback(LoggingRemovalCallback));
  ASSERT_TRUE(Table->IsDeviceAsleep(kKey) == FALSE);
  g_HookLog.Take();
  ASSERT_EQ(STATUS_SUCCESS, storage::ClassDriveLeft(ClassDevice));
  ClassDevice = nullptr;

  std::vector<HookEvent> events = g_HookLog.Take();
  std::vector<HookEvent> told;
  for (const auto& e : events)
    if (e.From == kFromRemovalCallback || (e.From >= 0 && e.Cdb == std::vector<UCHAR>(6, 0) && e.ScsiStatus == 2))
      told.push_back(e);
  ASSERT_EQ(4u, told.size());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(2 - i, told[i].From) << "the last slot first";
    EXPECT_EQ(kCdbHookAfter, told[i].Phase);
    EXPECT_EQ(Filter, told[i].Filter);
    EXPECT_EQ(kTarget, told[i].Target);
    ASSERT_EQ(18u, told[i].Sense.size());
    EXPECT_EQ(0x3A, told[i].Sense[12]);
  }
  EXPECT_EQ(kFromRemovalCallback, told[3].From);
  EXPECT_EQ(kCdbHookDriveRemoved, told[3].Phase);
  EXPECT_EQ(kFromRemovalCallback, events.back().From) << "nothing reaches the hooks after the callback";
}

TEST_F(HookedDriveTest, TheTableAnswersItsQuestions) {
  EXPECT_EQ(kCdbHookTableTag, Table->Tag);
  EXPECT_EQ(0, std::memcmp(&Table->Tag, "CDBH", 4));
  EXPECT_EQ(kCdbHookTableVersion, Table->Version);

  EXPECT_TRUE(Table->ClaimHookService());
  Table->ReleaseHookService();
  EXPECT_FALSE(Table->ClaimHookService()) << "the claim is never given back";
  EXPECT_TRUE(Table->SetServiceFlag());

  ULONG port = 9, path = 9, target = 9, lun = 9;
  EXPECT_TRUE(Table->GetScsiAddress('K', &port, &path, &target, &lun));
  EXPECT_EQ((std::vector<ULONG>{kPort, 0, kTarget, 0}), (std::vector<ULONG>{port, path, target, lun}));
  EXPECT_FALSE(Table->GetScsiAddress('Q', &port, &path, &target, &lun)) << "no such letter";
}

TEST_F(HookedDriveTest, AnEleventhHookIsRefusedAndUnregisteringFreesItsSlot) {
  Register(LoggingHook<0>);
  Register(LoggingHook<1>);
  Register(LoggingHook<2>);
  Register(LoggingHook<3>);
  Register(LoggingHook<4>);
  Register(LoggingHook<5>);
  Register(LoggingHook<6>);
  Register(LoggingHook<7>);
  Register(LoggingHook<8>);
  Register(LoggingHook<9>);
  EXPECT_FALSE(Table->RegisterHook(LoggingHook<0>));
  // Taking hook 4 out keeps the others in their order.
  Table->UnregisterHook(LoggingHook<4>);
  Registered.erase(Registered.begin() + 4);
  Register(LoggingHook<4>);
  g_HookLog.Take();
  ASSERT_EQ(STATUS_SUCCESS, CheckVerify());
  std::vector<int> before;
  for (const auto& e : g_HookLog.Take())
    if (e.From >= 0 && e.Phase == kCdbHookBefore) before.push_back(e.From);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8, 9, 4}), before);
}

TEST_F(HookedDriveTest, FindDeviceAnswersOnlyForBusesWithoutScsiAddresses) {
  struct Case {
    STORAGE_BUS_TYPE Bus;
    WCHAR Letter;
    bool Found;
  } cases[] = {
      // The emulated port reports bus major version 2: such an ATAPI bus counts as addressless.
      {BusTypeScsi, 'L', false}, {BusTypeAtapi, 'M', true}, {BusTypeAta, 'N', false},
      {BusTypeUsb, 'O', true},   {BusType1394, 'P', true},
  };
  UCHAR port = 20;
  for (const Case& c : cases) AddDrive(port++, c.Bus, c.Letter);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Bus);
    PDEVICE_OBJECT found = nullptr;
    EXPECT_EQ(cases[i].Found, bool(Table->FindDevice(UCHAR(cases[i].Letter), &found)));
    if (cases[i].Found) {
      EXPECT_EQ(MoreDrives[i], found);
    }
  }
  PDEVICE_OBJECT found = nullptr;
  EXPECT_FALSE(Table->FindDevice('Q', &found)) << "no such letter";
}

TEST_F(HookedDriveTest, ADriveSleepsWhileTheSystemLastWentToASleepState) {
  struct Step {
    ULONG Type;  // 0 system, 1 device
    ULONG State;
    bool Asleep;
  } steps[] = {
      {0, 1, false}, {0, 2, true}, {0, 1, false}, {0, 5, true}, {1, 1, true}, {0, 6, false}, {0, 4, true},
  };
  for (const Step& s : steps) {
    PIRP irp = IoAllocateIrp(ClassDevice->StackSize, FALSE);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_POWER;
    sp->MinorFunction = IRP_MN_SET_POWER;
    sp->Parameters.Power.Type = s.Type;
    sp->Parameters.Power.State = s.State;
    NtCallDriverAndWait(ClassDevice, irp, nullptr);
    EXPECT_EQ(s.Asleep, bool(Table->IsDeviceAsleep(kKey))) << s.Type << " " << s.State;
  }
  EXPECT_FALSE(Table->IsDeviceAsleep(kKey + 1)) << "no drive has that address";
}

}  // namespace
