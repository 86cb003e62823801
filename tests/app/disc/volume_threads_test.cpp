// The small volume threads on the machine's recorder: renaming the mounted volume, and waiting
// for a disc that the copy engine has started to format to come up; and the start-up check of
// the system's CD-burning recorder choice against the mounted disc.
#include <disc/cd_burning.h>
#include <disc/drive_status.h>
#include <disc/jobs/drive_masks.h>
#include <disc/jobs/job_messages.h>
#include <gtest/gtest.h>
#include <wait_until.h>

#include <chrono>
#include <memory>
#include <string>

#include "disc_jobs_fixture.h"

namespace {

using namespace disc;

constexpr int kDrive = test::kRecorderDrive;

std::string VolumeLabel(const char* Root) {
  char label[MAX_PATH] = {};
  if (!GetVolumeInformationA(Root, label, MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0))
    return "(no volume: " + std::to_string(GetLastError()) + ")";
  return label;
}

class VolumeThreads : public test::DiscJobsFixture {
 protected:
  // Starts Routine as the main window's handlers do: no drive semaphore, the record handed over.
  HANDLE Start(LPTHREAD_START_ROUTINE Routine, void* Record, HANDLE Started) {
    HANDLE thread = nullptr;
    EXPECT_TRUE(StartJobThread(Routine, Record, Started, &thread));
    CloseHandle(Started);
    return thread;
  }
};

// The new label reaches the volume and stays on the disc; a root with no volume behind it gets
// the rename-failed message. Either way the window is told to refresh its current drive.
TEST_F(VolumeThreads, RenamingSetsTheLabelOnTheDiscOrSaysItFailed) {
  ASSERT_NO_FATAL_FAILURE(test::InsertFormattedDisc("renamed-disc"));
  ASSERT_EQ("DROPS", VolumeLabel("E:\\"));
  Jobs.State.CurrentDrive = kDrive;
  const struct {
    const char* Root;
    bool Renamed;
  } cases[] = {{"E:", true}, {"Q:", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Root);
    GuiResponderReset(TRUE);
    if (!c.Renamed) GuiResponderQueueAnswer("messagebox", "*", "ok", 0);
    const size_t refreshes = Jobs.Main.SeenOf(WM_USER_REFRESH).size();
    RenameVolumeRequest request = {CreateEventA(nullptr, FALSE, FALSE, nullptr), c.Root, "HOLIDAY"};
    AwaitThread(Start(RenameVolumeThread, &request, request.StartedEvent));
    EXPECT_EQ(!c.Renamed, ErrorShown()) << test::ResponderTranscript();
    const auto refresh = Jobs.Main.SeenOf(WM_USER_REFRESH);
    ASSERT_EQ(refreshes + 1, refresh.size());
    EXPECT_EQ(kDrive, refresh.back().L);
  }
  EXPECT_EQ("HOLIDAY", VolumeLabel("E:\\"));
  // What the core reads from the disc when it comes back, not what it remembers.
  ASSERT_TRUE(EjectMediaAndWait(kDrive));
  test::OperateMachine("insert E: renamed-disc.img");
  ASSERT_TRUE(test::RecorderSettles("the renamed disc back in E:"));
  ASSERT_TRUE(WaitUntil([] { return IsDriveMounted(kDrive, nullptr, nullptr) == 1; }, "the volume mounted again",
                        [] { Sleep(50); }, std::chrono::seconds(60)));
  EXPECT_EQ("HOLIDAY", VolumeLabel("E:\\"));
}

class WaitForMount : public VolumeThreads {
 protected:
  void SetUp() override {
    VolumeThreads::SetUp();
    if (HasFatalFailure()) return;
    test::InsertNewDisc("wait-for-mount", "CD-RW");
    bool read = false;
    ASSERT_EQ(1, GetDriveState(kDrive, &read));
    ASSERT_TRUE(read) << "a blank disc in E:";
    Jobs.State.PrepWindow[kDrive] = Jobs.Main.Get();
    ShowWindow(Jobs.Main.Get(), SW_SHOWNORMAL);
    Jobs.State.FormatCount = 1;  // as the starter leaves it
    Record = std::make_shared<WaitForMountRecord>();
    Record->MainWindow = Jobs.Main.Get();
    Record->Drive = kDrive;
    Record->StopEvent = Stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Started as StartWaitForMount starts it, with the thread's handle kept to wait on.
    auto* share = new std::shared_ptr<WaitForMountRecord>(Record);
    Thread = CreateThread(nullptr, 0, WaitForMountThread, share, 0, nullptr);
    if (!Thread) delete share;
    ASSERT_NE(nullptr, Thread);
  }
  void TearDown() override {
    if (Thread) {
      SetEvent(Stop);
      AwaitThread(Thread);
    }
    Record.reset();  // closes the stop event
    Jobs.State.PrepWindow[kDrive] = nullptr;
    VolumeThreads::TearDown();
  }
  // The thread has ended (bounded; the window's thread answers the hide meanwhile), hidden the drive's window and counted the format as over.
  void ExpectEnded(std::chrono::seconds Within) {
    EXPECT_TRUE(WaitUntil([&] { return WaitForSingleObject(Thread, 0) == WAIT_OBJECT_0; }, "the thread to end",
                          [] { test::MainWindowStandIn::PumpFor(std::chrono::milliseconds(20)); }, Within));
    AwaitThread(Thread);
    Thread = nullptr;
    EXPECT_FALSE(IsWindowVisible(Jobs.Main.Get()));
    EXPECT_EQ(0, Jobs.State.FormatCount.load());
  }

  HANDLE Stop = nullptr;
  HANDLE Thread = nullptr;
  std::shared_ptr<WaitForMountRecord> Record;
};

// While the disc is blank the thread keeps waiting; the formatted disc coming up ends it.
TEST_F(WaitForMount, EndsWhenTheDiscComesUpFormatted) {
  Sleep(1500);
  ASSERT_NE(WAIT_OBJECT_0, WaitForSingleObject(Thread, 0)) << "ended while the disc was still blank";
  ASSERT_NO_FATAL_FAILURE(test::InsertFormattedDisc("wait-for-mount-formatted"));
  ExpectEnded(std::chrono::seconds(30));
}

// A disc that never comes up: the copy engine's stop event ends the wait.
TEST_F(WaitForMount, GivesUpWhenStopped) {
  Sleep(1500);
  ASSERT_NE(WAIT_OBJECT_0, WaitForSingleObject(Thread, 0)) << "ended while the disc was still blank";
  SetEvent(Stop);
  ExpectEnded(std::chrono::seconds(10));
  bool read = false;
  EXPECT_EQ(1, GetDriveState(kDrive, &read));
  EXPECT_TRUE(read) << "still blank";
}

// At start-up on a system with its own CD burning, what an earlier run left in the recorder
// choice is put right: a saved choice beside a current one, or one that names no recorder, is
// dropped; a current choice whose drive holds a mounted disc is taken for the application; a
// sound saved choice stays.
TEST_F(VolumeThreads, CdBurningLeftoversOfAnEarlierRunArePutRight) {
  ASSERT_NO_FATAL_FAILURE(test::InsertFormattedDisc("leftovers-disc"));
  ASSERT_EQ(1, IsDriveMounted(kDrive, nullptr, nullptr));
  Jobs.State.OsClass = OS_WINXP;
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kCdBurningKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                           &key, nullptr));
  constexpr char kRecorderName[] = "\\\\?\\recorder#e", kOldName[] = "\\\\?\\old";
  const struct {
    const char* Name;
    bool Current;
    const char* SavedName;  // null: nothing saved
    const char* SavedAfter;  // null: nothing saved
  } cases[] = {
      {"current and saved", true, kOldName, kRecorderName},
      {"saved without a name", false, "", nullptr},
      {"sound saved choice", false, kOldName, kOldName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DeleteImapiRecorder(key);
    DeleteSavedImapiRecorder(key);
    if (c.Current) {
      ASSERT_TRUE(WriteImapiRecorder(key, kDrive, kRecorderName));
    }
    if (c.SavedName) {
      ASSERT_TRUE(WriteSavedImapiRecorder(key, kDrive, c.SavedName));
    }
    CheckImapiLeftovers();
    ImapiRecorder current, saved;
    ReadImapiRecorder(nullptr, &current);
    ReadSavedImapiRecorder(nullptr, &saved);
    EXPECT_FALSE(current.HasIndex || current.HasName) << "the application holds the mounted drive";
    EXPECT_EQ(c.SavedAfter != nullptr, saved.HasIndex && saved.HasName);
    if (c.SavedAfter) {
      EXPECT_EQ(DWORD(kDrive), saved.Index);
      EXPECT_STREQ(c.SavedAfter, saved.Name);
    }
  }
  DeleteImapiRecorder(key);
  DeleteSavedImapiRecorder(key);
  RegCloseKey(key);
}

}  // namespace
