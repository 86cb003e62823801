// The write-once formatter's driver decisions that need no volume object: the format names,
// the format capabilities, the progress record and the status word of a mounted volume.
#include <gtest/gtest.h>

#include <cstring>

#include <fscore/status.h>

#include "driver/drive_progress.h"
#include "driver/drive_status.h"
#include "driver/format_caps.h"
#include "driver/format_names.h"

namespace {

using namespace udfa;

// ---- Format names ----

TEST(FormatNames, AcceptsTheEightNamesInAnyCaseAndNoName) {
  // Spelling counts but for letter case: "udf 1.50 r" passes while "UDF 1.50R" lacks a space and
  // fails, and "UDF2.6" and "UDF2.600" miss "UDF2.60" by one character. A null name means no name
  // was given and passes, whereas an empty string is a name that matches nothing.
  struct Case {
    const CHAR* Name;
    bool Accepted;
  } cases[] = {{nullptr, true},     {"UDF", true},      {"udf 1.50 r", true}, {"UDF 1.50", true},
               {"Udf Ao", true},    {"udf2.00", true},  {"UDF2.01", true},    {"UDF2.50", true},
               {"UDF2.60", true},   {"UDF RW", false},  {"UDF 1.50 RW", false}, {"UDF2.6", false},
               {"UDF2.600", false}, {"UDF 1.50R", false}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.Accepted, IsAcceptedFormatName(c.Name)) << (c.Name ? c.Name : "(null)");
    // A declined name gets no capability answer and leaves the caller's word alone.
    ULONG caps = 0xDEAD;
    // The facts are the same for each name, so the return value compared below can differ only
    // because of the name.
    FormatCapsFacts facts;
    facts.MountAoMedia = true;
    EXPECT_EQ(c.Accepted, DecideFormatCaps(c.Name, facts, &caps)) << (c.Name ? c.Name : "(null)");
    if (!c.Accepted) {
      EXPECT_EQ(0xDEADu, caps);
    }
  }
  // With no terminator in its 64 bytes, this name must be declined at the first mismatch, the
  // second character. A check that measured the length first would read past the array.
  CHAR unterminated[64];
  std::memset(unterminated, 'U', sizeof(unterminated));
  EXPECT_FALSE(IsAcceptedFormatName(unterminated));
}

TEST(FormatNames, OffersUdfCutToTheBufferAndTerminated) {
  CHAR name[8];
  std::memset(name, 'x', sizeof(name));
  // The index does not select a name: 3 here and 0 below both yield "UDF".
  UdfaGetFormatName(3, name, sizeof(name));
  EXPECT_STREQ("UDF", name);
  CHAR shortBuffer[3] = {'x', 'x', 'x'};
  // The size passed is one less than the array, which leaves the third byte as a guard. Two bytes
  // hold one character and the terminator, so 'U', 0 and an untouched 'x' are expected.
  UdfaGetFormatName(0, shortBuffer, 2);
  EXPECT_EQ('U', shortBuffer[0]);
  EXPECT_EQ(0, shortBuffer[1]);
  EXPECT_EQ('x', shortBuffer[2]);
  // A size of zero leaves no room even for a terminator, so the 'U' from the call before must
  // survive.
  UdfaGetFormatName(0, shortBuffer, 0);
  EXPECT_EQ('U', shortBuffer[0]);
  UdfaGetFormatName(0, nullptr, 8);  // nothing to write into: no crash
}

// ---- Format capabilities ----

constexpr ULONGLONG kFormatted = S1_PHYSMOUNTED | S1_PHYSFORMATTED | S1_FIXEDCAPACITY | S1_PHYSREADABLE;
// S1_PHYSWRITABLE is added here and not in kFormatted. Cases that need a closed disc mask that bit
// out again and keep the rest.
constexpr ULONGLONG kOpenCdR = kFormatted | S1_PHYSWRITABLE | S1_OPTICAL_WRITEONCE | S1_OPTICAL_CD | S1_SESSIONS;
constexpr ULONGLONG kOpenDvdR = kFormatted | S1_PHYSWRITABLE | S1_OPTICAL_WRITEONCE | S1_OPTICAL_DVD | S1_SESSIONS;
constexpr ULONG kCapacity = 300000;
constexpr ULONG kSessionStart = 100000;

// The expected answers are built from these three masks and compared as whole words, so a surplus
// bit fails a case just as a missing one does.
constexpr ULONG kQuick = FORMATCAPS_FORMATTABLE | FORMATCAPS_FILTERCOMP;
constexpr ULONG kClose = FORMATCAPS_SESSIONCLOSEABLE;
constexpr ULONG kFinal = FORMATCAPS_FINALSESSION;

// An own, appendable volume on an open CD-R whose session starts at kSessionStart, with
// Remaining blocks left after the next writable block.
AttachedVolumeFacts VolumeWithRoom(ULONG Remaining, bool AtSessionStart) {
  AttachedVolumeFacts v;
  v.Capacity = kCapacity;
  // Remaining must not exceed kCapacity, or the unsigned subtraction wraps. A Remaining of 16269
  // gives 300000 - 16269 = 283731. With AtSessionStart the session start moves to that same block,
  // which means that nothing has been written in the session yet.
  v.NextWritable = kCapacity - Remaining;
  v.SessionStart = AtSessionStart ? v.NextWritable : kSessionStart;
  v.VatEntries = 40;
  v.OwnVolume = true;
  v.Appendable = true;
  v.Metrics.FrameBlocks = 1;
  v.Metrics.Sessions = 2;
  return v;
}

// One row of the capability tables. Volume matters only where Attached is true; the rows without a
// volume leave it empty.
struct CapsCase {
  const char* What;
  ULONGLONG Status1;
  bool Attached;
  AttachedVolumeFacts Volume;
  ULONG Expected;
};

ULONG CapsFor(const CapsCase& c) {
  FormatCapsFacts facts;
  facts.MountAoMedia = true;
  facts.Status1 = c.Status1;
  // The medium class is derived from the same status word the facts carry, so a row cannot
  // describe two different discs. The marker in caps makes an answer that was never written differ
  // from an expected 0.
  facts.Medium = ClassifyMedium(c.Status1, true);
  facts.VolumeAttached = c.Attached;
  facts.Volume = c.Volume;
  ULONG caps = 0xDEAD;
  EXPECT_TRUE(DecideFormatCaps("UDF2.01", facts, &caps)) << c.What;
  return caps;
}

TEST(FormatCaps, AnswersOnlyTheDisabledBitWhileWriteOnceMediaMayNotMount) {
  for (ULONGLONG status1 : {ULONGLONG(0), kOpenCdR, kOpenDvdR | S1_BLANK, kOpenCdR | S1_OPTICAL_REWRITABLE}) {
    // MountAoMedia stays at its default here, unlike in CapsFor. The open CD-R also gets a volume
    // with 50000 blocks left, which would earn format and close bits if mounting were allowed; the
    // comparison with the whole word shows that none of them leaks through.
    FormatCapsFacts facts;
    facts.Status1 = status1;
    facts.Medium = ClassifyMedium(status1, true);
    facts.VolumeAttached = status1 == kOpenCdR;
    facts.Volume = VolumeWithRoom(50000, false);
    ULONG caps = 0;
    EXPECT_TRUE(DecideFormatCaps(nullptr, facts, &caps));
    EXPECT_EQ(0x2000u, caps) << std::hex << status1;
  }
}

TEST(FormatCaps, WithoutAVolumeFollowsTheMedium) {
  // Being written costs a DVD-R its quick format but not a CD-R. The last row is the blank DVD-R
  // of the first with two more status bits, and these alone take the offer away.
  const CapsCase cases[] = {
      {"blank DVD-R", kOpenDvdR | S1_BLANK, false, {}, kQuick},
      {"written DVD-R", kOpenDvdR, false, {}, 0},
      {"written CD-R", kOpenCdR, false, {}, kQuick},
      {"finalised CD-R", kOpenCdR & ~S1_PHYSWRITABLE, false, {}, 0},
      {"CD-RW", kOpenCdR | S1_OPTICAL_REWRITABLE, false, {}, 0},
      {"needs initialising", kOpenDvdR | S1_BLANK | S1_PHYSFORMATTABLE | S1_DUALDENSITY, false, {}, 0},
  };
  for (const CapsCase& c : cases) EXPECT_EQ(c.Expected, CapsFor(c)) << c.What;
}

TEST(FormatCaps, WithAVolumeFollowsTheRoomLeft) {
  auto volume = [](ULONG remaining, bool atStart) { return VolumeWithRoom(remaining, atStart); };
  // Two limits are probed from both sides. A close needs 16269 blocks, so 16268 offers nothing.
  // Twice that, 32538, leaves room for a further close, so the final session bit goes; at 32537 it
  // is still set. At 16269 blocks the answer is the same whether or not the session is empty.
  const CapsCase cases[] = {
      // Short of the room a session close takes, nothing is offered, whatever a new volume
      // alone would need.
      {"room for a volume at the session start only", kOpenCdR, true, volume(1555, true), 0},
      {"room for a close and a volume only", kOpenCdR, true, volume(12957, false), 0},
      {"room for a close", kOpenCdR, true, volume(16269, false), kQuick | kClose | kFinal},
      {"room for a close at the session start", kOpenCdR, true, volume(16269, true), kQuick | kClose | kFinal},
      {"one block short of a close", kOpenCdR, true, volume(16268, false), 0},
      {"one block short of needing no final session", kOpenCdR, true, volume(32537, false),
       kQuick | kClose | kFinal},
      {"room for many sessions", kOpenCdR, true, volume(32538, false), kQuick | kClose},
  };
  for (const CapsCase& c : cases) EXPECT_EQ(c.Expected, CapsFor(c)) << c.What;
}

TEST(FormatCaps, WithAVolumeFollowsItsStateAndTheMediumsMetrics) {
  AttachedVolumeFacts roomy = VolumeWithRoom(50000, false);
  auto with = [&](auto change) {
    // Each row changes its own copy, so roomy stays as it was for the rows after it.
    AttachedVolumeFacts v = roomy;
    change(v);
    return v;
  };
  // The roomy volume has 50000 blocks left, above the 32538 limit, so a final session bit in these
  // rows comes from the session count or the DVD medium and not from lack of room. In the row past
  // the capacity, 300000 - 300001 would wrap to a huge remainder, yet nothing may be offered.
  const CapsCase cases[] = {
      {"an own volume with room", kOpenCdR, true, roomy, kQuick | kClose},
      {"past the capacity", kOpenCdR, true, with([](auto& v) { v.NextWritable = v.Capacity + 1; }), 0},
      {"no sessions, something written", kOpenCdR & ~S1_SESSIONS, true, roomy, 0},
      {"no sessions, nothing written", kOpenCdR & ~S1_SESSIONS, true,
       with([](auto& v) { v.NextWritable = v.SessionStart = 0; }), kQuick},
      {"an empty allocation table", kOpenCdR, true, with([](auto& v) { v.VatEntries = 0; }), kQuick},
      {"an empty table written in packets", kOpenCdR, true, with([](auto& v) {
         // An empty table alone withdraws the session close; frames of 32 blocks bring it back.
         v.VatEntries = 0;
         v.Metrics.FrameBlocks = 32;
       }),
       kQuick | kClose},
      {"packets but no room for a close", kOpenCdR, true, with([](auto& v) {
         // This assignment replaces the whole record, FrameBlocks included, so the packet size has
         // to be set after it.
         v = VolumeWithRoom(13000, false);
         v.Metrics.FrameBlocks = 32;
       }),
       0},
      {"a foreign volume", kOpenCdR, true, with([](auto& v) {
         // Packet frames and a filled table would both allow a close on an own volume, so its
         // absence here is due to the ownership alone.
         v.OwnVolume = false;
         v.Metrics.FrameBlocks = 32;
       }),
       kQuick},
      {"a CD-R of 31 sessions", kOpenCdR, true, with([](auto& v) { v.Metrics.Sessions = 31; }),
       kQuick | kClose | kFinal},
      {"a CD-R of 30 sessions", kOpenCdR, true, with([](auto& v) { v.Metrics.Sessions = 30; }), kQuick | kClose},
      {"a DVD-R", kOpenDvdR, true, roomy, kQuick | kClose | kFinal},
      {"the volume stopped appending", kOpenCdR, true, with([](auto& v) { v.Appendable = false; }), 0},
      // The volume's own flag decides, not the medium's class read now.
      {"a medium that reads as closed", kOpenCdR & ~S1_PHYSWRITABLE, true, roomy, kQuick | kClose},
  };
  for (const CapsCase& c : cases) EXPECT_EQ(c.Expected, CapsFor(c)) << c.What;
}

// ---- Progress ----

// The progress record before a query: every word marked, so an untouched word shows.
DriveProgress Marked() {
  DriveProgress p;
  for (ULONG& w : p.Words) w = 0xEEEEEEEE;
  return p;
}

struct Progress {
  ULONG Elapsed, Remaining, Total, Left;
};

// A query changes State: the first one records the start tick, and volume creation also updates
// the units done. Tests therefore depend on the order of their queries.
Progress Query(ProgressState& State, ULONG Now) {
  DriveProgress p = Marked();
  EXPECT_TRUE(FillDriveProgress(State, Now, &p));
  return {p.Words[PROGRESS_ELAPSED_SECONDS], p.Words[PROGRESS_REMAINING_SECONDS], p.Words[PROGRESS_TOTAL_UNITS],
          p.Words[PROGRESS_UNITS_LEFT]};
}

void ExpectProgress(const Progress& Want, const Progress& Got, const char* What) {
  EXPECT_EQ(Want.Elapsed, Got.Elapsed) << What;
  EXPECT_EQ(Want.Remaining, Got.Remaining) << What;
  EXPECT_EQ(Want.Total, Got.Total) << What;
  EXPECT_EQ(Want.Left, Got.Left) << What;
}

ProgressState SessionClose(ULONG Total, ULONG Done) {
  ProgressState s;
  s.Mode = PROGRESS_SESSION_CLOSE;
  s.TotalUnits = Total;
  s.UnitsDone = Done;
  return s;
}

TEST(DriveProgress, SessionCloseStartsAtItsFixedEstimateAndCountsDownToTheMinimum) {
  ProgressState s = SessionClose(16269, 0);
  ExpectProgress({0, 400, 16269, 16269}, Query(s, 5000), "first query");
  EXPECT_EQ(5000u, s.StartTick);
  s.DeviceBusy = true;
  // The estimate is the fixed 400 seconds less the 10 elapsed, 390, while the units left still
  // follow the count: 16269 - 100 = 16169.
  s.UnitsDone = 100;  // units done while the device works tell nothing of the rate
  ExpectProgress({10, 390, 16269, 16169}, Query(s, 15000), "device busy");
  s.DeviceBusy = false;
  s.UnitsDone = 31;
  // Elapsed time rounds up, so 389001 ms count as 390 seconds. That leaves 400 - 390 = 10, which
  // is raised to the minimum of 15. With 31 units done no rate is used yet; the next test has a
  // row with 32, where it is.
  ExpectProgress({390, 15, 16269, 16238}, Query(s, 5000 + 389001), "too few units: the minimum");
}

TEST(DriveProgress, SessionCloseEstimatesFromTheRateOnceEnoughIsDone) {
  struct Case {
    const char* What;
    ULONG Total, Done, ElapsedMs, Remaining;
  } cases[] = {
      {"the rate times what is left", 1100, 100, 10000, 100},
      {"never above the fixed estimate", 100000, 32, 10000, 400},
      {"never below one second", 1000, 1000, 10000, 1},
      {"more done than planned", 1000, 1500, 10000, 1},
  };
  for (const Case& c : cases) {
    ProgressState s = SessionClose(c.Total, c.Done);
    // This query only starts the clock at tick 1000, so the next one sees exactly ElapsedMs. In
    // the first row 100 units took 10 seconds, and the 1000 left need 100 more. With 32 done the
    // rate gives far more than 400 and is capped; without a rate that row would read 390.
    Query(s, 1000);
    Progress p = Query(s, 1000 + c.ElapsedMs);
    EXPECT_EQ(c.Remaining, p.Remaining) << c.What;
    EXPECT_EQ(c.Done < c.Total ? c.Total - c.Done : 0, p.Left) << c.What;
  }
  // Once a rate was measured the minimum stays at one second, busy or not.
  ProgressState s = SessionClose(1100, 100);
  Query(s, 1000);
  Query(s, 11000);
  // 399001 ms round up to 400 seconds, which uses up the fixed estimate. The result is 1 and not
  // 15 because the query at tick 11000 measured a rate and the state remembers it.
  s.DeviceBusy = true;
  EXPECT_EQ(1u, Query(s, 1000 + 399001).Remaining);
}

TEST(DriveProgress, ElapsedTimeSurvivesTheTickWrappingAndAStartAtTickZero) {
  ProgressState s = SessionClose(16269, 0);
  Query(s, 0xFFFFF000u);
  EXPECT_EQ(5u, Query(s, 0xFFFFF000u + 5000).Elapsed);  // 5000 ticks later, past the wrap
  ProgressState fromZero = SessionClose(16269, 0);
  // Zero is a valid start tick. If it were taken to mean "not started", the second query would
  // restart the clock and report 0 elapsed and 400 remaining in place of 20 and 380.
  Query(fromZero, 0);
  Progress later = Query(fromZero, 20000);
  EXPECT_EQ(20u, later.Elapsed);
  EXPECT_EQ(380u, later.Remaining);
}

TEST(DriveProgress, VolumeCreationCountsUnitsByThePlannedTime) {
  ProgressState s;
  s.Mode = PROGRESS_VOLUME_CREATION;
  s.TotalUnits = 2000;
  s.UnitsDone = 700;  // left from an earlier phase: creation starts from nothing done
  ExpectProgress({0, 10, 2000, 2000}, Query(s, 3000), "first query");
  // 3500 ms round up to 4 of the 10 planned seconds, so 4/10 of 2000 units, 800, count as done and
  // 1200 are left. The query stores the 800 in the state.
  ExpectProgress({4, 6, 2000, 1200}, Query(s, 3000 + 3500), "part way");
  EXPECT_EQ(800u, s.UnitsDone);
  // Past the plan the units stop at the total and the remaining time at zero; neither may run on
  // or wrap.
  ExpectProgress({15, 0, 2000, 0}, Query(s, 3000 + 15000), "past the planned time");
  EXPECT_EQ(2000u, s.UnitsDone);
  s.PlannedSeconds = 0;  // no plan: the units stay where they are
  ExpectProgress({20, 0, 2000, 0}, Query(s, 3000 + 20000), "no plan");
}

TEST(DriveProgress, VatSearchReportsUnitsOnlyAndOtherModesAreNotThisFormatters) {
  ProgressState s;
  s.Mode = PROGRESS_VAT_SEARCH;
  s.TotalUnits = 500;
  s.UnitsDone = 120;
  // The two time words must keep their marks, and the start tick stays zero because this mode
  // starts no clock. Only 500 - 120 = 380 units left is worked out.
  DriveProgress p = Marked();
  EXPECT_TRUE(FillDriveProgress(s, 1234, &p));
  EXPECT_EQ(0xEEEEEEEEu, p.Words[PROGRESS_ELAPSED_SECONDS]);
  EXPECT_EQ(0xEEEEEEEEu, p.Words[PROGRESS_REMAINING_SECONDS]);
  EXPECT_EQ(500u, p.Words[PROGRESS_TOTAL_UNITS]);
  EXPECT_EQ(380u, p.Words[PROGRESS_UNITS_LEFT]);
  EXPECT_EQ(0u, s.StartTick);
  for (ULONG mode : {ULONG(PROGRESS_NONE), 2u, 16u}) {
    s.Mode = mode;
    DriveProgress untouched = Marked();
    EXPECT_FALSE(FillDriveProgress(s, 1234, &untouched)) << mode;
    EXPECT_EQ(0xEEEEEEEEu, untouched.Words[PROGRESS_TOTAL_UNITS]) << mode;
  }
}

// ---- Status ----

TEST(DriveStatus, AddsTheMountedBitsAndFlushWorkOrReadOnly) {
  constexpr ULONG kMounted = 0x8221;
  constexpr ULONG kWork = S2_FLUSHNEEDED | S2_REWINDNEEDED;
  // Appendable has to be set by hand, or each row would come out read-only. The other fields keep
  // their defaults, which the first row shows to mean no pending work.
  auto facts = [](auto change) {
    VolumeStatusFacts f;
    f.Appendable = true;
    change(f);
    return f;
  };
  struct Case {
    const char* What;
    VolumeStatusFacts Facts;
    ULONG Expected;
  } cases[] = {
      {"clean and writable", facts([](auto&) {}), kMounted},
      {"a packet holds data", facts([](auto& f) { f.PacketHoldsData = true; }), kMounted | kWork},
      {"nodes changed", facts([](auto& f) { f.NodesChanged = true; }), kMounted | kWork},
      {"file set descriptor pending", facts([](auto& f) { f.FsdPending = true; }), kMounted | kWork},
      {"not clean", facts([](auto& f) { f.Clean = false; }), kMounted | kWork},
      {"not appendable", facts([](auto& f) { f.Appendable = false; }), kMounted | S2_READONLY},
      {"foreign, with work pending", facts([](auto& f) {
         // Read-only wins over pending work: nodes have changed, yet the flush and rewind bits
         // stay off, since a volume that takes no writes has nothing to flush. The write-back
         // failure below follows the same rule.
         f.ForeignImplementation = true;
         f.NodesChanged = true;
       }),
       kMounted | S2_READONLY},
      {"marked read-only after a failed write-back", facts([](auto& f) {
         f.MarkedReadOnly = true;
         f.NodesChanged = true;
       }),
       kMounted | S2_READONLY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Expected, MountedStatus2(0, c.Facts)) << c.What;
    // Bits already in the incoming status word must be carried over, so the second call expects
    // the same answer plus the damaged bit.
    EXPECT_EQ(c.Expected | S2_MEDIADAMAGED, MountedStatus2(S2_MEDIADAMAGED, c.Facts)) << c.What;
  }
}

}  // namespace
