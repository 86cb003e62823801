// The execute core (retries with deadlines, sense, busy, conflicts) and the CDB builders.
#include <gtest/gtest.h>

#include "cdb_test_fixture.h"
#include "cdb/quirks.h"

#include <storage/medium.h>
#include <storage/recorder.h>
#include <filesystem>
#include <functional>
#include <cstring>

using namespace cdb_test;

namespace {

// Runs the command layer against a scripted drive. A test loads Drive->Script with statuses or
// Drive->Reply with data, calls one Cdb function on the shared command state S, then checks the
// returned code, the command bytes kept in Drive->Cdbs or the data in Drive->Written. Waits and
// deadlines are measured on NtClockNowMs. The RecorderPath tests at the end send the same
// functions through an emulated recorder on a storage port, where the target must be in the filter
// table and the drive opened before commands are sent.
class CdbTest : public DriveTest {};

TEST_F(CdbTest, Execute_ResultsByDriveAnswer) {
  const struct {
    const char* name;
    storage::ScsiResult in;
    USHORT expected;
  } cases[] = {
      {"reservation conflict at once", Status(SCSISTAT_RESERVATION_CONFLICT), 0x2161},
      {"illegal request decoded", Sense(5, 0x24), 0x2320},
      {"medium error", Sense(3, 0x11), 0x2343},
      {"other status", Status(0x28), 0x21CE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One answer per case is enough to rule out a retry: once the script runs out the drive
    // answers good, so a second attempt would return 0 instead of the expected code.
    Drive->Script = {c.in};
    EXPECT_EQ(c.expected, CdbTestUnitReady(&S));
  }
}

// Sense key 2 with 4/1 means becoming ready. Three refusals, one of them a busy status, plus the
// final success make the four TEST UNIT READY commands counted under opcode 0.
TEST_F(CdbTest, NotReady_BecomingReadyRetriedUntilDriveAnswers) {
  Drive->Script = {Sense(2, 4, 1), Status(SCSISTAT_BUSY), Sense(2, 4, 1)};
  EXPECT_EQ(0, CdbTestUnitReady(&S));
  EXPECT_EQ(4u, Count(0x00));
}

TEST_F(CdbTest, NotReady_OtherClassGivesUpAfterThreeSeconds) {
  // The script has to outlast the three seconds, or the drive would start answering good. 200
  // answers suffice as long as retries are on average at least 15 ms apart.
  for (int i = 0; i < 200; ++i) Drive->Script.push_back(Sense(2, 4, 0));
  ULONGLONG start = NtClockNowMs();
  EXPECT_EQ(0x2310, CdbTestUnitReady(&S));
  EXPECT_GE(NtClockNowMs() - start, 3000u);
  EXPECT_LT(NtClockNowMs() - start, 3200u);
}

TEST_F(CdbTest, NotReady_StuckBecomingReadyEndsAtDeadlineOrAbort) {
  Drive->StickyNotReady = true;
  // Without this limit a drive that stays in the becoming-ready state would be waited for without
  // end, as the minutes-long test below relies on.
  S.BecomingReadyLimitMs = 10000;
  ULONGLONG start = NtClockNowMs();
  EXPECT_EQ(0x23D0, CdbTestUnitReady(&S));
  EXPECT_GE(NtClockNowMs() - start, 10000u);
  // The drive is still stuck and the limit still set, so the different code shows that the abort
  // is reported in place of the deadline.
  S.AbortType = 2;
  EXPECT_EQ(0x217E, CdbTestUnitReady(&S));
}

// A long format keeps the drive becoming ready for minutes; neither the command nor the wait
// for readiness gives up on a clock of its own.
TEST_F(CdbTest, NotReady_BecomingReadyForMinutesIsWaitedFor) {
  const ULONG fourMinutes = 4u * 60u * 1000u;
  Drive->BecomingReadyUntilMs = NtClockNowMs() + fourMinutes;
  ULONGLONG start = NtClockNowMs();
  EXPECT_EQ(0, CdbTestUnitReady(&S));
  EXPECT_GE(NtClockNowMs() - start, fourMinutes);
  // The time is absolute and the first wait has already run past it. It must be set again, or
  // CdbWaitReady would meet a ready drive and return at once.
  Drive->BecomingReadyUntilMs = NtClockNowMs() + fourMinutes;
  start = NtClockNowMs();
  // The 4000 passed here does not cap the wait: the call succeeds after at least 240000 ms.
  EXPECT_EQ(0, CdbWaitReady(&S, 0, 4000));
  EXPECT_GE(NtClockNowMs() - start, fourMinutes);
}

TEST_F(CdbTest, EmptySense_NotReadyOnlyForProbingCommands) {
  // Sense with key 0 carries no reason for the failure. The disc information command is sent again
  // and the second attempt, with the script used up, receives Reply.
  Drive->Script = {Sense(0, 0)};
  Drive->Reply.assign(44, 0);
  CdbDiscInfo info;
  EXPECT_EQ(0, CdbReadDiscInfo(&S, &info)) << "0x2110, retried";
  EXPECT_EQ(2u, Count(0x51));
  Drive->Script = {Sense(0, 0)};
  UCHAR buf[2048];
  // The same empty sense on a read is final and comes back as an error, since a repeat would have
  // succeeded.
  EXPECT_EQ(0x230E, CdbRead10(&S, buf, 0, 1, FALSE));
}

TEST_F(CdbTest, LastSense_InformationFieldKeptWhenValid) {
  storage::ScsiResult r = Sense(3, 0x11);
  // 0xF0 is response code 0x70 with the valid bit 0x80 set. Bytes 3 to 6 then hold a big-endian
  // information field, here 0x00010203.
  r.Sense[0] = 0xF0;
  r.Sense[3] = 0x00, r.Sense[4] = 0x01, r.Sense[5] = 0x02, r.Sense[6] = 0x03;
  Drive->Script = {r};
  UCHAR buf[2048];
  CdbRead10(&S, buf, 5, 1, FALSE);
  EXPECT_EQ(0x010203u, CdbLastSense(&S));
  // The additional sense code sits in the high byte and its qualifier in the low one, so 0x11 with
  // qualifier 0 gives 0x1100.
  EXPECT_EQ(0x1100u, S.ExtendedDetail);
}

TEST_F(CdbTest, WaitReady_ReturnsAtDeadlineForDriveThatNeverReadies) {
  Drive->StickyNotReady = true;
  S.BecomingReadyLimitMs = 1000;
  EXPECT_EQ(0x23D0, CdbWaitReady(&S, 0, 4000, 5000));
  // The same state is used again after the timeout, so a wait that ran out must leave nothing in S
  // that makes a later one fail.
  Drive->StickyNotReady = false;
  EXPECT_EQ(0, CdbWaitReady(&S, 1000, 4000, 5000));
}

TEST_F(CdbTest, Builders_CdbBytes) {
  // Static because the lambdas below capture nothing: they may name a static local but not an
  // automatic one.
  static UCHAR buf[65536];
  // Each row pairs a call with the exact bytes it must send. Multi-byte fields are big-endian, so
  // speed 353 (0x161) becomes 1, 0x61, and reserving 0x1000 blocks puts 0x10 in byte 7. The tape
  // count -2 is a 24-bit two's complement number, FF FF FE. In the format rows byte 1 is 0x10 plus
  // a format code: type 0 gives 1, type 1 gives 7 and type 6 gives 5.
  const BuilderCase cases[] = {
      {"start stop", [](CdbCommandState* s) { CdbStartStopUnit(s, TRUE, TRUE, FALSE); }, {0x1B, 1, 0, 0, 2, 0}},
      {"prevent", [](CdbCommandState* s) { CdbPreventAllow(s, TRUE, TRUE); }, {0x1E, 0, 0, 0, 3, 0}},
      {"read fua", [](CdbCommandState* s) { CdbRead10(s, buf, 0x01020304, 2, TRUE); },
       {0x28, 8, 1, 2, 3, 4, 0, 0, 2, 0}},
      {"write10", [](CdbCommandState* s) { CdbWriteBlocks(s, buf, 0x10, 3, FALSE); },
       {0x2A, 0, 0, 0, 0, 0x10, 0, 0, 3, 0}},
      {"write12 streaming", [](CdbCommandState* s) { CdbWriteBlocks(s, buf, 0x10, 3, TRUE); },
       {0xAA, 0, 0, 0, 0, 0x10, 0, 0, 0, 3, 0x80, 0}},
      {"sync immediate", [](CdbCommandState* s) { CdbSynchronizeCache(s, TRUE); }, {0x35, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"set speed", [](CdbCommandState* s) { CdbSetCdSpeed(s, 353, 353); },
       {0xBB, 0, 1, 0x61, 1, 0x61, 0, 0, 0, 0, 0, 0}},
      {"blank", [](CdbCommandState* s) { CdbBlank(s, 1, TRUE, 0); }, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"close", [](CdbCommandState* s) { CdbCloseTrackSession(s, TRUE, 2, 0); }, {0x5B, 1, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"reserve", [](CdbCommandState* s) { CdbReserveTrack(s, 0x1000); }, {0x53, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}},
      {"track info", [](CdbCommandState* s) { CdbTrackInfo t; CdbReadTrackInfo(s, 0, &t); },
       {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 36, 0}},
      {"disc info", [](CdbCommandState* s) { CdbDiscInfo d; CdbReadDiscInfo(s, &d); }, {0x51, 0, 0, 0, 0, 0, 0, 0, 44, 0}},
      {"config", [](CdbCommandState* s) { ULONG a; CdbFeatureQuery(s, mmc::kFeatureDvdMinusWrite, 4, &a); },
       {0x46, 2, 0, 0x2F, 0, 0, 0, 0, 12, 0}},
      {"event", [](CdbCommandState* s) { CdbGetEventStatus(s, 16); }, {0x4A, 1, 0, 0, 16, 0, 0, 0, 8, 0}},
      {"mode sense 2A", [](CdbCommandState* s) { UCHAR p[64]; ULONG n; CdbModeSense10(s, 0x2A, p, 64, &n); },
       {0x5A, 8, 0x2A, 0, 0, 0, 0, 0, 38, 0}},
      {"format type 0", [](CdbCommandState* s) { CdbFormatUnit(s, 0, TRUE, 0xFFFFFFFF, 0); }, {0x04, 0x11, 0, 0, 0, 0}},
      {"format type 1", [](CdbCommandState* s) { CdbFormatUnit(s, 1, TRUE, 100, 0); }, {0x04, 0x17, 0, 0, 0, 0}},
      {"format type 6", [](CdbCommandState* s) { CdbFormatUnit(s, 6, TRUE, 100, 0); }, {0x04, 0x15, 0, 0, 0, 0}},
      {"format capacities", [](CdbCommandState* s) { ULONG b, p; CdbReadFormatCapacities(s, 0, &b, &p); },
       {0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0}},
      {"toc lead-out", [](CdbCommandState* s) { CdbTocTrack t; CdbReadTocTrack(s, 0xAA, &t); },
       {0x43, 0, 0, 0, 0, 0, 0xAA, 0, 12, 0}},
      {"load slot", [](CdbCommandState* s) { CdbLoadUnloadMedium(s, TRUE, 2); }, {0xA6, 1, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0}},
      {"opc", [](CdbCommandState* s) { CdbSendOpcInformation(s); }, {0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"performance", [](CdbCommandState* s) { USHORT v; CdbGetPerformance(s, &v); },
       {0xAC, 0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"dvd structure", [](CdbCommandState* s) { ULONG b; UCHAR t; CdbReadDvdStructure(s, &b, &t); },
       {0xAD, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}},
      {"mechanism", [](CdbCommandState* s) { UCHAR n; BOOLEAN p; CdbMechanismStatus(s, 0, &n, &p); },
       {0xBD, 0, 0, 0, 0, 0, 0, 0, 4, 8, 0, 0}},
      {"rewind", [](CdbCommandState* s) { CdbRewind(s, TRUE); }, {0x01, 1, 0, 0, 0, 0}},
      {"space back", [](CdbCommandState* s) { CdbSpace(s, 1, -2); }, {0x11, 1, 0xFF, 0xFF, 0xFE, 0}},
      {"read position", [](CdbCommandState* s) { ULONG p; CdbReadPosition(s, TRUE, &p); },
       {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  S.AnsiVersion = 2;
  ExpectCdbs(cases);
}

TEST_F(CdbTest, FormatUnit_ParameterListByType) {
  CdbFormatUnit(&S, 4, TRUE, 0x1000, 0);
  // A four-byte header is followed by one eight-byte descriptor. 0x82 is FOV (0x80) plus IMMED
  // (0x02), the next two bytes give the descriptor length 8, and the block count 0x1000 follows.
  // 0x4C is format type 0x13 shifted left by two, and the last byte is 16 although the caller
  // passed 0.
  EXPECT_EQ((std::vector<uint8_t>{0, 0x82, 0, 8, 0, 0, 0x10, 0, 0x4C, 0, 0, 16}), Drive->Written);
  CdbFormatUnit(&S, 2, FALSE, 0xFFFFFFFF, 0x20);
  // Type 2 is sent as 0x98, which is 0x26 shifted left by two, and here the caller's parameter
  // 0x20 does reach the last byte.
  EXPECT_EQ((std::vector<uint8_t>{0, 0x00, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x98, 0, 0, 0x20}), Drive->Written)
      << "not immediate: neither IMMED nor FOV";
  CdbFormatUnit(&S, 1, TRUE, 7, 0);
  // Type 1 uses a longer list than the others tested here: 16 bytes, with the low byte of the
  // block count at the very end.
  EXPECT_EQ(16u, Drive->Written.size());
  EXPECT_EQ(7, Drive->Written[15]);
  EXPECT_EQ(0x82, Drive->Written[1]) << "immediate: a long format is waited for, and can be aborted";
  // A type outside the known set is refused with a code instead of being sent with a guessed
  // descriptor.
  EXPECT_EQ(0x1A, QCode(CdbFormatUnit(&S, 9, TRUE, 0, 0)));
}

TEST_F(CdbTest, FormatCapacities_ListLengthNeverReadPastAnswer) {
  // Claims 0xF8 bytes of list, sends one descriptor after the current capacity.
  Drive->Reply = {0, 0, 0, 0xF8, 0, 0, 1, 0, 2, 0, 8, 0, 0, 0, 2, 0, 0x90, 0, 0, 0x20};
  // Both start nonzero so that a result the call failed to store cannot pass for a real one.
  ULONG blocks = 1, param = 1;
  // The descriptor after the current capacity reads 0x200 blocks, then 0x90, which is format type
  // 0x24 shifted left by two, then parameter 0x20.
  EXPECT_EQ(0, CdbReadFormatCapacities(&S, 2, &blocks, &param));
  EXPECT_EQ(0x200u, blocks);
  EXPECT_EQ(0x20u, param);
  // A missing descriptor is not an error. The call succeeds and must overwrite the 0x200 left in
  // blocks with 0.
  EXPECT_EQ(0, CdbReadFormatCapacities(&S, 4, &blocks, &param));
  EXPECT_EQ(0u, blocks) << "no such descriptor in what arrived";
  // Type 0 selects the current capacity that precedes the list, 0x100 blocks.
  EXPECT_EQ(0, CdbReadFormatCapacities(&S, 0, &blocks, &param));
  EXPECT_EQ(0x100u, blocks);
}

TEST_F(CdbTest, Quirks_ChangeWriteAndBlankForms) {
  static UCHAR buf[8192];
  S.Quirks = CDB_QUIRK_ALWAYS_WRITE12;
  CdbWriteBlocks(&S, buf, 1, 1, FALSE);
  EXPECT_EQ(0xAA, Drive->Cdbs.back()[0]);
  // The quirk changes the opcode only: the streaming bit, 0x80 in byte 10, still depends on the
  // last argument.
  EXPECT_EQ(0, Drive->Cdbs.back()[10]);
  // This assignment replaces the earlier quirk, so the write is back in its ten-byte form and byte
  // 9 is its last byte.
  S.Quirks = CDB_QUIRK_WRITE10_BYTE9_BIT7 | CDB_QUIRK_BLANK_TYPE7;
  CdbWriteBlocks(&S, buf, 1, 1, FALSE);
  EXPECT_EQ(0x80, Drive->Cdbs.back()[9]);
  CdbBlank(&S, 1, TRUE, 0);
  // The same call sends 0x11 without the quirk. With it the whole byte becomes 7, so the 0x10
  // immediate bit goes as well as the blank type.
  EXPECT_EQ(7, Drive->Cdbs.back()[1]);
}

TEST_F(CdbTest, ModeSense_ReadsOnlyWhatCameBackAndDropsBlockDescriptor) {
  // A drive that answers 20 of the 38 bytes asked for page 0x2A.
  Drive->Reply.assign(20, 0);
  // The page starts after the eight-byte header and states 28 more bytes, so the drive promises 8
  // + 2 + 28 = 38 while sending 20. The returned count must follow what arrived.
  Drive->Reply[9] = 28;
  Drive->Reply[8] = 0x2A;
  // Left uninitialised, so the zero expected at byte 37 has to come from the call clearing the
  // buffer.
  UCHAR page[64];
  ULONG n = 0;
  EXPECT_EQ(0, CdbModeSense10(&S, 0x2A, page, sizeof(page), &n));
  EXPECT_EQ(20u, n);
  EXPECT_EQ(0, page[37]) << "nothing past the answer is kept";
  // With this quirk the call asks for 46 bytes, 38 plus an eight-byte block descriptor, and then
  // removes the descriptor. The page code moves from byte 16 of the answer to byte 8 of the
  // result.
  S.Quirks = CDB_QUIRK_MODE_SENSE_BLOCK_DESCRIPTOR;
  Drive->Reply.assign(46, 0);
  Drive->Reply[16] = 0x2A;
  EXPECT_EQ(0, CdbModeSense10(&S, 0x2A, page, sizeof(page), &n));
  EXPECT_EQ(46u - 8, n);
  EXPECT_EQ(0x2A, page[8]);
  EXPECT_EQ(46, Drive->Cdbs.back()[8]);
  // 40 bytes would hold the 38 that remain in the end, but the size is checked against the 46
  // asked for.
  EXPECT_NE(0, CdbModeSense10(&S, 0x2A, page, 40, &n)) << "buffer smaller than the allocation";
}

TEST_F(CdbTest, FeatureProbes_AnswersAndShortData) {
  // Bytes 6 and 7 hold the current profile 0x0013. A descriptor for feature 0x002F follows at byte
  // 8, with four bytes of feature data from byte 12.
  std::vector<uint8_t> rw = {0, 0, 0, 12, 0, 0, 0x00, 0x13, 0x00, 0x2F, 0x01, 4, 0x0A, 0, 0, 0};
  const struct {
    const char* name;
    std::vector<uint8_t> reply;
    USHORT feature;
    ULONG kind;
    USHORT result;
    ULONG answer;
  } cases[] = {
      {"profile current", rw, mmc::kFeatureProfileList, 0, 0, mmc::kProfileDvdRwRestricted},
      {"restricted overwrite kind 4", rw, mmc::kFeatureDvdMinusWrite, 4, 0, 1},
      {"no descriptor", {0, 0, 0, 4, 0, 0, 0, 0x13}, mmc::kFeatureDvdMinusWrite, 4, 0, 0},
      {"lying length, short answer", {0, 0, 0xFF, 0xFF, 0, 0}, mmc::kFeatureDvdPlusRw, 0, 0, 0},
      {"never asked", rw, 0x33, 0, 0x231A, 0},
      {"vendor speeds absent", {0, 0, 0, 4, 0, 0, 0, 0}, mmc::kFeatureVendorSpeeds, 16, 0x230E, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive->Reply = c.reply;
    size_t before = Drive->Cdbs.size();
    // The odd starting value shows that the answer is written in each case, including the two that
    // return an error.
    ULONG answer = 99;
    EXPECT_EQ(c.result, CdbFeatureQuery(&S, c.feature, c.kind, &answer));
    EXPECT_EQ(c.answer, answer);
    if (c.feature == 0x33) {
      // A feature outside the known set is turned down before any command is sent.
      EXPECT_EQ(before, Drive->Cdbs.size());
    }
  }
  Drive->Reply = rw;
  ULONG mask = 0;
  EXPECT_EQ(0, CdbFeatureCaps(&S, mmc::kFeatureDvdMinusWrite, 4, &mask));
  // In the mask, 1 stands for yes, 2 for no, and 4 goes with an answer that carries the feature's
  // descriptor.
  EXPECT_EQ(4u | 2u, mask) << "byte 12 lies past the 12 bytes asked for: never read";
  Drive->Reply[13] = 0x01;
  // Turns the same answer into a descriptor for feature 0x0037, whose yes now comes from bit 0 of
  // byte 13.
  Drive->Reply[9] = 0x37;
  EXPECT_EQ(0, CdbFeatureCaps(&S, mmc::kFeatureCdRwMediaWrite, 1, &mask));
  EXPECT_EQ(4u | 1u, mask);
  // The media open asks the double-layer DVD+RW feature for its write bit.
  Drive->Reply = {0, 0, 0, 12, 0, 0, 0x00, 0x2B, 0x00, 0x3A, 0x01, 4, 0x01, 0, 0, 0};
  EXPECT_EQ(0, CdbFeatureCaps(&S, mmc::kFeatureDvdPlusRwDualLayer, 2, &mask));
  EXPECT_EQ(4u | 1u, mask);
  // This probe asks for 16 bytes, so its write bit in byte 12 lies inside the requested length,
  // unlike in the restricted overwrite probe above.
  EXPECT_EQ(16, Drive->Cdbs.back()[8]);
  // A bare length field with no descriptor still counts as success, and the mask is then a plain
  // no without the 4 bit.
  Drive->Reply = {0, 0, 0, 0};
  EXPECT_EQ(0, CdbFeatureCaps(&S, mmc::kFeatureDvdMinusWrite, 4, &mask));
  EXPECT_EQ(2u, mask);
}

// The DVD-R/-RW write feature is read by the current profile: kind 4 asks for restricted
// overwrite, kind 8 for a DVD-RW in either mode, any other kind for write-once DVD-R media.
TEST_F(CdbTest, FeatureProbes_DvdMinusWriteKindsFollowTheProfile) {
  const struct {
    USHORT profile;
    ULONG kind;
    ULONG answer;
  } cases[] = {
      {mmc::kProfileDvdR, 0, 1},           {mmc::kProfileDvdRDl, 0, 1},
      {mmc::kProfileDvdRDlJump, 0, 1},     {mmc::kProfileDvdRwRestricted, 0, 0},
      {mmc::kProfileDvdRwSequential, 0, 0}, {mmc::kProfileDvdRwRestricted, 4, 1},
      {mmc::kProfileDvdRwSequential, 4, 0}, {mmc::kProfileDvdRDlJump, 4, 0},
      {mmc::kProfileDvdRwRestricted, 8, 1}, {mmc::kProfileDvdRwSequential, 8, 1},
      {mmc::kProfileDvdR, 8, 0},           {mmc::kProfileDvdRDlJump, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "profile " << c.profile << " kind " << c.kind);
    // The feature data bytes are all zero, so the profile in bytes 6 and 7 is all that tells one
    // case from another.
    Drive->Reply = {0, 0, 0, 12, 0, 0, UCHAR(c.profile >> 8), UCHAR(c.profile), 0x00, 0x2F, 0x01, 4, 0, 0, 0, 0};
    ULONG answer = 99, mask = 99;
    EXPECT_EQ(0, CdbFeatureQuery(&S, mmc::kFeatureDvdMinusWrite, c.kind, &answer));
    EXPECT_EQ(c.answer, answer);
    if (c.kind == 4) continue;  // the caps probe reads kind 4 from the descriptor's bits instead
    EXPECT_EQ(0, CdbFeatureCaps(&S, mmc::kFeatureDvdMinusWrite, c.kind, &mask));
    // A yes gives 5 and a no gives 6.
    EXPECT_EQ(4u | (c.answer ? 1u : 2u), mask);
  }
}

// The answer's header names the class it reports: operational change is class 1 (asked with
// mask 2), whose byte 5 bit 7 says another program holds the medium in; media is class 4.
TEST_F(CdbTest, EventStatus_DecodedByTheAnswersClass) {
  // The request mask is 1 shifted by the class: class 1 is asked for with 2, class 4 with 16. In
  // the replies byte 2 holds the class, with 0x80 added when no event is available, byte 4 the
  // event code and byte 5 the status. For media, status bit 1 means a disc is present, which is
  // why event 3 is an error with status 0 but not with status 2.
  const struct {
    const char* name;
    UCHAR mask;
    std::vector<uint8_t> reply;
    USHORT result;
  } cases[] = {
      {"persistently prevented", 2, {0, 6, 0x01, 0x12, 0, 0x80, 0, 0}, 0x2157},
      {"operational change, not prevented", 2, {0, 6, 0x01, 0x12, 0, 0x00, 0, 0}, 0},
      {"power class bit 7 means nothing here", 2, {0, 6, 0x02, 0x12, 0, 0x80, 0, 0}, 0},
      {"no event available", 2, {0, 2, 0x81, 0x12, 0, 0x80, 0, 0}, 0},
      {"media removal request", 16, {0, 6, 0x04, 0x12, 0x01, 0x02, 0, 0}, 0x2157},
      {"new media", 16, {0, 6, 0x04, 0x12, 0x02, 0x02, 0, 0}, 0x2196},
      {"media removed, none present", 16, {0, 6, 0x04, 0x12, 0x03, 0x00, 0, 0}, 0x2154},
      {"media removed, present again", 16, {0, 6, 0x04, 0x12, 0x03, 0x02, 0, 0}, 0},
      {"answer too short for an event", 16, {0, 6, 0x04, 0x12, 0x01}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive->Reply = c.reply;
    EXPECT_EQ(c.result, CdbGetEventStatus(&S, c.mask));
    EXPECT_EQ(c.mask, Drive->Cdbs.back()[4]);
  }
}

TEST_F(CdbTest, Inquiry_TrimsStringsAndMapsTypes) {
  // Inquiry strings are fixed-width, padded with spaces and have no terminator: 8 bytes of vendor
  // at 8, 16 of product at 16 and 4 of revision at 32.
  std::vector<uint8_t> d(36, ' ');
  d[0] = 5, d[1] = 0x80, d[2] = 2;
  memcpy(&d[8], "YAMAHA  ", 8);
  memcpy(&d[16], "RRD2200         ", 16);
  memcpy(&d[32], "1.0 ", 4);
  Drive->Reply = d;
  CdbInquiryData q;
  ASSERT_EQ(0, CdbInquiry(&S, &q));
  EXPECT_STREQ("YAMAHA", q.Vendor);
  EXPECT_STREQ("RRD2200", q.Product);
  EXPECT_STREQ("1.0", q.Revision);
  // Device type 5 from byte 0 is mapped to the layer's own value 0, not copied.
  EXPECT_EQ(0, q.PeripheralType);
  // Removable bit 0x80 from byte 1 combined with version 2 from byte 2.
  EXPECT_EQ(0x82, q.RemovableVersion);
}

}  // namespace

// The emulated recorder through the whole path: enumeration, open, wait ready past the unit
// attention of a freshly loaded disc, identification and probes.
class RecorderPath : public ::testing::Test {
 protected:
  void SetUp() override {
    NtClockUseVirtual(TRUE);
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array and not a
    // string literal.
    char dir[] = "/tmp/cdbport_rec_XXXXXX";
    Dir = mkdtemp(dir);
    std::string error;
    auto disc = storage::Medium::CreateBlank(Dir + "/disc", storage::kProfileCdRw, 0, &error);
    ASSERT_TRUE(disc) << error;
    auto rec = std::make_unique<storage::Recorder>(
        storage::RecorderModel::CdRecorder({5, true, "YAMAHA", "CRW2200E", "1.0"}));
    rec->InsertMedium(std::move(disc));
    storage::PortConfig config;
    config.PortNumber = 4;
    ASSERT_EQ(STATUS_SUCCESS, storage::ScsiPort::Create(config, &Port));
    ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, 1, 0, std::move(rec), &Target));
    // This extra reference keeps the device object valid after TearDown destroys the port.
    // TearDown gives it back last, once nothing else uses Target.
    ObReferenceObject(Target);
    // The first four numbers are port, path, target and LUN. They have to agree with PortNumber
    // and the AddTarget call, because OpenDrive is asked for a drive by the same four.
    CdbDriveAddress a = {4, 0, 1, 0, 5, Port->MaximumTransferLength(), Target};
    ASSERT_EQ(STATUS_SUCCESS, CdbFilterTableAdd(Target, &a));
    ASSERT_EQ(0, CdbPlatformOpen(&S.Platform));
    CdbInitCommandState(&S);
  }
  void TearDown() override {
    // The twin-drive test has already closed its drive by this point, so closing must also work on
    // a state with no drive open.
    CdbPlatformCloseDrive(&S);
    CdbPlatformClose(&S.Platform);
    CdbFilterTableRemove(Target);
    Port.reset();
    ObDereferenceObject(Target);
    std::filesystem::remove_all(Dir);
  }
  std::string Dir;
  std::unique_ptr<storage::ScsiPort> Port;
  PDEVICE_OBJECT Target = nullptr;
  CdbCommandState S = {};
};

TEST_F(RecorderPath, OpenDrive_FindsRecorderAndAppliesItsQuirks) {
  EXPECT_EQ(Q_NO_DRIVE, CdbPlatformOpenDrive(&S, "YAMAHA", "CRW2200E", {4, 1, 1, 0}, 1)) << "wrong path";
  ASSERT_EQ(0, CdbPlatformOpenDrive(&S, "YAMAHA", "CRW2200E", {4, 0, 1, 0}, 1));
  EXPECT_EQ(0x200002u, S.Quirks);
  EXPECT_EQ(3, S.RecorderClass);
  EXPECT_TRUE(S.Platform.CdRom);
  EXPECT_TRUE(S.Platform.ScsiBus);
  EXPECT_EQ(0, CdbWaitReady(&S, 0, 4000));
  ULONG profile = 0;
  EXPECT_EQ(0, CdbFeatureQuery(&S, mmc::kFeatureProfileList, 0, &profile));
  EXPECT_EQ(storage::kProfileCdRw, profile);
  CdbDiscInfo info;
  ASSERT_EQ(0, CdbReadDiscInfo(&S, &info));
  EXPECT_EQ(0, info.DiscStatus) << "blank";
  EXPECT_TRUE(info.Erasable);
  UCHAR page[64];
  ULONG n = 0;
  EXPECT_EQ(0, CdbModeSense10(&S, 0x2A, page, sizeof(page), &n));
  EXPECT_LE(n, 38u);
  // The page follows the eight-byte header. The mask keeps the six-bit page code and drops the two
  // flag bits above it.
  EXPECT_EQ(0x2A, page[8] & 0x3F);
}

// Two identical recorders on one path: the one asked for by target is the one opened.
TEST_F(RecorderPath, OpenDrive_TellsIdenticalDrivesApartByTarget) {
  // Vendor, product and revision equal those of the first recorder, leaving the target number as
  // the only way to tell the two apart.
  auto twin = std::make_unique<storage::Recorder>(
      storage::RecorderModel::CdRecorder({5, true, "YAMAHA", "CRW2200E", "1.0"}));
  PDEVICE_OBJECT twinTarget = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, 2, 0, std::move(twin), &twinTarget));
  ObReferenceObject(twinTarget);
  CdbDriveAddress a = {4, 0, 2, 0, 5, Port->MaximumTransferLength(), twinTarget};
  ASSERT_EQ(STATUS_SUCCESS, CdbFilterTableAdd(twinTarget, &a));
  EXPECT_EQ(Q_NO_DRIVE, CdbPlatformOpenDrive(&S, "YAMAHA", "CRW2200E", {4, 0, 2, 1}, 1)) << "no LUN 1";
  ASSERT_EQ(0, CdbPlatformOpenDrive(&S, "YAMAHA", "CRW2200E", {4, 0, 2, 0}, 1));
  EXPECT_EQ(2, S.Platform.Drive.Target);
  // S holds one open drive at a time, so it is closed before the other recorder is opened with it.
  CdbPlatformCloseDrive(&S);
  ASSERT_EQ(0, CdbPlatformOpenDrive(&S, "YAMAHA", "CRW2200E", {4, 0, 1, 0}, 1));
  EXPECT_EQ(1, S.Platform.Drive.Target);
  CdbPlatformCloseDrive(&S);
  // TearDown only cleans up Target. The twin's table entry and reference are released here, entry
  // first so that the table does not keep a pointer to an object already given up.
  CdbFilterTableRemove(twinTarget);
  ObDereferenceObject(twinTarget);
}

TEST_F(RecorderPath, Atip_OfBlankCdRw) {
  ASSERT_EQ(0, CdbPlatformOpenDrive(&S, "YAMAHA", "CRW2200E", {4, 0, 1, 0}, 1));
  ASSERT_EQ(0, CdbWaitReady(&S, 0, 4000));
  CdbAtipInfo atip = {};
  ASSERT_EQ(0, CdbReadTocAtip(&S, &atip));
  EXPECT_EQ(0x40, atip.DiscFlags & 0x40) << "rewritable disc type";
  // The lead-in begins before block 0, so the negative address is compared as a wrapped ULONG.
  // Disc time 97:26:66 is 438516 frames, and less 450150 that gives -11634.
  EXPECT_EQ(ULONG(-11634), atip.LeadInStart);
  CdbTrackInfo invisible;
  // Track 0 is sent as number 0xFF, the invisible track. On a blank disc it covers the whole free
  // area, so its start plus its free blocks must meet the lead-out read separately from the ATIP.
  ASSERT_EQ(0, CdbReadTrackInfo(&S, 0, &invisible));
  EXPECT_EQ(invisible.Start + invisible.Free, atip.LeadOutStart);
}
