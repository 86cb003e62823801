// A closed CD-RW made writable again through the machine: the disc as a program sees it before
// (a read-only CD volume), the job thread started as the main window starts it, the user's answer
// to the warning that the disc's files go, and the disc afterwards.
#include <disc/ccilib.h>
#include <disc/disc_identification.h>
#include <disc/drive_status.h>
#include <image/volume_context.h>
#include <disc/exclusive_access.h>
#include <disc/jobs/disc_jobs.h>
#include <gtest/gtest.h>
#include <temp_folder.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "disc_jobs_fixture.h"
#include "machine_environment.h"
#include "machine_operator.h"
#include "recorder_runtime.h"
#include "responder_transcript.h"

namespace {

using namespace disc;

constexpr int kDrive = test::kRecorder - 'A';
constexpr const char* kLabel = "OLDFILES";
constexpr DWORD kReadOnlyVolume = 0x00080000;  // a file system flag of GetVolumeInformationA

struct Volume {
  bool Read = false;
  std::string Label, FileSystem;
  DWORD Flags = 0;
};

Volume VolumeOfE() {
  Volume v;
  char label[MAX_PATH] = {}, fileSystem[MAX_PATH] = {};
  v.Read = GetVolumeInformationA("E:\\", label, MAX_PATH, nullptr, nullptr, &v.Flags, fileSystem, MAX_PATH);
  v.Label = label;
  v.FileSystem = fileSystem;
  return v;
}

std::string ImageBytes(const std::string& Name) {
  std::ifstream in(std::filesystem::path(test::TestMachine()) / "media" / (Name + ".img"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MakeWritableOnMachine : public test::DiscJobsFixture {
 protected:
  // A closed disc of Kind in E: holding one file, as genisoimage writes it.
  void InsertClosedDisc(const std::string& Name, const std::string& Kind = "CD-RW", bool Appendable = false) {
    testtools::TempFolder tree;
    std::ofstream(tree.Path + "/KEEPME.TXT") << "what the disc held";
    ASSERT_NO_FATAL_FAILURE(test::InsertClosedIsoDisc(Name, kLabel, tree.Path, Kind, Appendable));
  }
  // MakeWritableThread started as the main window's make-writable request starts it: with the
  // drive's job and cross-session semaphores and exclusive access taken, and the recorder runtime
  // the application loads; the thread gives the drive back.
  void RunMakeWritable() {
    test::RecorderRuntime runtime;
    ASSERT_TRUE(runtime.Loaded);
    ASSERT_TRUE(Jobs.TakeDrive(kDrive));
    char holder[64] = {};
    uint32_t kind = 0, code = 0;
    ASSERT_TRUE(AcquireDriveExclusive(kDrive, holder, &kind, &code)) << holder << " " << code;
    HANDLE thread =
        CreateThread(nullptr, 0, MakeWritableThread, reinterpret_cast<LPVOID>(static_cast<intptr_t>(kDrive)), 0, nullptr);
    ASSERT_NE(nullptr, thread);
    AwaitThread(thread);
  }
};

// What a program asks of a drive is answered for a closed ISO 9660 disc by the system's other
// CD file system: its label, its name, and that nothing can be written to it.
TEST_F(MakeWritableOnMachine, AClosedIsoCdRwIsAReadOnlyCdVolume) {
  ASSERT_NO_FATAL_FAILURE(InsertClosedDisc("closed-iso"));
  const Volume v = VolumeOfE();
  ASSERT_TRUE(v.Read) << GetLastError();
  EXPECT_EQ(kLabel, v.Label);
  EXPECT_EQ("CDFS", v.FileSystem);
  EXPECT_TRUE(v.Flags & kReadOnlyVolume);
  ULARGE_INTEGER free = {}, total = {};
  ASSERT_TRUE(GetDiskFreeSpaceExA("E:\\", &free, &total, nullptr)) << GetLastError();
  EXPECT_EQ(0u, free.QuadPart);
  EXPECT_LT(0u, total.QuadPart);
  EXPECT_FALSE(SetVolumeLabelA("E:\\", "NEWNAME"));
  EXPECT_EQ(kLabel, VolumeOfE().Label);
}

// The content test, as the drive answers it for a closed ISO 9660 disc no UDF volume is mounted
// on: only a write-once disc that still takes sessions can keep what it holds; a rewritable one
// is formatted, and a finalised one takes nothing more.
TEST_F(MakeWritableOnMachine, TheContentTestKeepsOnlyAWriteOnceDiscThatTakesMore) {
  const struct {
    const char* Name;
    const char* Kind;
    bool Appendable, Passes;
  } cases[] = {
      {"content-cdr-open", "CD-R", true, true},
      {"content-cdr-final", "CD-R", false, false},
      {"content-cdrw", "CD-RW", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(InsertClosedDisc(c.Name, c.Kind, c.Appendable));
    ASSERT_EQ(0, IsDriveMounted(kDrive, nullptr, nullptr));
    ASSERT_EQ("CDFS", VolumeOfE().FileSystem);
    CciMediaInfo media{};
    ASSERT_EQ(0u, CCI_GetMediaInfo(kDrive, &media));
    std::unique_ptr<image::VolumeContext> context;
    EXPECT_EQ(c.Passes, GetDiscContentInfo(kDrive, true, &context));
    EXPECT_EQ(nullptr, context) << "a CD volume hands back no UDF context";
    EXPECT_EQ(c.Passes, GetDiscContentInfo(kDrive, false, nullptr));
  }
}

// The user accepts the warning that the disc's files go: the disc is formatted afresh under its
// own label, and ends as a writable UDF volume in E: that takes a file. (A DVD+RW: its format
// is a background one that mounts at once; a CD-RW's full format takes the drive many minutes.)
TEST_F(MakeWritableOnMachine, AcceptedTheClosedDiscEndsAsAWritableUdfVolume) {
  ASSERT_NO_FATAL_FAILURE(InsertClosedDisc("closed-yes", "DVD+RW"));
  GuiResponderQueueAnswer("messagebox", "text=W57500 E:", "yes", 0);
  ASSERT_NO_FATAL_FAILURE(RunMakeWritable());

  const std::string shown = test::ResponderTranscript();
  EXPECT_NE(std::string::npos, shown.find("W57500 E:|yes")) << shown;
  EXPECT_EQ(0u, GuiResponderUnanswered()) << shown;
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
  EXPECT_EQ(0, Jobs.State.FormatCount.load());
  EXPECT_EQ(1, IsDriveMounted(kDrive, nullptr, nullptr)) << shown;
  const Volume v = VolumeOfE();
  ASSERT_TRUE(v.Read) << GetLastError();
  EXPECT_EQ(kLabel, v.Label);
  EXPECT_EQ(0u, v.FileSystem.rfind("UDF", 0)) << v.FileSystem;
  EXPECT_FALSE(v.Flags & kReadOnlyVolume);
  HANDLE file = CreateFileA("E:\\NEW.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
  CloseHandle(file);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("E:\\NEW.TXT"));
}

// The user declines: nothing is written, the disc stays the closed CD volume it was, and the
// thread still gives the drive back.
TEST_F(MakeWritableOnMachine, DeclinedTheClosedDiscIsLeftAsItWas) {
  ASSERT_NO_FATAL_FAILURE(InsertClosedDisc("closed-no"));
  const std::string before = ImageBytes("closed-no");
  GuiResponderQueueAnswer("messagebox", "text=W57500 E:", "no", 0);
  ASSERT_NO_FATAL_FAILURE(RunMakeWritable());

  const std::string shown = test::ResponderTranscript();
  EXPECT_NE(std::string::npos, shown.find("W57500 E:|no")) << shown;
  EXPECT_EQ(shown.find("messagebox|"), shown.rfind("messagebox|")) << "nothing else shown: " << shown;
  EXPECT_TRUE(Jobs.DriveGivenBack(kDrive));
  EXPECT_EQ(0, Jobs.State.FormatCount.load());
  const Volume v = VolumeOfE();
  EXPECT_EQ(kLabel, v.Label);
  EXPECT_EQ("CDFS", v.FileSystem);
  EXPECT_TRUE(before == ImageBytes("closed-no")) << "the disc's blocks are as they were";
}

}  // namespace
