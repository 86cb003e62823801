// The unit itself: identification, unit attention and becoming ready, the tray with
// prevent/allow and the eject button, media events, and CDBs the drive must refuse.
#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

class UnitTest : public RecorderTest {};

TEST_F(UnitTest, Inquiry_ReportsARemovableCdDvdDeviceWithItsIdentity) {
  Answer A = Run(cdb::Inquiry(36), 36);
  ASSERT_GOOD(A);
  ASSERT_EQ(A.Data.size(), 36u);
  EXPECT_EQ(A.Data[0], 0x05);
  EXPECT_EQ(A.Data[1], 0x80);
  EXPECT_EQ(std::string(A.Data.begin() + 8, A.Data.begin() + 36),
            "EMUL    RECORDER        1.00");
  // INQUIRY neither reports nor consumes the power-on unit attention.
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 6, 0x29, 0x00);
}

TEST_F(UnitTest, PowerOnThenNoMediumThenInsertBecomesReadyWithMediumChanged) {
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 6, 0x29, 0x00);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 2, 0x3A, 0x00);
  Drive->InsertMedium(Medium::CreateBlank(Base(), kProfileCdRw, 50000, nullptr));
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 6, 0x28, 0x00);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 2, 0x04, 0x01);
  NtClockAdvance(1000);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 2, 0x04, 0x01);
  NtClockAdvance(600);
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
}

// A disc put in the place of another, with no empty drive between: the next command hears of
// the change once, then the new disc becomes ready.
TEST_F(UnitTest, ASwappedDiscIsToldByOneMediumChangedAttention) {
  Drive->InsertMedium(Medium::CreateBlank(Base("first"), kProfileCdRw, 50000, nullptr));
  NtClockAdvance(2000);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 6, 0x29, 0x00);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 6, 0x28, 0x00);
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
  Drive->InsertMedium(Medium::CreateBlank(Base(), kProfileCdRw, 50000, nullptr));
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 6, 0x28, 0x00);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 2, 0x04, 0x01);
  NtClockAdvance(2000);
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
}

TEST_F(UnitTest, ResetRaisesPowerOnUnitAttention) {
  Load(kProfileCdR);
  Drive->Reset();
  EXPECT_SENSE(Run(cdb::Read10(0, 1)), 6, 0x29, 0x00);
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
}

TEST_F(UnitTest, RequestSenseReportsProgressOfAnImmediateBlank) {
  Load(kProfileCdRw);  // a full 80-minute disc takes minutes to blank
  ASSERT_GOOD(Write(0, 32));
  ASSERT_GOOD(Run(cdb::Blank(0, true)));
  Answer Busy = Run(cdb::TestUnitReady());
  EXPECT_SENSE(Busy, 2, 0x04, 0x08);
  EXPECT_EQ(Busy.Raw.Sense[15], 0x80);  // progress indication valid
  NtClockAdvance(20000);
  Answer S = Run(cdb::RequestSense(), 18);
  ASSERT_GOOD(S);
  ASSERT_EQ(S.Data.size(), 18u);
  EXPECT_EQ(S.Data[2] & 0x0F, 2);
  EXPECT_EQ(S.Data[12], 0x04);
  uint32_t Early = Be16(S.Data, 16);
  NtClockAdvance(60000);
  S = Run(cdb::RequestSense(), 18);
  EXPECT_GT(Be16(S.Data, 16), Early);
  NtClockAdvance(3600000);
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
  EXPECT_EQ(DiscInfo().Status, 0);
}

TEST_F(UnitTest, PreventedRemovalRefusesEjectAndTurnsTheButtonIntoAnEvent) {
  Load(kProfileCdR);
  ASSERT_GOOD(Run(cdb::EventStatus(0x10), 8));  // consume the new-medium event
  ASSERT_GOOD(Run(cdb::PreventAllow(true)));
  EXPECT_SENSE(Run(cdb::StartStop(false, true)), 5, 0x53, 0x02);
  Drive->PressEjectButton();
  EXPECT_TRUE(Drive->HasMedium());
  Answer E = Run(cdb::EventStatus(0x10), 8);
  ASSERT_GOOD(E);
  EXPECT_EQ(E.Data[2], 4);  // media class
  EXPECT_EQ(E.Data[4], 1);  // eject request
  EXPECT_EQ(E.Data[5], 0x02);
  // A host that only tests the unit hears of it once too.
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 6, 0x5A, 0x01);
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
  // Allowed again, the button opens the tray.
  ASSERT_GOOD(Run(cdb::PreventAllow(false)));
  Drive->PressEjectButton();
  EXPECT_FALSE(Drive->HasMedium());
  E = Run(cdb::EventStatus(0x10), 8);
  EXPECT_EQ(E.Data[4], 3);     // media removal
  EXPECT_EQ(E.Data[5], 0x01);  // tray open, nothing present
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 6, 0x28, 0x00);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 2, 0x3A, 0x00);
  // Loading through START STOP UNIT brings the disc back.
  ASSERT_GOOD(Run(cdb::StartStop(true, true)));
  SettleReady();
}

// LoUnlo and Start sit in byte 4; a drive without a changer has slot 0 only.
TEST_F(UnitTest, LoadUnloadMediumMovesTheTrayAndRefusesWhatADriveRefuses) {
  Load(kProfileCdR);
  auto LoadUnload = [](uint8_t Byte4, uint8_t Slot = 0, uint8_t Byte5 = 0) {
    return std::vector<uint8_t>{0xA6, 0, 0, 0, Byte4, Byte5, 0, 0, Slot, 0, 0, 0};
  };
  struct Refused {
    const char* Why;
    std::vector<uint8_t> Cdb;
  } Cases[] = {
      {"load bits in byte 5", LoadUnload(0, 0, 0x03)},
      {"start without LoUnlo", LoadUnload(0x01)},
      {"a slot of a changer", LoadUnload(0x03, 1)},
  };
  for (const Refused& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_SENSE(Run(C.Cdb), 5, 0x24, 0x00);
    EXPECT_TRUE(Drive->HasMedium());
  }
  EXPECT_GOOD(Run(LoadUnload(0x00))) << "abort of a changer move: nothing to abort";
  EXPECT_TRUE(Drive->HasMedium());
  ASSERT_GOOD(Run(cdb::PreventAllow(true)));
  EXPECT_SENSE(Run(LoadUnload(0x02)), 5, 0x53, 0x02);
  ASSERT_GOOD(Run(cdb::PreventAllow(false)));
  ASSERT_GOOD(Run(LoadUnload(0x02)));
  EXPECT_FALSE(Drive->HasMedium());
  ASSERT_GOOD(Run(LoadUnload(0x03)));
  EXPECT_TRUE(Drive->HasMedium());
  SettleReady();
}

// The buffer the real-time streaming feature says can be read: the size the capabilities page
// tells, and what written blocks still waiting in it leave free, in bytes or in blocks.
TEST_F(UnitTest, ReadBufferCapacityTellsTheBufferAndWhatIsFree) {
  Load(kProfileCdR);
  Answer Capabilities = Run(cdb::ModeSense10(0x2A), 255);
  ASSERT_GOOD(Capabilities);
  const uint32_t Size = Be16(Capabilities.Data, 8 + 12) * 1024;
  ASSERT_NE(0u, Size);
  Answer Bytes = Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  ASSERT_GOOD(Bytes);
  EXPECT_EQ(10u, Be16(Bytes.Data, 0));
  EXPECT_EQ(Size, Be32(Bytes.Data, 4));
  EXPECT_EQ(Size, Be32(Bytes.Data, 8));
  ASSERT_GOOD(Write(0, 4));
  Bytes = Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  EXPECT_EQ(Size - 4 * kBlockSize, Be32(Bytes.Data, 8));
  Answer Blocks = Run({0x5C, 0x01, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  ASSERT_GOOD(Blocks);
  EXPECT_EQ(1, Blocks.Data[3] & 0x01);
  EXPECT_EQ(Size / kBlockSize - 4, Be32(Blocks.Data, 8));
  ASSERT_GOOD(Run(cdb::SyncCache()));
  EXPECT_EQ(Size, Be32(Run({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12).Data, 8)) << "written out";
}

TEST_F(UnitTest, PersistentPreventionShowsInOperationalEvents) {
  Load(kProfileCdR);
  ASSERT_GOOD(Run(cdb::PreventAllow(true, true)));
  Answer E = Run(cdb::EventStatus(0x02), 8);
  ASSERT_GOOD(E);
  EXPECT_EQ(E.Data[2], 1);
  EXPECT_EQ(E.Data[5] & 0x80, 0x80);
  EXPECT_SENSE(Run(cdb::StartStop(false, true)), 5, 0x53, 0x02);
  ASSERT_GOOD(Run(cdb::PreventAllow(false, true)));
  EXPECT_GOOD(Run(cdb::StartStop(false, true)));
}

TEST_F(UnitTest, MediaEventsAreReportedOnceAndPowerClassIsActive) {
  Load(kProfileDvdR);
  Answer E = Run(cdb::EventStatus(0x10), 8);
  EXPECT_EQ(E.Data[4], 2);  // new medium
  E = Run(cdb::EventStatus(0x10), 8);
  EXPECT_EQ(E.Data[4], 0);
  EXPECT_EQ(E.Data[5], 0x02);
  E = Run(cdb::EventStatus(0x04), 8);
  EXPECT_EQ(E.Data[2], 2);
  EXPECT_EQ(E.Data[5], 1);
  EXPECT_EQ(E.Data[3], 0x16);  // supported classes
  EXPECT_SENSE(Run({0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8), 5, 0x24, 0x00);  // not polled
}

TEST_F(UnitTest, MalformedCdbsAreRefused) {
  Load(kProfileCdR);
  struct Case {
    std::vector<uint8_t> Cdb;
    int Key, Asc, Ascq;
  } Cases[] = {
      {{0xFF, 0, 0, 0, 0, 0}, 5, 0x20, 0x00},                       // unknown opcode
      {{0x08, 0, 0, 0, 1, 0}, 5, 0x20, 0x00},                       // tape READ(6)
      {{0x28, 0, 0, 0, 0, 0}, 5, 0x24, 0x00},                       // READ(10) cut short
      {{0x00, 0, 0, 0, 0, 0x01}, 5, 0x24, 0x00},                    // link bit
      {{0x00, 0x01, 0, 0, 0, 0}, 5, 0x24, 0x00},                    // reserved bit
      {{0x00, 0x20, 0, 0, 0, 0}, 5, 0x25, 0x00},                    // LUN 1
      {{0x28, 0, 0, 0, 0, 0, 0x10, 0, 1, 0}, 5, 0x24, 0x00},        // READ(10) byte 6
      {{0x5A, 0x08, 0x3F, 0x01, 0, 0, 0, 0, 255, 0}, 5, 0x24, 0x00},  // subpage
      {{0x5A, 0x08, 0xC5, 0, 0, 0, 0, 0, 255, 0}, 5, 0x39, 0x00},     // saved values
      {{0x5A, 0x08, 0x1C, 0, 0, 0, 0, 0, 255, 0}, 5, 0x24, 0x00},     // unknown page
      {{0x46, 0x03, 0, 0, 0, 0, 0, 0, 8, 0}, 5, 0x24, 0x00},          // RT 3
      {{0x43, 0, 0x05, 0, 0, 0, 0, 0, 12, 0}, 5, 0x24, 0x00},         // TOC format 5
      {{0x51, 0x02, 0, 0, 0, 0, 0, 0, 44, 0}, 5, 0x24, 0x00},         // disc info type 2
      {{0x52, 0x03, 0, 0, 0, 1, 0, 0, 36, 0}, 5, 0x24, 0x00},         // address type 3
      {{0x52, 0x01, 0, 0, 0, 9, 0, 0, 36, 0}, 5, 0x24, 0x00},         // no such track
      {{0x12, 0, 0x80, 0, 36, 0}, 5, 0x24, 0x00},                    // page without EVPD
      {{0xA1, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 0x30, 0x00},    // blank of a CD-R
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::PrintToString(C.Cdb));
    EXPECT_SENSE(Run(C.Cdb, 255), C.Key, C.Asc, C.Ascq);
  }
}

TEST_F(UnitTest, TransferLongerThanTheBufferIsRefused) {
  Load(kProfileCdR);
  ASSERT_GOOD(Write(0, 4));
  EXPECT_SENSE(Run(cdb::Read10(0, 4), 3 * kBlockSize), 5, 0x24, 0x00);
  EXPECT_SENSE(Send(cdb::Write10(4, 2), std::vector<uint8_t>(kBlockSize)), 5, 0x24, 0x00);
}

TEST_F(UnitTest, ModeSelectRefusesChangesToFixedBitsAndBadWriteParameters) {
  Load(kProfileDvdR);
  Answer A = Run(cdb::ModeSense10(0x05), 60);
  ASSERT_GOOD(A);
  EXPECT_EQ(A.Data[8] & 0x3F, 0x05);
  EXPECT_EQ(A.Data[9], 0x32);
  std::vector<uint8_t> Page(A.Data.begin(), A.Data.begin() + 60);
  Page[0] = Page[1] = 0;
  auto With = [&](size_t At, uint8_t Value) {
    auto P = Page;
    P[At] = Value;
    return P;
  };
  EXPECT_SENSE(Send(cdb::ModeSelect10(60), With(8 + 2, 0x01)), 5, 0x26, 0x00);  // TAO on DVD
  EXPECT_SENSE(Send(cdb::ModeSelect10(60), With(8 + 3, 0x80)), 5, 0x26, 0x00);  // reserved session bits
  EXPECT_SENSE(Send(cdb::ModeSelect10(60), With(8 + 9, 0x33)), 5, 0x26, 0x00);  // page length
  EXPECT_SENSE(Send(cdb::ModeSelect10(60), With(8 + 6, 0x01)), 5, 0x26, 0x00);  // reserved byte
  EXPECT_SENSE(Send(cdb::ModeSelect10(70), Page), 5, 0x24, 0x00);  // list beyond the data
  EXPECT_GOOD(Send(cdb::ModeSelect10(60), With(8 + 2, 0x02)));     // session at once
  EXPECT_EQ(Run(cdb::ModeSense10(0x05), 60).Data[10] & 0x0F, 2);
}

TEST_F(UnitTest, VendorErasePageIsReadAndWrittenAsTheEngineDoes) {
  Load(kProfileCdRw);
  Answer A = Run(cdb::ModeSense10(0x2F, 58), 58);  // the engine's allocation
  ASSERT_GOOD(A);
  ASSERT_EQ(A.Data.size(), 58u);
  EXPECT_EQ(A.Data[8] & 0x3F, 0x2F);
  EXPECT_EQ(A.Data[9], 58 - 10);  // what the engine checks
  // Written back with byte 10 = 2 in a list of page length + 10 bytes.
  std::vector<uint8_t> List(58, 0);
  std::copy(A.Data.begin() + 8, A.Data.begin() + 8 + 48, List.begin() + 8);
  List[8] &= 0x7F;
  List[10] = 2;
  ASSERT_GOOD(Send(cdb::ModeSelect10(58), List));
  EXPECT_EQ(Run(cdb::ModeSense10(0x2F, 58), 58).Data[10], 2);
  List[11] = 1;  // not changeable
  EXPECT_SENSE(Send(cdb::ModeSelect10(58), List), 5, 0x26, 0x00);
  EXPECT_SENSE(Run(cdb::ModeSense10(0x2E, 58), 58), 5, 0x24, 0x00);  // pages we lack
}

TEST_F(UnitTest, CapabilitiesPageDescribesTheDrive) {
  EXPECT_SENSE(Run(cdb::ModeSense10(0x2A), 255), 6, 0x29, 0x00);  // reports unit attention
  Answer A = Run(cdb::ModeSense10(0x2A), 255);
  ASSERT_GOOD(A);
  const uint8_t* P = A.Data.data() + 8;
  EXPECT_EQ(P[0], 0x2A);
  EXPECT_EQ(P[2] & 0x3B, 0x3B);  // reads CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM
  EXPECT_EQ(P[3] & 0x33, 0x33);  // and writes them
  EXPECT_EQ(P[6] >> 5, 1);       // tray
  EXPECT_EQ(Be16(A.Data, 8 + 12), 4096u);
}

// The write-speed fields speak of writing: a pressed disc reads fast and is not written at all.
TEST_F(UnitTest, CapabilitiesPageWriteSpeedsAreTheMediumsWriteSpeeds) {
  const struct {
    uint16_t Profile;
    bool Writes;
  } Cases[] = {{kProfileDvdRom, false}, {kProfileDvdPlusRw, true}, {kProfileCdR, true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Profile);
    Load(C.Profile);
    Answer A = Run(cdb::ModeSense10(0x2A), 255);
    ASSERT_GOOD(A);
    const ProfileInfo* I = FindProfile(C.Profile);
    const uint32_t Fastest = std::min<uint32_t>(I->OneXKBps * I->MaxSpeedX, 0xFFFF);
    EXPECT_EQ(Be16(A.Data, 8 + 8), Fastest) << "read";
    EXPECT_EQ(Be16(A.Data, 8 + 18), C.Writes ? Fastest : 0u) << "fastest write";
    EXPECT_EQ(Be16(A.Data, 8 + 30), 1u);
    EXPECT_EQ(Be16(A.Data, 8 + 34), C.Writes ? Fastest : 0u) << "write-speed descriptor";
  }
}

}  // namespace
}  // namespace storage::test
