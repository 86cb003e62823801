// The tape drive as a unit: the change reported after a load, loading and unloading as the
// engine opens and closes a tape, retension, removal prevention, the operator's side, and CDBs
// that are malformed.
#include "tape_test_fixture.h"

namespace storage::test {
namespace {

using namespace tapecdb;

// Load is not called, because its SettleReady would take the conditions that this test wants to
// see one by one.
TEST_F(TapeTest, AnInsertedCartridgeIsReportedThenBecomesReady) {
  Answer A = Run(Inquiry(), 36);
  ASSERT_GOOD(A);
  EXPECT_EQ(1, A.Data[0]) << "sequential access";
  EXPECT_EQ(0x80, A.Data[1]) << "removable";
  // Bytes 8 to 35 hold 8 characters of vendor, 16 of product and 4 of revision, padded with
  // spaces.
  EXPECT_EQ("ZEV     VIRTUAL TAPE    1.00", std::string(A.Data.begin() + 8, A.Data.end()));
  // The power-on attention is still pending after INQUIRY, which answers without reporting or
  // clearing it. Once it is taken, the empty drive reports that no medium is present.
  EXPECT_SENSE(Run({0x00, 0, 0, 0, 0, 0}), 6, 0x29, 0) << "power on";
  EXPECT_SENSE(Run({0x00, 0, 0, 0, 0, 0}), 2, 0x3A, 0);

  std::string Error;
  Drive->InsertCartridge(TapeCartridge::CreateBlank(Base(), *FindTapeFormat("DDS-3"), 64, &Error));
  // The medium change is reported once, to whichever command comes next. After that the drive says
  // it is becoming ready until the clock has moved on.
  EXPECT_SENSE(Run(ReadPosition(), 20), 6, 0x28, 0);
  EXPECT_SENSE(Run({0x00, 0, 0, 0, 0, 0}), 2, 0x04, 0x01);
  A = Run(RequestSense(), 26);
  EXPECT_EQ(2, A.Data[2] & 0x0F) << "REQUEST SENSE says the same";
  NtClockAdvance(3000);
  EXPECT_GOOD(Run({0x00, 0, 0, 0, 0, 0}));
  // Byte 4 opens the block descriptor and holds the density code, which depends on the cartridge's
  // format. An empty drive reports 0 there, as the next test checks.
  EXPECT_EQ(0x25, Sense(0x00)[4]);
}

TEST_F(TapeTest, UnloadAndLoadAsTheEngineClosesAndOpensATape) {
  Load();
  ASSERT_GOOD(Write(0, 4));
  ASSERT_GOOD(Run(LoadUnload(0)));
  EXPECT_FALSE(Drive->HasCartridge());
  EXPECT_SENSE(Run({0x00, 0, 0, 0, 0, 0}), 2, 0x3A, 0);
  EXPECT_EQ(0, Sense(0x00)[4]) << "mode sense answers without a cartridge";
  ASSERT_GOOD(Run(LoadUnload(0))) << "already out";

  // Without the immediate bit the load waits on the clock until the tape is ready.
  ASSERT_GOOD(Run(LoadUnload(kLoad)));
  // Ready at once although the test did not advance the clock, because the load command itself let
  // the time pass.
  EXPECT_GOOD(Run({0x00, 0, 0, 0, 0, 0}));
  EXPECT_EQ(0u, Block());
  // The cartridge that comes back is the one unloaded, with its data. Reading it also moves the
  // tape to 4, which lets the next load prove that it rewinds.
  Answer A = Read(4);
  ASSERT_GOOD(A);
  EXPECT_EQ(TapeBlocks(0, 4), A.Data);

  // A load of a loaded tape rewinds it; an immediate one leaves the drive becoming ready.
  ASSERT_GOOD(Run(LoadUnload(kLoad)));
  EXPECT_EQ(0u, Block());
  ASSERT_GOOD(Run(LoadUnload(0)));
  // With the immediate bit the command returns before the load is done, so the clock has to be
  // advanced by hand.
  ASSERT_GOOD(Run(LoadUnload(kLoad, true)));
  EXPECT_SENSE(Run({0x00, 0, 0, 0, 0, 0}), 2, 0x04, 0x01);
  NtClockAdvance(3000);
  EXPECT_GOOD(Run({0x00, 0, 0, 0, 0, 0}));
  EXPECT_SENSE(Run(LoadUnload(kLoad | 0x04)), 5, 0x24, 0) << "end of tape with a load";
}

// The same retension is sent with and without the immediate bit. The first leaves the drive
// becoming ready until the clock moves, and the second passes the time itself, so the drive
// answers straight afterwards.
TEST_F(TapeTest, RetensionKeepsTheDriveBusyUnlessTheCommandWaits) {
  Load();
  ASSERT_GOOD(Write(0, 2));
  ASSERT_GOOD(Run(LoadUnload(kLoad | kRetension, true)));
  EXPECT_SENSE(Run({0x00, 0, 0, 0, 0, 0}), 2, 0x04, 0x01);
  NtClockAdvance(60000);
  EXPECT_GOOD(Run({0x00, 0, 0, 0, 0, 0}));
  EXPECT_EQ(0u, Block());

  ASSERT_GOOD(Run(LoadUnload(kLoad | kRetension)));
  EXPECT_GOOD(Run({0x00, 0, 0, 0, 0, 0})) << "the command returned when the wind was done";
}

// Prevention refuses the unload command with a sense code, while the eject button is ignored and
// the cartridge stays in.
TEST_F(TapeTest, PreventionHoldsTheCartridgeAgainstUnloadAndTheEjectButton) {
  Load();
  ASSERT_GOOD(Run(PreventAllow(true)));
  EXPECT_SENSE(Run(LoadUnload(0)), 5, 0x53, 0x02);
  Drive->PressEjectButton();
  EXPECT_TRUE(Drive->HasCartridge());
  Answer A = Run(LogSense(0x2E), 324);
  // Flag 10 is at byte 8 + 5 * 9 = 53, by the same layout as the write-protect flag.
  EXPECT_EQ(1, A.Data[8 + 5 * 9] & 1) << "flag 10, no removal";

  ASSERT_GOOD(Run(PreventAllow(false)));
  Drive->PressEjectButton();
  EXPECT_FALSE(Drive->HasCartridge());
  // Taking the cartridge out is reported as a medium change first, and only then as a missing
  // medium.
  EXPECT_SENSE(Run({0x00, 0, 0, 0, 0, 0}), 6, 0x28, 0);
  EXPECT_SENSE(Run({0x00, 0, 0, 0, 0, 0}), 2, 0x3A, 0);
  Drive->PressEjectButton();  // pushed back in
  EXPECT_TRUE(Drive->HasCartridge());
  SettleReady();
}

// Removal is still prevented when RemoveCartridge is called, yet it hands the cartridge over:
// prevention does not bind this call.
TEST_F(TapeTest, ARemovedCartridgeKeepsItsDataAndMarksForAnotherDrive) {
  Load();
  ASSERT_GOOD(Write(0, 3));
  ASSERT_GOOD(Run(WriteFilemarks(2)));
  ASSERT_GOOD(Write(5, 1));
  ASSERT_GOOD(Run(PreventAllow(true)));
  std::unique_ptr<TapeCartridge> T = Drive->RemoveCartridge();
  ASSERT_TRUE(T);
  EXPECT_SENSE(Run({0x00, 0, 0, 0, 0, 0}), 6, 0x28, 0);
  // The object is destroyed before Load reads the cartridge again, so what follows comes from the
  // files under Base() and not from memory.
  T.reset();

  std::string Error;
  T = TapeCartridge::Load(Base(), &Error);
  ASSERT_TRUE(T) << Error;
  // Three blocks, two filemarks and one block end at 3 + 2 + 1 = 6.
  EXPECT_EQ(6u, T->State().Partitions[0].Eod);
  MakeDrive(TapeModel::CapabilitiesTape({1, true, "ZEV", "OTHER TAPE", "2.00"}));
  Drive->InsertCartridge(std::move(T));
  SettleReady();
  // The filemarks are at 3 and 4, so spacing over both from the beginning lands on block 5.
  ASSERT_GOOD(Run(Space(kFilemarks, 2)));
  Answer A = Read(1);
  ASSERT_GOOD(A);
  EXPECT_EQ(TapeBlocks(5, 1), A.Data);
}

// The tape stands at 2 with the end of data at 4. The position check and the space at the end
// together show that no refused command moved the tape or wrote to it.
TEST_F(TapeTest, MalformedCommandsAreRefusedAndMoveNothing) {
  Load();
  ASSERT_GOOD(Write(0, 4));
  ASSERT_GOOD(Run(Locate(0, 2)));
  struct {
    const char* What;
    std::vector<uint8_t> Cdb;
    uint32_t In;
    int Asc;
  } Cases[] = {
      {"unknown opcode", {0xFF, 0, 0, 0, 0, 0}, 0, 0x20},
      {"old LUN bits", {0x01, 0x20, 0, 0, 0, 0}, 0, 0x25},
      {"reserved bit of REWIND", {0x01, 0, 0x01, 0, 0, 0}, 0, 0x24},
      {"READ POSITION cut short", {0x34, 0, 0, 0, 0, 0}, 20, 0x24},
      {"LOG SENSE subpage", {0x4D, 0, 0x40, 0x01, 0, 0, 0, 0, 68, 0}, 68, 0x24},
      {"setmarks", {0x10, 0x02, 0, 0, 1, 0}, 0, 0x24},
      {"linked command", {0x08, 1, 0, 0, 1, 0x01}, 512, 0x24},
      {"buffer smaller than the blocks", Read6(2), 512, 0x24},
      {"LOCATE to a partition that is not there", Locate(kChangePartition, 0, 3), 0, 0x24},
  };
  // The sense key is 5 and the qualifier 0 for all cases, so the table carries only the additional
  // sense code.
  for (const auto& C : Cases) EXPECT_SENSE(Run(C.Cdb, C.In), 5, C.Asc, 0) << C.What;

  std::vector<uint8_t> M = Sense(0x00);
  // A block length of 0 is itself accepted. It makes the fixed-block commands invalid, since their
  // count would have no unit.
  M[9] = M[10] = M[11] = 0;  // variable-block mode
  ASSERT_GOOD(Select(M));
  EXPECT_SENSE(Read(1), 5, 0x24, 0) << "fixed blocks without a block length";
  EXPECT_SENSE(Write(2, 1), 5, 0x24, 0);
  EXPECT_EQ(2u, Block());
  ASSERT_GOOD(Run(Space(kEndOfData, 0)));
  EXPECT_EQ(4u, Block());
}

TEST_F(TapeTest, RandomCommandsGetAnswersAndLeaveASoundCartridge) {
  Load("QIC-525", 128);
  ASSERT_GOOD(Write(0, 8));
  CommandStorm(*Drive,
               {0x00, 0x01, 0x02, 0x03, 0x05, 0x08, 0x0A, 0x0C, 0x10, 0x11, 0x12, 0x15, 0x19, 0x1A, 0x1B, 0x1E,
                0x2B, 0x34, 0x4D, 0x55, 0xFF},
               12345, [&] {
                 // The storm includes 0x1B, which can unload the tape. Pressing the button puts it
                 // back, so that later commands meet a loaded drive.
                 if (!Drive->HasCartridge()) Drive->PressEjectButton();
               });
  std::unique_ptr<TapeCartridge> T = Drive->RemoveCartridge();
  ASSERT_TRUE(T);
  // Destroying the cartridge before loading it again makes the stored files the thing under test,
  // whatever the random commands did.
  T.reset();
  std::string Error;
  EXPECT_TRUE(TapeCartridge::Load(Base(), &Error)) << Error;
}

}  // namespace
}  // namespace storage::test
