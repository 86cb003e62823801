// The drive status helpers and disc operations on the machine's recorder E:, with discs the
// operator puts in: each helper's answer agrees with what the console utility's STATUS shows of
// the same drive, and the operations do to the disc what they say.
#include <disc/disc_identification.h>
#include <disc/drive_status.h>
#include <image/volume_context.h>
#include <gtest/gtest.h>

#include <fscore/wire/operation_records.h>
#include <fscore/wire/status_words.h>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "app_machine.h"
#include "mkudffs_media.h"
#include "program_runs.h"
#include "zev_process.h"

namespace {

using namespace disc;

constexpr int kE = 4;  // the recorder's drive index

// The bit names STATUS prints under one of its words ("  ---- Status1 = 0x...").
std::set<std::string> NamesUnder(const std::string& Output, const std::string& Title) {
  const std::string heading = "  ---- " + Title + " = 0x";
  size_t at = Output.find(heading);
  std::set<std::string> names;
  if (at == std::string::npos) return names;
  at = Output.find('\n', at);
  const size_t end = Output.find("  ----", at);
  std::istringstream words(Output.substr(at, end == std::string::npos ? std::string::npos : end - at));
  for (std::string w; words >> w;) names.insert(w);
  return names;
}

struct ConsoleStatus {
  std::set<std::string> Status1, Status2, Status3;
  std::string Output;
};

ConsoleStatus StatusShownFor(const char* Drive) {
  ConsoleStatus s;
  s.Output = test::RunZev({"/Q", "STATUS", Drive}).Output;
  s.Status1 = NamesUnder(s.Output, "Status1");
  s.Status2 = NamesUnder(s.Output, "Status2");
  s.Status3 = NamesUnder(s.Output, "Status3");
  return s;
}

class DriveStatusOnMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles));
    ASSERT_TRUE(test::RecorderSettles("the recorder E: at rest"));
  }
  // The machine's own disc goes back in, whatever the test left in the drive.
  void TearDown() override {
    Operator("insert E: E.img");
    EXPECT_TRUE(test::RecorderSettles("the machine's own disc back in E:"));
    test::RemoveApiLibraries();
  }
  void Operator(const std::string& Command) { test::OperateMachine(Command); }
  void InsertNew(const std::string& Name, const char* Kind) { test::InsertNewDisc(Name, Kind); }
  // Formats the disc in E: as the format job does, and waits (bounded) for the end.
  void Format(const char* Label) {
    FormatRequest request{};
    request.Drive = kE;
    request.FormatKind = 1;
    request.MediaClass = kFormatClassRewritable;
    std::snprintf(request.Label, sizeof request.Label, "%s", Label);
    ASSERT_EQ(0, StartFormatOperation(&request));
    const ULONGLONG id = static_cast<ULONGLONG>(static_cast<LONGLONG>(static_cast<LONG>(request.OperationId)));
    OperationStatus status{};
    EXPECT_TRUE(WaitUntil([&] { return api::ZEVOperationStatus(id, &status) && status.State == OPSTATE_FINISHED; },
                          "the format to end", [] { Sleep(50); }, std::chrono::seconds(120)));
    EXPECT_EQ(RESULT_SUCCESS, status.Result);
    api::ZEVOperationFree(id);
    ASSERT_TRUE(test::RecorderSettles("the formatted disc at rest"));
  }

  // Every helper against the console's words for E:.
  void ExpectHelpersAgreeWithTheConsole(const char* What) {
    SCOPED_TRACE(What);
    const ConsoleStatus shown = StatusShownFor("E:");
    ASSERT_FALSE(shown.Status1.empty()) << shown.Output;
    const auto has1 = [&](const char* Name) { return shown.Status1.count(Name) == 1; };
    EXPECT_EQ(has1("ENABLED"), IsDriveEnabled(kE));
    EXPECT_EQ(has1("MEDIAPRESENT"), IsMediaPresent(kE));
    EXPECT_EQ(has1("WRITABLE_DRIVE"), IsWritableDrive(kE));
    EXPECT_EQ(has1("OPTICAL_WRITEONCE"), IsWriteOnceMedia(kE));
    EXPECT_EQ(has1("OPTICAL_CD"), IsCDMedia(kE));
    EXPECT_EQ(has1("MOUNT_RAINER_DEVICE") && has1("HARDWARE_DEFECT_MAPPING"), IsMountRainierDrive(kE));
    bool read = false;
    EXPECT_EQ(has1("MEDIAPRESENT") && has1("BLANK") ? 1 : 0, GetDriveState(kE, &read));
    EXPECT_TRUE(read);
    int rewritable = -1, blank = -1;
    const bool recognized = shown.Status2.count("RECOGNIZED") == 1;
    EXPECT_EQ(recognized ? 1 : 0, IsDriveMounted(kE, &rewritable, &blank));
    EXPECT_EQ(recognized && has1("OPTICAL_REWRITABLE") ? 1 : 0, rewritable);
    EXPECT_EQ(recognized && has1("BLANK") ? 1 : 0, blank);
    EXPECT_EQ(shown.Status2.count("READONLY") == 1, IsMediaReadOnly(kE));
    EXPECT_EQ(shown.Status3.count("FORMATTING") == 0, IsDriveNotFormatting(kE));
    int enabled = -1, present = -1;
    EXPECT_TRUE(GetDriveEnabled(kE, &enabled));
    EXPECT_EQ(has1("ENABLED") ? 1 : 0, enabled);
    EXPECT_TRUE(GetMediaPresent(kE, &present));
    EXPECT_EQ(has1("MEDIAPRESENT") ? 1 : 0, present);
    EXPECT_EQ(has1("WRITABLE_DRIVE"), bool(GetCapableDriveMask() & (1u << kE)));
  }

  VolumeHandleTable Handles;
};

// A full format of a CD-RW takes the drive's own time; the disc comes formatted by mkudffs.
TEST_F(DriveStatusOnMachine, AFormattedCdRwIsAMountedRewritableUdfVolume) {
  const auto media = std::filesystem::path(test::TestMachine()) / "media";
  ASSERT_TRUE(testtools::MkudffsFormat((media / "app-status-cdrw.img").string(), "cdrw", "2.01"));
  std::error_code ignored;
  std::filesystem::remove(media / "app-status-cdrw.state", ignored);
  Operator("insert E: app-status-cdrw.img --as CD-RW");
  ASSERT_TRUE(test::RecorderSettles("the formatted CD-RW in E:"));
  ExpectHelpersAgreeWithTheConsole("formatted CD-RW");
  int rewritable = 0, blank = 1;
  EXPECT_EQ(1, IsDriveMounted(kE, &rewritable, &blank));
  EXPECT_EQ(1, rewritable);
  EXPECT_EQ(0, blank);
  EXPECT_TRUE(IsCDMedia(kE));
  VolumeFileSystemKind kind{};
  ASSERT_TRUE(GetVolumeFileSystemKind(kE, &kind));
  EXPECT_EQ(kKindUdf, kind.Kind);
  EXPECT_NE(0u, kind.RevisionMajor + kind.RevisionMinor);
  EXPECT_EQ(0u, kind.SparingInUse);
  char name[32];
  ASSERT_TRUE(GetMediaVolumeName(kE, name, sizeof name) || IsMediaReadOnly(kE)) << "a volume that takes files";
  if (!IsMediaReadOnly(kE)) {
    EXPECT_STREQ("ZEVMEDIA", name);
  }
  EXPECT_NE(std::string::npos, StatusShownFor("E:").Output.find("\"ZEVMEDIA\"")) << "the console shows its label";
}

TEST_F(DriveStatusOnMachine, AFormattedDvdPlusRwIsAMountedDvd) {
  InsertNew("app-status-dvdrw", "DVD+RW");
  Format("APPDVD");
  ExpectHelpersAgreeWithTheConsole("formatted DVD+RW");
  EXPECT_EQ(1, IsDriveMounted(kE, nullptr, nullptr));
  EXPECT_FALSE(IsCDMedia(kE));
  EXPECT_FALSE(IsWriteOnceMedia(kE));
  char name[32];
  ASSERT_TRUE(GetMediaVolumeName(kE, name, sizeof name));
  EXPECT_STREQ("APPDVD", name);
  // The background format as the disc information tells it, and as the media record's flag.
  int background = -1;
  ASSERT_TRUE(GetBackgroundFormatStatus(kE, &background));
  EXPECT_GE(background, 0);
  EXPECT_LE(background, 3);
  const LONG flags = GetMediaInfoA(kE, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ((flags & kMediaBackgroundFormatOpen) != 0, IsBackgroundFormatOpen(kE, nullptr));
  // A rewritable disc is formatted, never kept: the content test does not pass.
  std::unique_ptr<image::VolumeContext> context;
  EXPECT_FALSE(GetDiscContentInfo(kE, true, &context));
  EXPECT_EQ(nullptr, context);

  EXPECT_TRUE(UnmountVolumeAndWait(kE));
  EXPECT_FALSE(IsDriveMounted(kE, nullptr, nullptr));
  EXPECT_TRUE(MountVolumeAndWait(kE));
  EXPECT_EQ(1, IsDriveMounted(kE, nullptr, nullptr));
}

TEST_F(DriveStatusOnMachine, ABlankCdRIsABlankWriteOnceCd) {
  InsertNew("app-status-cdr", "CD-R");
  ExpectHelpersAgreeWithTheConsole("blank CD-R");
  bool read = false;
  EXPECT_EQ(1, GetDriveState(kE, &read));
  EXPECT_TRUE(IsWriteOnceMedia(kE));
  EXPECT_TRUE(IsCDMedia(kE));
  // The erase estimate of a disc whose tracks cannot be read through the packet commands.
  EXPECT_EQ(353u, EstimateEraseSeconds(kE, 'A', true));
  EXPECT_EQ(86u, EstimateEraseSeconds(kE, 'A', false));
  EXPECT_FALSE(IsPredecessorDisc(kE));
}

TEST_F(DriveStatusOnMachine, EnableAndDisableFollowTheApplicationsOwnRecord) {
  ASSERT_TRUE(IsDriveEnabled(kE));
  EXPECT_EQ(1, EnableDriveDevice(nullptr, 'E')) << "enabled already: nothing started";
  RefreshEnabledDriveFlags();
  EXPECT_EQ(1, DriveEnabledFlags[kE]);
  EXPECT_EQ(0, DriveEnabledFlags[0]) << "A: is no drive of the core";

  DisableDriveAccess(kE);
  EXPECT_EQ(0, DriveEnabledFlags[kE]);
  EXPECT_TRUE(WaitUntil([] { return !IsDriveEnabled(kE); }, "E: disabled", [] { Sleep(50); }));
  RestoreDriveEnabled(kE);  // the application did not enable it: stays disabled
  Sleep(200);
  EXPECT_FALSE(IsDriveEnabled(kE));
  EnableDriveAccess(kE);
  EXPECT_EQ(1, DriveEnabledFlags[kE]);
  EXPECT_TRUE(WaitUntil([] { return IsDriveEnabled(kE); }, "E: enabled again", [] { Sleep(50); }));
  ASSERT_TRUE(test::RecorderSettles("E: back at rest"));

  // Drives that are none: every helper answers no, every operation fails to start.
  for (int drive : {-1, 26, 0}) {
    EXPECT_FALSE(IsMediaPresent(drive)) << drive;
    EXPECT_FALSE(MountVolumeAndWait(drive)) << drive;
    EXPECT_FALSE(EjectMediaAndWait(drive)) << drive;
  }
}

// A sequence suspends the drive and restores it on its way out, maybe at once: the restore
// must find the drive suspended, or the drive would stay disabled.
TEST_F(DriveStatusOnMachine, ARestoreRightAfterASuspendLeavesTheDriveEnabled) {
  RefreshEnabledDriveFlags();
  ASSERT_EQ(1, DriveEnabledFlags[kE]);
  for (int round = 0; round < 3; ++round) {
    SuspendDriveEnabled(kE);
    EXPECT_FALSE(IsDriveEnabled(kE)) << "suspended when the call returns";
    RestoreDriveEnabled(kE);
    EXPECT_TRUE(IsDriveEnabled(kE)) << "enabled again when the call returns";
  }
  ASSERT_TRUE(test::RecorderSettles("E: back at rest"));
}

TEST_F(DriveStatusOnMachine, EjectTakesTheDiscOut) {
  ASSERT_TRUE(IsMediaPresent(kE));
  EXPECT_TRUE(EjectMediaAndWait(kE));
  EXPECT_TRUE(WaitUntil([] { return !IsMediaPresent(kE); }, "E: empty", [] { Sleep(50); }));
  bool read = false;
  EXPECT_EQ(0, GetDriveState(kE, &read));
  EXPECT_TRUE(read) << "an empty drive still answers";
}

// ---- rules without a drive ----

TEST(FormatFlags, TheKindMediumAndOptionsChooseTheFlags) {
  const struct {
    int Kind;
    ULONG MediaClass, Options;
    bool Blank;
    ULONG Flags;
  } rows[] = {
      {3, 0x1020, kFormatOptionBackground, false, 0x4003}, {3, 0x1000, kFormatOptionBackground, false, 1},
      {2, 0x20, kFormatOptionQuick, true, 0x1003},          {2, 0x20, kFormatOptionQuick, false, 0x1001},
      {1, 0x20, kFormatOptionQuick, false, 1},              {2, 0x20, 0, false, 3},
  };
  for (const auto& row : rows) {
    FormatRequest r{};
    r.FormatKind = row.Kind;
    r.MediaClass = row.MediaClass;
    r.Options = row.Options;
    EXPECT_EQ(row.Flags, FormatOperationFlags(r, row.Blank)) << row.Kind << " " << row.MediaClass;
  }
}

TEST(EraseEstimate, BlocksAtAHundredAndFiftyASecondRoundedUp) {
  const auto track = [](uint32_t T24, uint32_t T28, uint32_t T36) {
    static uint8_t t[44];
    std::memset(t, 0, sizeof t);
    std::memcpy(t + 24, &T24, 4);
    std::memcpy(t + 28, &T28, 4);
    std::memcpy(t + 36, &T36, 4);
    return t;
  };
  EXPECT_EQ(88u, EraseSecondsFor('A', true, track(0, 300, 0)));
  EXPECT_EQ(131u, EraseSecondsFor('A', true, track(0, 0, 0)));
  EXPECT_EQ(143u, EraseSecondsFor('P', true, track(0, 600, 0)));
  EXPECT_EQ(188u, EraseSecondsFor('Q', true, track(150, 0, 450)));
  EXPECT_EQ(406u, EraseSecondsFor('Q', true, nullptr));
  EXPECT_EQ(2280u, EraseSecondsFor('#', true, nullptr));
  EXPECT_EQ(139u, EraseSecondsFor('P', false, nullptr));
  // Track words near their limit do not wrap.
  EXPECT_EQ(57266362u, EraseSecondsFor('A', true, track(0xFFFFFFFF, 0, 0xFFFFFFFF)));
}

}  // namespace
