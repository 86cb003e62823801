// QFORMAT through the engine's queue on the emulated recorder: written rewritable discs are
// blanked and blank ones formatted, waiting as long as the drive works (past any command
// time-out) and ending early only on abort or removal; media that cannot be formatted, and
// erase kinds a drive cannot do, are refused instead of reported done.
#include <algorithm>
#include <cstring>

#include "cdb/quirks.h"
#include <wait_until.h>

#include "driver/cdbport_data.h"
#include "medium_client.h"
#include "vendor_client.h"

namespace {

constexpr ULONG kFullFormat = 0;

class MediaFormat : public MediumClient {
 protected:
  void WrittenDisc(uint16_t Profile) {
    Insert(Profile);
    WriteBlocks(0, 320);
    ASSERT_EQ(Q_SUCCESS, Open());
    ASSERT_NE(0u, Media().DiscState);
    Log.Take();
  }
  // QFORMAT of this kind, given where clients put it.
  QRESULT Format(ULONG Kind) {
    IOREQ r = Request(QFORMAT);
    r.CommandValue = Kind;
    return RunWithScratch(r);
  }
  // FORMAT UNIT format codes (parameter byte 8) the engine sent.
  std::vector<uint8_t> FormatCodes() {
    std::vector<uint8_t> out;
    for (const auto& e : Log.Take())
      if (e.Cdb[0] == scsiop::kFormatUnit && e.DataOut.size() > 8) out.push_back(e.DataOut[8]);
    return out;
  }
};

TEST_F(MediaFormat, AWrittenRewritableDiscIsErasedWhileTheDriveWorks) {
  for (uint16_t profile : {storage::kProfileCdRw, storage::kProfileDvdRwSequential}) {
    SCOPED_TRACE(testing::Message() << "profile 0x" << std::hex << profile);
    WrittenDisc(profile);
    const ULONGLONG start = NtClockNowMs();
    ASSERT_EQ(Q_SUCCESS, Format(kFullFormat));
    const ULONGLONG took = NtClockNowMs() - start;
    size_t polls = 0;
    for (const auto& e : Log.Take()) polls += e.Cdb[0] == scsiop::kTestUnitReady;
    EXPECT_GT(took, 120000u) << "a full erase outlasts any command time-out";
    EXPECT_GT(polls, took / 1000) << "the drive was asked how far it was";
    EXPECT_EQ(0u, Media().NextWritable);

    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    EXPECT_EQ(0u, Media().DiscState) << "blank again";
    const USHORT status = info.StatusBits;
    EXPECT_EQ(MI_WRITEABLE | MI_REWRITES, status & (MI_WRITEABLE | MI_REWRITES));
  }
}

// The erase runs for minutes; the client's abort, or the disc taken out, end the wait.
TEST_F(MediaFormat, ALongEraseEndsOnAbortOrRemoval) {
  for (bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "removal");
    WrittenDisc(storage::kProfileDvdRwSequential);
    NtClockSetAutoAdvance(FALSE);
    std::vector<UCHAR> scratch(2048);
    IOREQ format = Request(QFORMAT);
    format.Data = scratch.data();
    ASSERT_EQ(STATUS_SUCCESS, C->Queue(&format));
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(Log.Lock);
      return std::any_of(Log.Sent.begin(), Log.Sent.end(), [](const CdbLog::Entry& e) { return e.Cdb[0] == scsiop::kBlank; });
    }, "the erase to start", [] { NtClockAdvance(100); }));
    for (int i = 0; i < 30; ++i) NtClockAdvance(1000);  // well into the erase
    if (abort) C->Abort(ABORT_HARD);
    else Rec->RemoveMedium();
    NtClockSetAutoAdvance(TRUE);
    ASSERT_EQ(&format, C->Dequeue(DEQ_WAIT));
    EXPECT_EQ(abort ? Q_ABORTED : Q_NO_MEDIA, format.Status);
  }
}

// A drive that cannot erase in the background holds the command until the erase is done,
// longer than any ordinary command may take.
TEST_F(MediaFormat, AnEraseTheDriveHoldsIsWaitedForToItsEnd) {
  WrittenDisc(storage::kProfileDvdRwSequential);
  CdbCommandState& s = C->Engine()->Context.Command;
  s.Quirks |= CDB_QUIRK_NO_IMMEDIATE_CLOSE;
  const ULONGLONG start = NtClockNowMs();
  EXPECT_EQ(Q_SUCCESS, Format(kFullFormat));
  EXPECT_GT(NtClockNowMs() - start, 120000u);
  s.Quirks &= ~CDB_QUIRK_NO_IMMEDIATE_CLOSE;
  for (const auto& e : Log.Take()) {
    if (e.Cdb[0] == scsiop::kBlank) {
      EXPECT_EQ(0, e.Cdb[1] & 0x10) << "not immediate";
    }
  }
  EXPECT_EQ(Q_SUCCESS, Open());
  EXPECT_EQ(0u, Media().DiscState);
}

TEST_F(MediaFormat, WhatCannotBeFormattedIsRefused) {
  const struct {
    const char* Case;
    uint16_t Profile;
    const char* Vendor;
    const char* Product;
    ULONG Kind;
    QRESULT Result;
  } rows[] = {
      {"write-once disc", storage::kProfileCdR, nullptr, nullptr, kFullFormat, 0x1793},
      {"quick erase of a blank disc, QX recorder", storage::kProfileCdRw, "QX", "QXW-9900", 0xFFFF, 0x179A},
      {"quick erase of a blank disc, older QX model", storage::kProfileCdRw, "QX", "QXW-2100", 0xFFFF, 0x171A},
      {"quick erase in place", storage::kProfileDvdRam, nullptr, nullptr, 0xFFFF, 0x171A},
      {"quick format without restricted overwrite or Mount Rainier", storage::kProfileDvdRam, nullptr, nullptr, 0xFFFE,
       0x17DA},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    Insert(row.Profile);
    ASSERT_EQ(Q_SUCCESS, Open());
    DRIVER_CONFIG& config = C->Engine()->Config;
    const DRIVER_CONFIG saved = config;
    if (row.Vendor) {
      std::strncpy(config.Vendor, row.Vendor, sizeof(config.Vendor) - 1);
      std::strncpy(config.Product, row.Product, sizeof(config.Product) - 1);
    }
    Log.Take();
    EXPECT_EQ(row.Result, Format(row.Kind));
    config = saved;
    for (const auto& e : Log.Take()) {
      EXPECT_NE(scsiop::kFormatUnit, e.Cdb[0]) << "nothing formatted";
      EXPECT_NE(scsiop::kBlank, e.Cdb[0]) << "nothing erased";
    }
  }
}

TEST_F(MediaFormat, BlankMediaFormatWithTheTypeTheirKindTakesThenOpenWritableInPlace) {
  const struct {
    uint16_t Profile;
    std::vector<uint8_t> Codes;  // format codes sent, refused ones first
  } rows[] = {
      {storage::kProfileCdRw, {0x00}},          // packets of 32 blocks (the 16-byte list)
      {storage::kProfileDvdRwSequential, {0x00}},  // the full format, then written in place
      {storage::kProfileDvdPlusRw, {0x98}},     // the DVD+RW format
      {storage::kProfileBdRe, {0xC0}},          // with spares
      {storage::kProfileDvdRam, {0x4C, 0x00}},  // the full one, with its block size
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "profile 0x" << std::hex << row.Profile);
    Insert(row.Profile);
    ASSERT_EQ(Q_SUCCESS, Open());
    Log.Take();
    ASSERT_EQ(Q_SUCCESS, Format(kFullFormat));
    EXPECT_EQ(row.Codes, FormatCodes());
    // The drive's current capacity descriptor says the medium is formatted.
    std::vector<uint8_t> capacities(252);
    ASSERT_EQ(SCSISTAT_GOOD, Raw({0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0}, &capacities));
    EXPECT_EQ(2, capacities[8] & 3);
    const ULONG userBlocks = ULONG(capacities[4] << 24 | capacities[5] << 16 | capacities[6] << 8 | capacities[7]);
    // Opened again, the formatted medium reads and takes writes in place anywhere, as far as
    // its user area goes (a BD's spare areas not counted; a CD-RW's packets count their user
    // blocks only, so its user area ends where the drive's capacity does).
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    constexpr USHORT kAsked = MI_WRITEABLE | MI_REWRITES | MI_UNREADABLE | MI_EOD | MI_OVERWRT_ERASE;
    EXPECT_EQ(MI_WRITEABLE | MI_REWRITES, info.StatusBits & kAsked);
    const ULONG capacity = info.CapacityBlocks;
    EXPECT_EQ(userBlocks, capacity);
    std::vector<uint8_t> last(8);
    ASSERT_EQ(SCSISTAT_GOOD, Raw({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &last));
    EXPECT_EQ(capacity - 1, ULONG(last[0] << 24 | last[1] << 16 | last[2] << 8 | last[3])) << "READ CAPACITY";
  }
}

// The quick format of a blank CD-RW or DVD+RW in a drive that writes Mount Rainier is the Mount
// Rainier background format (type 24h): the drive formats on while the disc is written in place.
TEST_F(MediaFormat, BlankMediaQuickFormatToMountRainier) {
  for (uint16_t profile : {storage::kProfileCdRw, storage::kProfileDvdPlusRw}) {
    SCOPED_TRACE(testing::Message() << "profile 0x" << std::hex << profile);
    Insert(profile);
    ASSERT_EQ(Q_SUCCESS, Open());
    Log.Take();
    ASSERT_EQ(Q_SUCCESS, Format(0xFFFE));
    EXPECT_EQ(std::vector<uint8_t>{0x90}, FormatCodes());
    EXPECT_TRUE(Media().Flags & CDB_MEDIA_RANDOM_WRITABLE);
    // The drive reports its Mount Rainier feature current once the format has started.
    std::vector<uint8_t> config(16);
    ASSERT_EQ(SCSISTAT_GOOD, Raw({0x46, 0x02, 0x00, 0x28, 0, 0, 0, 0, 16, 0}, &config));
    EXPECT_EQ(0x28, config[9]);
    EXPECT_EQ(1, config[10] & 1) << "current";
  }
}

// A DVD-RW is marked when formatted: for a client of the older interface only the blocks its
// writes start with are formatted, and the first write need not format the disc again.
TEST_F(MediaFormat, ADvdRwFormatsItsStartForAnOlderClient) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "older client installed" : "no older client");
    Insert(storage::kProfileDvdRwRestricted);
    ASSERT_EQ(Q_SUCCESS, Open());
    Log.Take();
    g_LegacyInstalled = legacy;
    const QRESULT r = Format(kFullFormat);
    g_LegacyInstalled = FALSE;
    ASSERT_EQ(Q_SUCCESS, r);
    std::vector<ULONG> blocks;
    for (const auto& e : Log.Take())
      if (e.Cdb[0] == scsiop::kFormatUnit && e.DataOut.size() >= 8)
        blocks.push_back(ULONG(e.DataOut[4] << 24 | e.DataOut[5] << 16 | e.DataOut[6] << 8 | e.DataOut[7]));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(legacy ? 5376u : 0xFFFFFFFFu, blocks[0]) << "the first attempt's size";
    EXPECT_TRUE(Media().DvdRwMarked);
    EXPECT_EQ(2, Media().DriveStateByte) << "formatted by the engine";
  }
}

// A DVD-RW that another program quick-formatted over the whole disc stands in the intermediate
// state until its lead-out is recorded; the engine writes it as it is, formatting nothing first.
TEST_F(MediaFormat, ADvdRwQuickFormattedOverTheWholeDiscTakesWrites) {
  constexpr uint8_t kQuickFormat = 0x15, kDvdRwPacket = 16;
  Insert(storage::kProfileDvdRwSequential);
  std::vector<uint8_t> wholeDisc = {0, 0x82, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, kQuickFormat << 2, 0, 0, kDvdRwPacket};
  ASSERT_EQ(SCSISTAT_GOOD, Raw({0x04, 0x11, 0, 0, 0, 0}, &wholeDisc, true));
  for (int tries = 0; tries < 100 && Raw({0, 0, 0, 0, 0, 0}) != SCSISTAT_GOOD; ++tries) NtClockAdvance(1000);
  ASSERT_EQ(Q_SUCCESS, Open());
  ASSERT_TRUE(Media().Flags & CDB_MEDIA_RESTRICTED_OVERWRITE);
  Log.Take();

  std::vector<UCHAR> data(kDvdRwPacket * 2048, 0x5A);
  IOREQ write = Request(QWRITE);
  write.Count = kDvdRwPacket;
  write.Data = data.data();
  EXPECT_EQ(Q_SUCCESS, RunRequest(*C, write));
  EXPECT_TRUE(FormatCodes().empty()) << "nothing to format before writing";
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(SCSISTAT_GOOD, Raw({0x28, 0, 0, 0, 0, 0, 0, 0, kDvdRwPacket, 0}, &back));
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), back);
}

// A BD-R the drive writes at random gets the BD-R format with spares, after the drive has
// calibrated its laser.
TEST_F(MediaFormat, ARandomlyWrittenBdRCalibratesThenTakesItsOwnFormat) {
  Insert(storage::kProfileBdRe);
  ASSERT_EQ(Q_SUCCESS, Open());
  Media().Flags |= CDB_MEDIA_BD_R_RANDOM;
  Log.Take();
  Format(kFullFormat);
  std::vector<uint8_t> sent;
  for (const auto& e : Log.Take())
    if (e.Cdb[0] == scsiop::kSendOpcInformation || (e.Cdb[0] == scsiop::kFormatUnit && e.DataOut.size() > 8)) sent.push_back(e.Cdb[0] == scsiop::kSendOpcInformation ? 0x54 : e.DataOut[8]);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(0x54, sent[0]) << "SEND OPC INFORMATION first";
  EXPECT_EQ(0xC8, sent[1]) << "the BD-R format";
}

}  // namespace

namespace {

// Class 4 formats for packets by declaring them in the first track's pregap, written through
// the drive's own pregap commands.
class VendorFormat : public VendorClient {
 protected:
  storage::RecorderModel ModelFor(const storage::DeviceIdentity& Id) override {
    return storage::RecorderModel::ForIdentity(Id);  // with the vendor commands of its class
  }
};

TEST_F(VendorFormat, Class4DeclaresItsPacketsInThePregap) {
  Start({5, true, "JVC", "XR-W204", "1.00"});
  Log.Answer = nullptr;  // the drive itself
  NtClockAdvance(3000);
  ASSERT_EQ(0, CdbWaitReady(&C->Engine()->Context.Command, 0, 0, 10000)) << "past the disc's loading";
  CdbMediaState& m = C->Engine()->Context.Media;
  m.Rewritable = TRUE;
  m.DiscState = 0;
  m.Capacity = 300000;
  Log.Take();
  std::vector<UCHAR> scratch(2048);
  IOREQ format = Request(QFORMAT);
  format.CommandValue = 32;  // the packet size declared
  format.Data = scratch.data();
  ASSERT_EQ(Q_SUCCESS, RunRequest(*C, format));
  std::vector<int32_t> pregapWrites;
  const std::vector<uint8_t>* first = nullptr;
  std::vector<CdbLog::Entry> sent = Log.Take();
  for (const auto& e : sent) {
    if (e.Cdb[0] != scsiop::kWrite10) continue;
    pregapWrites.push_back(int32_t(e.Cdb[2] << 24 | e.Cdb[3] << 16 | e.Cdb[4] << 8 | e.Cdb[5]));
    if (!first) first = &e.DataOut;
  }
  ASSERT_FALSE(pregapWrites.empty());
  EXPECT_EQ(-145, pregapWrites.front());
  EXPECT_EQ(-8, pregapWrites.back());
  ASSERT_GE(first->size(), 13u);
  EXPECT_EQ(0, std::memcmp(first->data(), "TDI\x01P\x01\x00\x00\x20\x90\xFF\xFF\xFF", 13));
  EXPECT_EQ(0, m.NextWritable);
}

}  // namespace
