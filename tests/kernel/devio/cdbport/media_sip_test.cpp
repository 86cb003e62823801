// SIP-managed media at QOPENMEDIA: the SIP table behind the recorded area is read into the
// defect list (copies stand in for unreadable tables, bad table blocks lose nothing), the
// medium is flagged for the defect-aware reads, and QCLOSEMEDIA frees the list.
#include <cstring>
#include <random>

#include <cdbport/media_info.h>

#include "cdb_test_fixture.h"
#include "media/media_open.h"
#include "recorder_client.h"
#include "sip/sip_table.h"

namespace {

constexpr uint32_t kCdBlocks = 30000;
// Where the engine finds the header of a closed CD: 32 blocks before the end of its data, which
// the run-out of 152 blocks takes from the track.
constexpr uint32_t kCdHeaderAt = kCdBlocks - 152 - 32;

void Put24(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V >> 16);
  P[1] = uint8_t(V >> 8);
  P[2] = uint8_t(V);
}

// One table block: blocks First to Last, the entries as {replaced, replacement} with flag
// nibbles 1 and 2, the count in the field CountAt (8: a count; 10 or 12: a byte length).
std::vector<uint8_t> TableBlock(uint32_t First, uint32_t Last, std::vector<std::pair<uint32_t, uint32_t>> Entries,
                                int CountAt = 8) {
  std::vector<uint8_t> b(2048, 0);
  Put24(&b[0], First);
  Put24(&b[3], Last);
  const uint32_t field = CountAt == 8 ? uint32_t(Entries.size()) : 32 + 6 * uint32_t(Entries.size());
  b[CountAt] = uint8_t(field >> 8);
  b[CountAt + 1] = uint8_t(field);
  for (size_t i = 0; i < Entries.size(); ++i) {
    Put24(&b[32 + 6 * i], 0x100000 | Entries[i].first);
    Put24(&b[32 + 6 * i + 3], 0x200000 | Entries[i].second);
  }
  return b;
}

std::vector<uint8_t> Header(std::vector<uint32_t> Tables, bool OffsetLayout = false) {
  std::vector<uint8_t> b(2048, 0);
  std::memcpy(b.data(), "SIP", 3);
  b[30] = OffsetLayout ? 1 : 0;
  b[31] = uint8_t(Tables.size());
  for (size_t i = 0; i < Tables.size(); ++i) Put24(&b[56 + 3 * i], Tables[i]);
  return b;
}

class SipMedia : public RecorderClient {
 protected:
  // A closed CD-RW formatted in fixed packets, with Blocks written on it before it goes in.
  void InsertFormattedCd(const std::map<uint32_t, std::vector<uint8_t>>& Blocks) {
    InsertFormatted(storage::kProfileCdRw, kCdBlocks, Blocks);
  }
  void InsertFormatted(uint16_t Profile, uint32_t Capacity, const std::map<uint32_t, std::vector<uint8_t>>& Blocks) {
    std::string error;
    auto disc = storage::Medium::CreateBlank(Dir + "/sip" + std::to_string(Discs++), Profile, Capacity, &error);
    ASSERT_TRUE(disc) << error;
    storage::MediumState& s = disc->State();
    s.Sessions.assign(1, storage::SessionRecord{1, true});
    storage::TrackRecord t;
    t.Size = t.Next = Capacity;
    t.State = storage::TrackState::Complete;
    t.FixedPacket = Profile == storage::kProfileCdRw ? 32 : 0;
    t.TrackMode = 7;
    s.Tracks.assign(1, t);
    s.Disc = storage::DiscStatus::Complete;
    s.Format = storage::FormatState::Formatted;
    s.FormattedBlocks = Capacity;
    for (const auto& [at, data] : Blocks) ASSERT_TRUE(disc->WriteBlocks(at, 1, data.data()));
    Rec->RemoveMedium();
    Rec->InsertMedium(std::move(disc));
    CheckTwice();
    Log.Take();
  }
  QRESULT Open(MEDIA_INFO* Info) {
    std::vector<UCHAR> record(sizeof(MEDIA_INFO), 0);
    IOREQ open = Request(QOPENMEDIA);
    open.Data = record.data();
    QRESULT q = RunRequest(*C, open);
    std::memcpy(Info, record.data(), sizeof(*Info));
    return q;
  }
  const CdbMediaState& Media() { return C->Engine()->Context.Media; }
  // The list as {first, last, count} rows.
  std::vector<std::vector<ULONG>> Tables() {
    std::vector<std::vector<ULONG>> out;
    for (const CdbSipTable* t = Media().SipList; t; t = t->Next) out.push_back({t->First, t->Last, t->Count});
    return out;
  }

  int Discs = 0;
};

TEST_F(SipMedia, TheTableIsReadIntoTheDefectListAndFreedAtClose) {
  InsertFormattedCd({{kCdHeaderAt, Header({1000, 2000})},
                     {1000, TableBlock(0, 4351, {{17, 20000}, {18, 20001}})},
                     // The second table's first copy is unreadable; its next copy is a block on.
                     {2001, TableBlock(4352, 8703, {{5000, 20002}}, 10)}});
  Log.Answer = [](const storage::ScsiCommand& C, storage::ScsiResult* R) {
    const bool bad = C.Cdb[0] == scsiop::kRead10 && C.Cdb[5] == 0xD0 && C.Cdb[4] == 0x07;  // block 2000
    if (bad) *R = cdb_test::Sense(3, 0x11);
    return bad;
  };
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  Log.Answer = nullptr;
  EXPECT_EQ(CDB_MEDIA_SIP, Media().Flags & (CDB_MEDIA_SIP | CDB_MEDIA_SIP_OFFSET));
  EXPECT_EQ((std::vector<std::vector<ULONG>>{{0, 4351, 2}, {4352, 8703, 1}}), Tables());
  EXPECT_EQ(3u, Media().SipCount);
  const CdbSipEntry& e = Media().SipList->Entries[1];
  EXPECT_EQ(18u, e.Replaced);
  EXPECT_EQ(20001u, e.Replacement);
  EXPECT_EQ(1, e.Flags[0]);
  EXPECT_EQ(2, e.Flags[1]);

  IOREQ close = Request(QCLOSEMEDIA);
  EXPECT_EQ(Q_SUCCESS, RunRequest(*C, close));
  EXPECT_EQ(nullptr, Media().SipList);
  EXPECT_EQ(0u, Media().SipCount);
}

TEST_F(SipMedia, TablesOfTheOffsetLayoutAndUnusedOrMalformedTables) {
  std::vector<uint8_t> lengthAt12 = TableBlock(0x30000, 0x30000 + 4351, {{1, 2}, {3, 4}, {5, 6}}, 12);
  std::vector<uint8_t> tooMany = TableBlock(0x31000, 0x32000, {});
  tooMany[8] = tooMany[9] = 0xFF;  // more entries than a block holds
  InsertFormattedCd({{kCdHeaderAt, Header({1000, 1100, 1200, 0xFFFFF0}, true)},
                     {1000, lengthAt12},
                     {1100, TableBlock(0, 0xFFFFFF, {{1, 2}})},  // unused
                     {1200, tooMany}});
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  EXPECT_EQ(CDB_MEDIA_SIP | CDB_MEDIA_SIP_OFFSET, Media().Flags & (CDB_MEDIA_SIP | CDB_MEDIA_SIP_OFFSET));
  // A table past the disc's end reads nothing and is left out.
  EXPECT_EQ((std::vector<std::vector<ULONG>>{{0, 4351, 3}, {0x1000, 0x2000, (2048 - 32) / 6}}), Tables());
}

TEST_F(SipMedia, AFormattedDiscWithoutATableIsNotSipManaged) {
  // After a SIP-managed disc, whose list goes with it.
  InsertFormattedCd({{kCdHeaderAt, Header({1000})}, {1000, TableBlock(0, 4351, {{17, 20000}})}});
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  ASSERT_NE(nullptr, Media().SipList);
  InsertFormattedCd({{kCdHeaderAt, std::vector<uint8_t>(2048, 'S')}});
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  EXPECT_EQ(0u, Media().Flags & (CDB_MEDIA_SIP | CDB_MEDIA_SIP_OFFSET));
  EXPECT_EQ(nullptr, Media().SipList);
  // The recorder's record of a disc it overwrites in place, packet by packet, from its start.
  const USHORT status = info.StatusBits, packet = info.BlocksPerPacket;
  const ULONG capacity = info.CapacityBlocks;
  EXPECT_EQ(MI_WRITEABLE | MI_REWRITES, status & (MI_UNREADABLE | MI_WRITEABLE | MI_REWRITES | MI_EOD));
  EXPECT_EQ(32, packet);
  EXPECT_EQ(0u, capacity % 32);
  EXPECT_GT(capacity, 0u);
  EXPECT_LE(capacity, kCdBlocks);
}

TEST_F(SipMedia, AFormattedDvdWithATableOpensAsFormattedPacketMedia) {
  constexpr uint32_t kDvdBlocks = 100000;
  InsertFormatted(storage::kProfileDvdPlusRw, kDvdBlocks, {{kDvdBlocks - 32, Header({})}});
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  const ULONG capacity = info.CapacityBlocks;
  const USHORT status = info.StatusBits, kind = info.MediaKind, features = info.FeatureBits, packet = info.BlocksPerPacket;
  EXPECT_EQ(kDvdBlocks - 6176, capacity);
  EXPECT_EQ(MK_DVD | MK_REWRITABLE, kind);
  EXPECT_EQ(0x261, features);
  EXPECT_EQ(32, packet);
  EXPECT_EQ(1, info.Tracks);
  EXPECT_EQ(MI_FORMATTED | MI_CLOSED | MI_EXTENDED_VALID | MI_HIDDEN_DEFECT | MI_HIDDEN_ECC | MI_FORMATTABLE, status);
  EXPECT_NE(0u, Media().Flags & CDB_MEDIA_SIP);
}

TEST(FormattedCapacity, SpareAndLinkAreasComeOff) {
  const struct {
    ULONG Capacity;
    bool Dvd, Recorder;
    ULONG Data;
  } rows[] = {
      {2295104, true, false, 2227488},  // at most a single-layer DVD's data area
      {100000, true, false, 93824},
      {6176, true, false, 0},
      // 39 blocks written for 32 of data; 256 spare blocks in each 4608 and in a last part
      // that is larger than them.
      {39000, false, false, 28160},
      {10000, false, true, 7408},
      {2080 + 4608 + 256, false, true, 4608},
      {2000, false, true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Capacity);
    EXPECT_EQ(row.Data, CdbFormattedCapacity(row.Capacity, row.Dvd, row.Recorder));
  }
}

// Any block contents, as a damaged or hostile disc may hold them: the list stays within what
// the blocks can describe and is freed whole (the sanitizers watch every read).
class SipTableBlocks : public cdb_test::DriveTest {};

TEST_F(SipTableBlocks, ArbitraryBlocksGiveABoundedList) {
  std::mt19937 random(12);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> block(2048);
    for (auto& b : block) b = uint8_t(random());
    std::memcpy(block.data(), "SIP", 3);
    Drive->ReplyFor[scsiop::kRead10] = block;
    CdbMediaState media = {};
    ASSERT_EQ(0, CdbReadSipTable(&S, &media, 5000));
    ULONG tables = 0, entries = 0;
    for (const CdbSipTable* t = media.SipList; t; t = t->Next) {
      ++tables;
      entries += t->Count;
      EXPECT_LE(t->Count, (2048u - 32) / 6);
      EXPECT_LE(t->Last, 0xFFFFFu);
    }
    EXPECT_LE(tables, 255u);
    EXPECT_EQ(entries, media.SipCount);
    CdbFreeSipList(&media);
    EXPECT_EQ(nullptr, media.SipList);
  }
}

}  // namespace
