// The outside components a machine has only when its setting asks: the host's boot puts the
// popup manager's library in the system folder and registers its class, or takes both away, and
// starts the recorder maker's reservation driver.
#include <gtest/gtest.h>
#include <nt/machine.h>
#include <shared/outside_settings.h>
#include <storage/recorder_reservation_driver.h>
#include <temp_folder.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "boot/outside_components.h"
#include "boot/registry_key.h"
#include "ob/object.h"

namespace {

// Boots the outside components against a machine in a temporary folder and checks what each
// setting leaves behind. The tests write the setting through RegistryKey, call the boot's own
// functions, then look at the results: the library and its class registration for the popup
// manager, the running state for the recorder driver. The settings live in the attached machine's
// registry, so every step needs the fixture's attach first.
constexpr char16_t kServerKey[] =
    u"\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID\\{04BB7723-4252-47A8-A764-B5CCEDDA0594}\\InprocServer32";

class OutsideComponentsTest : public ::testing::Test {
 protected:
  // System32() is built on NtMachineDriveC(), so the machine must be attached before the folder is
  // made.
  void SetUp() override {
    ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Machine.Path.c_str()));
    std::filesystem::create_directories(System32());
  }
  void TearDown() override { NtMachineDetach(); }
  std::filesystem::path System32() { return std::filesystem::path(NtMachineDriveC()) / "WINDOWS" / "system32"; }
  testtools::TempFolder Machine;
};

// The cases share one machine and run in order, each starting from what the last one left: an
// install over an install, a removal by another value, a fresh install, then a removal by the
// value's absence.
TEST_F(OutsideComponentsTest, TheSettingInstallsThePopupManagerAndTakesItAway) {
  struct Case {
    const char* What;
    std::optional<ULONG> Setting;  // none: no value
    bool Installed;
  };
  const Case cases[] = {
      {"no setting", std::nullopt, false}, {"asked for", 1, true},  {"asked for again", 1, true},
      {"another value", 2, false},          {"asked for", 1, true}, {"setting gone", std::nullopt, false},
  };
  const std::u16string settings =
      u"\\Registry\\Machine\\" + nt::Widen(outside_settings::kOutsideSettingsKey);
  const std::u16string value = nt::Widen(outside_settings::kPopupManagerValue);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto key = RegistryKey::Create(settings);
    ASSERT_TRUE(key);
    // DeleteValue goes unchecked because in the first case there is no value yet to delete.
    if (c.Setting)
      ASSERT_TRUE(key->SetDword(value, *c.Setting));
    else
      key->DeleteValue(value);
    LayOutOutsideComponents();
    EXPECT_EQ(c.Installed, std::filesystem::exists(System32() / "InsertionPopups.dll"));
    // A missing key and a key without its default value, read by the empty name, both count as not
    // registered.
    auto server = RegistryKey::Open(kServerKey);
    const std::optional<std::u16string> registered = server ? server->String(u"") : std::nullopt;
    if (c.Installed)
      EXPECT_EQ(u"C:\\WINDOWS\\system32\\InsertionPopups.dll", registered.value_or(u""));
    else
      EXPECT_FALSE(registered);
  }
}

}  // namespace

namespace {

// The recorder maker's reservation driver runs from the boot the setting asks for, until the
// host stops it.
TEST_F(OutsideComponentsTest, TheSettingStartsTheRecorderDriverBeforeTheDrives) {
  const std::u16string settings = u"\\Registry\\Machine\\" + nt::Widen(outside_settings::kOutsideSettingsKey);
  auto key = RegistryKey::Create(settings);
  ASSERT_TRUE(key);
  std::vector<std::string> lines;
  EXPECT_TRUE(StartOutsideDrivers(&lines));
  EXPECT_TRUE(lines.empty()) << "not asked for: nothing started";

  // The setting is written after a start that found nothing to do, so the second call must read it
  // afresh.
  ASSERT_TRUE(key->SetDword(nt::Widen(outside_settings::kRecorderDriverValue), outside_settings::kInstalled));
  EXPECT_TRUE(StartOutsideDrivers(&lines));
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("started"));
  // A second Start serves as the probe: the name collision shows that the driver is already there.
  EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, storage::RecorderReservationDriver::Start()) << "it runs";
  StopOutsideDrivers();
  // This Start succeeds only if the name is free again; it leaves a driver running, so the test
  // stops it itself.
  EXPECT_EQ(STATUS_SUCCESS, storage::RecorderReservationDriver::Start()) << "it was stopped";
  storage::RecorderReservationDriver::Stop();
}

}  // namespace
