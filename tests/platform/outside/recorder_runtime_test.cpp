// The recorder runtime stand-in loaded as the desktop application loads it: by name from the
// machine's system folder, its exports looked up by name, each answering from the machine's
// recorder E: and registry.
#include <gtest/gtest.h>
#include <outside/kelptc.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "outside_machine.h"

namespace {

// The guest path LoadLibraryA is given. C: is the drive_c folder of the test machine, so this
// names the very file SetUp copies into drive_c/WINDOWS/system32; the two must change together.
constexpr char kSystemCopy[] = "C:\\WINDOWS\\system32\\Kelptc.DLL";
constexpr char kLogPath[] = "C:\\kelptc_commands.log";
// E: of the test machine: port 0, target 1, unit 0.
constexpr uint32_t kRecorderAddress = 0x000100;
// Packed as port, target and unit from the high byte down, so this is port 7, target 7, unit 0,
// where the session test expects no drive to answer.
constexpr uint32_t kNoDriveAddress = 0x070700;

class RecorderRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body but not TearDown, which therefore has to cope
    // with Library still being null.
    ASSERT_TRUE(outside_test::RecorderReady());
    const auto system32 = std::filesystem::path(outside_test::Machine()) / "drive_c" / "WINDOWS" / "system32";
    // Overwriting replaces a copy left by an earlier run, so the tests load the library just
    // built. This must come before the load.
    std::filesystem::copy_file(KELPTC_PATH, system32 / "Kelptc.DLL", std::filesystem::copy_options::overwrite_existing);
    Library = LoadLibraryA(kSystemCopy);
    ASSERT_NE(nullptr, Library) << GetLastError();
  }
  void TearDown() override {
    if (Library) FreeLibrary(Library);
  }
  // Looks an export up by name and returns it as F, or null if the name is not exported. Callers
  // take F from the header's declaration through decltype, which does not call or link the
  // function, so the address comes only from the loaded library.
  template <typename F>
  F Bound(const char* Name) {
    FARPROC p = GetProcAddress(Library, Name);
    // ASSERT_NE needs a function returning void, so a missing export is only noted here and each
    // test asserts the returned pointer before calling it.
    EXPECT_NE(nullptr, p) << Name;
    F f;
    // Copying the bits avoids a cast between unrelated function pointer types; a null address
    // stays null.
    std::memcpy(&f, &p, sizeof(f));
    return f;
  }
  HMODULE Library = nullptr;
};

TEST_F(RecorderRuntime, TheLetterGivesTheRecordersAddress) {
  auto scsiId = Bound<decltype(&SessMgrGetSCSIIdForDriveLetter)>("SessMgrGetSCSIIdForDriveLetter");
  ASSERT_NE(nullptr, scsiId);
  struct Row {
    char Letter;
    int Expect;
  };
  // Either case of the recorder's letter gives 1, a letter with no recorder behind it gives 0, and
  // a character that is no letter gives -1.
  const Row rows[] = {{'E', 1}, {'e', 1}, {'Q', 0}, {'1', -1}};
  for (const Row& row : rows) {
    // The filler shows an output left unwritten: three untouched bytes would pack to 0xEEEEEE, not
    // to the recorder's address.
    uint8_t port = 0xEE, target = 0xEE, lun = 0xEE;
    EXPECT_EQ(row.Expect, scsiId(row.Letter, &port, &target, &lun)) << row.Letter;
    if (row.Expect == 1) {
      // Port 0, target 1 and unit 0 pack to 0 | 1 << 8 | 0 << 16 = 0x000100, the form the session
      // and log calls take as an address.
      EXPECT_EQ(kRecorderAddress, uint32_t(lun) | uint32_t(target) << 8 | uint32_t(port) << 16) << row.Letter;
    }
  }
}

TEST_F(RecorderRuntime, AWriteSessionReservesTheRecorderUntilClosed) {
  auto start = Bound<decltype(&KWR4VSDStartWriteSession)>("KWR4VSDStartWriteSession");
  auto close = Bound<decltype(&KWR4VSDCloseWriteSession)>("KWR4VSDCloseWriteSession");
  auto query = Bound<decltype(&KWR4VSDQueryReserveEx)>("KWR4VSDQueryReserveEx");
  ASSERT_TRUE(start && close && query);
  // Asks afresh at each call, so the same check serves before, during and after the session. Only
  // the low byte of an answer is tested; the higher bits are ignored.
  const auto reserved = [&] {
    uint8_t record[KELPTC_RESERVE_RECORD_SIZE] = {};
    EXPECT_NE(0, query(record) & 0xFF);
    uint16_t word;
    // The word sits inside a byte array, where its offset need not be aligned for a uint16_t, so
    // it is copied out rather than read through a cast pointer.
    std::memcpy(&word, record + KELPTC_RESERVED_WORD_AT, sizeof(word));
    return word == 1;
  };
  EXPECT_FALSE(reserved());
  EXPECT_EQ(0, start(kNoDriveAddress) & 0xFF) << "no drive there";
  ASSERT_NE(0, start(kRecorderAddress) & 0xFF);
  EXPECT_TRUE(reserved());
  EXPECT_NE(0, close(kRecorderAddress) & 0xFF);
  EXPECT_EQ(0, close(kRecorderAddress) & 0xFF) << "no session is left to close";
  EXPECT_FALSE(reserved());
}

TEST_F(RecorderRuntime, AutoInsertIsTheMachinesSetting) {
  auto queryAuto = Bound<decltype(&KWR4VSDQueryAutoInsert)>("KWR4VSDQueryAutoInsert");
  auto disable = Bound<decltype(&KWR4VSDDisableAutoInsert)>("KWR4VSDDisableAutoInsert");
  auto enable = Bound<decltype(&KWR4VSDEnableAutoInsert)>("KWR4VSDEnableAutoInsert");
  ASSERT_TRUE(queryAuto && disable && enable);
  const auto registryValue = [] {
    // 0xFF is neither setting, so a key or value that cannot be read fails the comparison instead
    // of passing as off or on.
    DWORD value = 0xFF, size = sizeof(value);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Cdrom", 0, KEY_QUERY_VALUE, &key) ==
        ERROR_SUCCESS) {
      RegQueryValueExA(key, "AutoRun", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
      RegCloseKey(key);
    }
    return value;
  };
  // Off comes first so that the second pass has to change the value from 0 to 1, whatever the
  // machine began with. The loop leaves the setting on.
  for (bool on : {false, true}) {
    ASSERT_NE(0, (on ? enable() : disable()) & 0xFF);
    uint32_t answered = 0xFF;
    ASSERT_NE(0, queryAuto(&answered) & 0xFF);
    EXPECT_EQ(on ? 1u : 0u, answered);
    EXPECT_EQ(on ? 1u : 0u, registryValue());
  }
}

TEST_F(RecorderRuntime, ACommandLogIsAFileOfTheMachine) {
  auto startLog = Bound<decltype(&KWR4VSDStartCommandLogging)>("KWR4VSDStartCommandLogging");
  auto capture = Bound<decltype(&KWR4VSDCaptureCurrentCommandLog)>("KWR4VSDCaptureCurrentCommandLog");
  auto stopLog = Bound<decltype(&KWR4VSDStopCommandLogging)>("KWR4VSDStopCommandLogging");
  ASSERT_TRUE(startLog && capture && stopLog);
  EXPECT_EQ(-1, capture(kRecorderAddress)) << "no log is running";
  // The 3 is the level that the first line of the log is later expected to name.
  ASSERT_EQ(0, startLog(kRecorderAddress, 3, 0, kLogPath));
  EXPECT_EQ(-1, startLog(kRecorderAddress, 3, 0, kLogPath)) << "one log per drive";
  EXPECT_EQ(0, capture(kRecorderAddress));
  // The log is stopped before it is read, since its closing line is one of those looked for below.
  EXPECT_EQ(0, stopLog(kRecorderAddress));
  EXPECT_EQ(-1, stopLog(kRecorderAddress));

  std::ifstream in(std::filesystem::path(outside_test::Machine()) / "drive_c" / "kelptc_commands.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("command log started, level 3")) << text.str();
  // Status 00 is SCSI's GOOD, so the log must hold a command the drive completed, not merely its
  // opening and closing lines.
  EXPECT_NE(std::string::npos, text.str().find("TEST UNIT READY: status 00")) << text.str();
  EXPECT_NE(std::string::npos, text.str().find("command log stopped")) << text.str();
}

}  // namespace
