// The command processor under a product configuration: device preparation switched off, and
// the availability checks on with files open on the drive.
#include <common/kernel_shell.h>
#include <common/processor_settings.h>
#include <common/registry.h>
#include <gtest/gtest.h>
#include <kcf/kcf_transform.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "command_processor.h"
#include "machine_environment.h"
#include "processor_fixture.h"
#include "responder_transcript.h"

namespace {

// Runs command lines through the command processor with a scrambled product configuration in
// place, and judges them by the transcript of the modals they raised. The fixture points AppPath
// in the registry at a folder of drive C and writes the configuration there through the host's
// view of that folder. A test writes the configuration, queues its answers in the order the boxes
// will come, and only then runs the line. A box left without an answer fails the test when the
// base fixture is taken down.
constexpr char kAppFolder[] = "C:\\CommandTest\\";

// The key and the settings reset come before the base SetUp, so the processor starts with this
// AppPath. On the way down the base goes first, so the processor has ended before its key and
// folder are removed.
struct ProductConfiguration : test::ProcessorInProcess {
  void SetUp() override {
    test::StartMachine();
    std::filesystem::create_directories(Host);
    RegistryWriteString(kComponentKey, "AppPath", kAppFolder, HKEY_LOCAL_MACHINE);
    ResetProcessorSettings();
    ProcessorInProcess::SetUp();
  }
  void TearDown() override {
    ProcessorInProcess::TearDown();
    RegistryDeleteTree(kComponentKey, HKEY_LOCAL_MACHINE);
    ResetProcessorSettings();
    std::error_code ec;
    std::filesystem::remove_all(Host, ec);
  }
  void WritePconfig(const std::string& Sections) {
    std::string text = std::string(kcf::kHeader) + "\r\n" + Sections;
    // Header, line end and sections are scrambled in place as one block. The stream below is
    // binary because a scrambled byte may equal a line feed, which text mode would expand.
    kcf::Scramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    std::ofstream(Host / kPconfigFile, std::ios::binary) << text;
  }
  const std::filesystem::path Host = std::filesystem::path(test::TestMachine()) / "drive_c" / "CommandTest";
};

// The test resets no settings between the two runs, so the second PnpSupport value has to come
// from the rewritten configuration.
TEST_F(ProductConfiguration, NoDevicePreparationMeansNoCommand) {
  WritePconfig("[All]\r\nFullName=Pellucid Suite\r\nPnpSupport=0\r\n");
  KernelShellRunLine("REWIND Q:");
  EXPECT_EQ("", test::ResponderTranscript()) << "the command did not run";
  WritePconfig("[All]\r\nFullName=Pellucid Suite\r\nPnpSupport=1\r\n");
  GuiResponderQueueAnswer("messagebox", "text=Not a supported drive", "ok", 0);
  KernelShellRunLine("REWIND Q:");
  EXPECT_NE(std::string::npos, test::ResponderTranscript().find("Not a supported drive"));
}

TEST_F(ProductConfiguration, FilesOpenOnTheDriveAskBeforeTheCommand) {
  WritePconfig("[All]\r\nFullName=Pellucid Suite\r\nName=Pellucid\r\n[ZEV]\r\nDeviceFence1=*\r\n");
  // The handle stays open across both runs; closed earlier, it would leave the check no open file
  // to find.
  HANDLE open = CreateFileA("M:\\held open.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, open);
  ULONGLONG s1 = 0;
  ULONG s2 = 0, s3 = 0, instance = 0;
  ASSERT_TRUE(MekGetDriveStatus2('M', &s1, &s2, &s3, &instance));
  if (!(s3 & S3_FILESOPEN)) {
    CloseHandle(open);
    GTEST_SKIP() << "the test volume does not report open files";
  }
  GuiResponderQueueAnswer("messagebox", "caption=Pellucid Suite", "no", 0);
  KernelShellRunLine("REWIND M:");
  GuiResponderQueueAnswer("messagebox", "caption=Pellucid Suite", "yes", 0);
  GuiResponderQueueAnswer("messagebox", "caption=Pellucid Suite", "ok", 0);
  KernelShellRunLine("REWIND M:");
  CloseHandle(open);
  DeleteFileA("M:\\held open.txt");
  const std::string transcript = test::ResponderTranscript();
  EXPECT_NE(std::string::npos, transcript.find("Pellucid has located files on your disc that are currently in use. "
                                               "To avoid possible data loss"))
      << transcript;
  // Yes with the files still open: the error box, and still no command.
  EXPECT_NE(std::string::npos, transcript.find("retry this operation.|ok")) << transcript;
}

// The drive-lock library beside the program (taken by its full path, as the processor takes it)
// holds the recorder: the command is refused with the holder's name.
TEST_F(ProductConfiguration, ADriveHeldThroughTheLockLibraryIsRefusedWithItsHolder) {
  WritePconfig("[All]\r\nFullName=Pellucid Suite\r\nName=Pellucid\r\n[ZEV]\r\nDeviceFence1=*\r\n");
  char program[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
  ASSERT_GT(n, 0u);
  std::string folder(program, n);
  // Keeps the last separator: in "C:\T\a.exe" it is at index 4, so five characters stay, "C:\T\".
  folder.resize(folder.find_last_of("\\/") + 1);
  HMODULE library = LoadLibraryA((folder + "WqBlock.dll").c_str());
  ASSERT_NE(nullptr, library);
  using LockCall = int (*)(char, int);
  LockCall lock = nullptr;
  FARPROC entry = GetProcAddress(library, "LockUnlockCd");
  // Copying the pointer's bytes avoids a cast between unrelated function types; a null entry gives
  // a null lock, caught below.
  std::memcpy(&lock, &entry, sizeof lock);
  ASSERT_NE(nullptr, lock);
  ASSERT_EQ(0, lock(test::kRecorder, 1));
  GuiResponderQueueAnswer("messagebox", "caption=Pellucid Suite", "ok", 0);
  KernelShellRunLine("REWIND E:");
  EXPECT_EQ(0, lock(test::kRecorder, 0));
  FreeLibrary(library);
  const std::string transcript = test::ResponderTranscript();
  EXPECT_NE(std::string::npos, transcript.find("The selected drive is being used by WqBlock.")) << transcript;
}

}  // namespace
