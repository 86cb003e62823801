// The storage library sequences on the test machine's recorder E: (a blank CD-RW): the device
// found by its letter, the tray, a session closed and the disc erased again with their progress
// reports, the eject, and the identification of what is on the disc.
#include <gtest/gtest.h>
#include <wait_until.h>

#include <disc/api_session.h>
#include <disc/app_messages.h>
#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <disc/storage_sequences.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

#include "app_machine.h"
#include "machine_environment.h"
#include "other_program.h"
#include "report_window.h"
#include "tray_probe.h"

namespace {

using namespace disc;

constexpr int kDrive = test::kRecorder - 'A';
constexpr char kWindowClass[] = "StorageProgress";
constexpr uint8_t kReadDiscInformation = 0x51, kWrite10 = 0x2A;
constexpr uint32_t kWrittenBlocks = 32;

// What the progress window was told, sent or posted.
std::vector<UINT> gTold;
LRESULT ProgressWindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
  if (Message == WM_USER_COMPLETEPROGRESS || Message == WM_USER_DISC_FORMAT) gTold.push_back(Message);
  return DefWindowProcA(Window, Message, W, L);
}

// Byte 2 of the disc information: the disc and last session states.
uint8_t DiscState() {
  uint8_t info[34] = {};
  const uint8_t cdb[10] = {kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, sizeof info, 0};
  EXPECT_EQ(kCciSuccess, ScsiCommand(kDrive, CCI_DATA_IN, sizeof info, info, sizeof cdb, cdb));
  return info[2];
}

::testing::AssertionResult DiscBackAndSettled() {
  if (ScsiTestUnitReady(kDrive) != SCSISTAT_GOOD) ScsiLoadMedium(kDrive);
  const auto ready = WaitUntil([] { return ScsiTestUnitReady(kDrive) == SCSISTAT_GOOD; }, "the disc in E:",
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  return ready ? test::RecorderSettles("the core to see the disc in E:") : ready;
}

class StorageSequences : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles));
    ASSERT_NE(nullptr, Window);
  }
  void TearDown() override {
    test::RemoveApiLibraries();
    EXPECT_TRUE(DiscBackAndSettled());
  }
  // Runs Job on a thread of its own, as a job thread does, handling the window's messages
  // meanwhile; the progress messages the window got.
  template <typename F>
  std::vector<UINT> RunAsJob(F Job) {
    gTold.clear();
    std::atomic<bool> done{false};
    std::thread job([&] {
      Job();
      done = true;
    });
    const auto pump = [&] {
      MSG m;
      while (PeekMessageA(&m, Window, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, "the job to end", pump, std::chrono::seconds(120)));
    job.join();
    pump();
    return gTold;
  }
  static size_t Count(const std::vector<UINT>& Told, UINT Message) {
    size_t n = 0;
    for (UINT m : Told) n += m == Message;
    return n;
  }
  VolumeHandleTable Handles;
  test::ReportWindow Reports{kWindowClass, ProgressWindowProc};
  HWND Window = Reports.Get();
};

TEST(StorageDevices, TheDeviceIsFoundByItsLetter) {
  uint32_t number = 0;
  EXPECT_TRUE(FindStorageDeviceIndex('E', &number));
  EXPECT_EQ(1u, number);
  EXPECT_TRUE(FindStorageDeviceIndex('e', &number));
  EXPECT_FALSE(FindStorageDeviceIndex('Q', &number));
  EXPECT_EQ(kStorageDeviceNotFound, LockTray('Q' - 'A'));
  EXPECT_TRUE(IsUserAdmin()) << "the test runs as the machine's administrator";
}

TEST_F(StorageSequences, TheTrayStaysLockedUntilUnlocked) {
  ASSERT_EQ(0, LockTray(kDrive));
  EXPECT_TRUE(test::TrayLocked(kDrive));
  EXPECT_EQ(0, UnlockTray(kDrive));
  EXPECT_FALSE(test::TrayLocked(kDrive));
}

// A session closed (or the disc finalised), then the disc erased again, each with its progress.
TEST_F(StorageSequences, ASessionIsClosedAndTheDiscErasedWithProgress) {
  const struct {
    BOOL Finalise;
    uint8_t DiscState;  // byte 2's low bits after the close
    const char* What;
  } rows[] = {{FALSE, 0x01, "closed: the disc takes another session"}, {TRUE, 0x02, "finalised: the disc is complete"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    ASSERT_EQ(0, DiscState() & 0x03) << "blank";
    std::vector<uint8_t> data(kWrittenBlocks * kCciBlockSize, 0x5A);
    const uint8_t write[10] = {kWrite10, 0, 0, 0, 0, 0, 0, 0, kWrittenBlocks, 0};
    ASSERT_EQ(kCciSuccess, ScsiCommand(kDrive, CCI_DATA_OUT, uint32_t(data.size()), data.data(), sizeof write, write));

    CloseSessionJob job{kDrive, CLOSE_OPTION_REWRITABLE, FALSE, Window, Window, row.Finalise};
    uint32_t closed = ~0u;
    std::vector<UINT> seen = RunAsJob([&] { closed = CloseSessionViaStorage(&job); });
    EXPECT_EQ(0u, closed);
    EXPECT_EQ(2u, Count(seen, WM_USER_COMPLETEPROGRESS));
    EXPECT_LE(2u, Count(seen, WM_USER_DISC_FORMAT)) << "the mount and the close report progress";
    EXPECT_EQ(row.DiscState, DiscState() & 0x03);
    if (!row.Finalise) {
      EXPECT_EQ(0x00, DiscState() & 0x0C) << "the last session is the empty next one";
    }

    int erased = -1;
    seen = RunAsJob([&] { erased = EraseViaStorage(kDrive, FALSE, Window); });
    EXPECT_EQ(0, erased);
    EXPECT_EQ(2u, Count(seen, WM_USER_COMPLETEPROGRESS));
    EXPECT_NE(SCSISTAT_GOOD, ScsiTestUnitReady(kDrive)) << "the erased disc was ejected";
    ASSERT_TRUE(DiscBackAndSettled());
    EXPECT_EQ(0, DiscState() & 0x03) << "blank again";
  }
}

// With no disc in the drive the volume cannot be opened: the close ends with that stage's bit
// and the library's code, ejects nothing it was not asked to, and leaves the drive enabled.
TEST_F(StorageSequences, ACloseWithoutADiscNamesTheStageThatFailed) {
  ASSERT_EQ(SCSISTAT_GOOD, ScsiEjectMedium(kDrive));
  ASSERT_TRUE(test::RecorderSettles("the core to see the empty drive"));
  CloseSessionJob job{kDrive, CLOSE_OPTION_REWRITABLE, FALSE, nullptr, nullptr, FALSE};
  const uint32_t result = CloseSessionViaStorage(&job);
  EXPECT_EQ(kCloseStageOpenVolume, result & 0xFC000000u) << std::hex << result;
  EXPECT_GT(result & ~0xFC000000u, 97000u) << "the negated storage code";
  int enabled = 0;
  EXPECT_TRUE(GetDriveEnabled(kDrive, &enabled));
  EXPECT_EQ(1, enabled);
}

// The eject goes as START STOP UNIT while the core holds the drive for the application (through
// the recorder maker's driver, which leaves the drive open to the holder's commands); the drive
// is given back and left enabled.
TEST_F(StorageSequences, TheDiscIsEjectedWhileTheCoreHoldsTheDrive) {
  EXPECT_EQ(1, EjectViaStorage(kDrive));
  EXPECT_NE(SCSISTAT_GOOD, ScsiTestUnitReady(kDrive)) << "the disc is out";
  int enabled = 0;
  EXPECT_TRUE(GetDriveEnabled(kDrive, &enabled));
  EXPECT_EQ(1, enabled);
  EXPECT_TRUE(test::OtherProgram().CanTake(kDrive)) << "the drive was given back";
}

TEST_F(StorageSequences, ABlankDiscCarriesNoVolumeToIdentify) {
  VolumeIdentity id;
  std::memset(&id, 0x5A, sizeof id);
  IdentifyRewritableVolume(kDrive, &id);
  EXPECT_EQ(VOLUME_STORAGE_FAILED, id.Status);
  EXPECT_EQ(0u, id.Match);
  IdentifyWriteOnceVolume(kDrive, &id);
  EXPECT_EQ(VOLUME_FOREIGN, id.Status) << "nothing is mounted";
}

}  // namespace
