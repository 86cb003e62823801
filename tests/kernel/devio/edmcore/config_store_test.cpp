// The configuration store: settings a client writes, numbers and strings as stored, sections
// that survive a restart and are reused once removed.
#include <cstring>

#include "device_manager_machine.h"
#include "edmcore_data.h"

namespace {

TEST_F(DeviceManagerMachine, SettingsAreReadBackAsWritten) {
  EDM_HANDLE h = EdmGetDeviceHandle(0);
  ASSERT_EQ(1u, EdmSetConfigString(h, "Drive Name", "Upstairs"));
  ASSERT_EQ(1u, EdmSetConfigValue(h, "Speed", 0x12345678));
  char text[32];
  EXPECT_EQ(8u, EdmGetConfigString(h, "Drive Name", "", text, sizeof(text)));
  EXPECT_STREQ("Upstairs", text);
  // Four bytes hold three characters and the terminator, so the value is cut to "Ups" and the
  // result is 3, not the full length of 8.
  EXPECT_EQ(3u, EdmGetConfigString(h, "Drive Name", "", text, 4));
  EXPECT_STREQ("Ups", text);
  EXPECT_EQ(0x12345678u, EdmGetConfigValue(h, "Speed", 0));
  EXPECT_EQ(9u, EdmGetConfigValue(h, "Missing", 9));
  EXPECT_EQ(7u, EdmGetConfigString(h, "Missing", "default", text, sizeof(text)));
  // A number is the first four bytes of the value, whatever its kind.
  EXPECT_EQ(ULONG('U') | (ULONG('p') << 16), EdmGetConfigValue(h, "Drive Name", 0));
}

TEST_F(DeviceManagerMachine, AValueTooShortForANumberGivesTheDefault) {
  EDM_HANDLE h = EdmGetDeviceHandle(0);
  ASSERT_EQ(1u, EdmSetConfigString(h, "Short", ""));  // two bytes: the terminator
  EXPECT_EQ(42u, EdmGetConfigValue(h, "Short", 42));
}

TEST_F(DeviceManagerMachine, SectionsAndSettingsSurviveARestart) {
  // Indexed by target, not by position, so the check does not depend on the order in which a
  // restart finds the devices. Targets run from 1 to 5, which fits in eight slots.
  ULONG sections[8] = {};
  for (ULONG i = 0; i < EdmGetNumDevices(); i++) {
    DRIVER_CONFIG c;
    EdmGetDeviceConfig(EdmGetDeviceHandle(i), &c);
    sections[c.TargetId] = ((edmDevice*)EdmGetDeviceHandle(i))->Section;
    // Each device gets its own number, 33 for target 3 for example, so two sections exchanged by
    // the restart would show.
    EdmSetConfigValue(EdmGetDeviceHandle(i), "Mine", c.TargetId * 11);
  }
  StopManager();
  StartManager();
  ASSERT_EQ(5u, EdmGetNumDevices());
  for (ULONG i = 0; i < EdmGetNumDevices(); i++) {
    // Handles are fetched anew because those taken before belonged to the manager that was
    // unloaded.
    EDM_HANDLE h = EdmGetDeviceHandle(i);
    DRIVER_CONFIG c;
    EdmGetDeviceConfig(h, &c);
    SCOPED_TRACE(int(c.TargetId));
    EXPECT_EQ(LONG(sections[c.TargetId]), ((edmDevice*)h)->Section);
    EXPECT_EQ(c.TargetId * 11u, EdmGetConfigValue(h, "Mine", 0));
  }
}

TEST_F(DeviceManagerMachine, ARemovedSectionIsTakenByTheNextNewDevice) {
  EDM_HANDLE tape = nullptr;
  for (ULONG i = 0; i < EdmGetNumDevices(); i++) {
    DRIVER_CONFIG c;
    EdmGetDeviceConfig(EdmGetDeviceHandle(i), &c);
    if (c.DeviceClass == DEVCLASS_TAPE) tape = EdmGetDeviceHandle(i);
  }
  ASSERT_NE(nullptr, tape);
  // Kept as a plain number before the removal, because the handle is stale afterwards while
  // EdmSectionState can still be asked about the section, even across a restart.
  LONG section = tape->Section;
  ASSERT_EQ(EDM_SUCCESS, EdmRemoveDevice(tape));
  EXPECT_EQ(ULONG(EDM_SECTION_REMOVED), EdmSectionState(section));
  // A restart skips the removed section; the tape is new again and takes it back.
  StopManager();
  StartManager();
  // Only the manager's record was removed; the emulated tape is still on the bus, so the restart
  // finds five devices again.
  ASSERT_EQ(5u, EdmGetNumDevices());
  EXPECT_EQ(ULONG(EDM_SECTION_IN_USE), EdmSectionState(section));
}

TEST(DeviceMatching, MakeAndModelCompareWithoutCaseAndOuterBlanks) {
  DRIVER_CONFIG a{}, b{};
  std::strcpy(a.Vendor, "ZEV");
  std::strcpy(a.Product, "VIRTUAL DISK");
  // Outer blanks and case are ignored, but a double blank inside the name is a difference, and an
  // empty vendor does not match everything.
  const struct {
    const char* Vendor;
    const char* Product;
    bool Match;
  } kCases[] = {{"zev  ", " virtual disk", true}, {"ZEV", "VIRTUAL  DISK", false},
                {"", "VIRTUAL DISK", false},     {"ZEV", "VIRTUAL DISK", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Vendor);
    std::memset(b.Vendor, 0, sizeof(b.Vendor));
    std::memset(b.Product, 0, sizeof(b.Product));
    std::strcpy(b.Vendor, c.Vendor);
    std::strcpy(b.Product, c.Product);
    EXPECT_EQ(c.Match, bool(EdmMatchConfig(&b, &a)));
  }
  b = a;
  b.TargetId = 3;
  EXPECT_FALSE(EdmMatchConfig(&b, &a));
  b = a;
  b.InterfaceKind = 0;  // unknown kind: any
  // b already has its copy, so the kinds now differ, 0 against 11, and the match rests on b's
  // unknown kind alone.
  a.InterfaceKind = 11;
  EXPECT_TRUE(EdmMatchConfig(&b, &a));
}

}  // namespace

namespace {

// The cases share one running manager and build on each other: Count is the total after each call,
// so the case that adds the sixth device has to come last.
TEST_F(DeviceManagerMachine, AddingADeviceFollowsItsFlagsAndTheEngine) {
  EDM_HANDLE e = EdmGetDeviceHandle(0);
  DRIVER_CONFIG known;
  ASSERT_EQ(EDM_SUCCESS, EdmGetDeviceConfig(e, &known));
  DRIVER_CONFIG unknown = known;
  std::strcpy(unknown.Vendor, "OTHER");
  const struct {
    const DRIVER_CONFIG* Config;
    ULONG Flags;
    EDM_STATUS Status;
    bool Same;   // the existing device comes back
    ULONG Count;
  } kCases[] = {
      {&known, EDM_ADD_NEW_ONLY, EDM_DEVICE_EXISTS, false, 5},
      {&known, 0, EDM_SUCCESS, true, 5},
      // No driver serves it: refused when it must be checked, else kept as not present.
      {&unknown, EDM_ADD_CHECKED, EDM_NO_DRIVER, false, 5},
      {&unknown, 0, EDM_SUCCESS, false, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Flags);
    EDM_HANDLE got = nullptr;
    EXPECT_EQ(c.Status, EdmAddDevice(c.Config, c.Flags, &got));
    EXPECT_EQ(c.Count, EdmGetNumDevices());
    if (c.Status != EDM_SUCCESS) {
      EXPECT_EQ(nullptr, got);
      continue;
    }
    EXPECT_EQ(c.Same, got == e);
    char make[16];
    EdmGetConfigString(got, "MakeName", "", make, sizeof(make));
    EXPECT_STREQ(c.Config->Vendor, make);
  }
  // Index 0 is looked up again rather than taken from e, since the last case has added a device.
  EXPECT_EQ(0u, EdmGetProperty(EdmGetDeviceHandle(0), "DevicePresent"));
}

TEST_F(DeviceManagerMachine, TheDebugWindowSettingSwitchesTheTraceOnAtStart) {
  EXPECT_EQ(0, g_EdmTraceOn);
  UNICODE_STRING path, value;
  RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DDM\\DEBUG");
  RtlInitUnicodeString(&value, u"Window");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, ZwCreateKey(&key, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr));
  WCHAR one[] = u"1";
  // The size is in bytes and includes the terminator: two 16-bit characters make 4.
  ASSERT_EQ(STATUS_SUCCESS, ZwSetValueKey(key, &value, 0, REG_SZ, one, sizeof(one)));
  ZwClose(key);
  // SetUp has already started the manager, and the setting is picked up at start, so it takes a
  // restart to have an effect.
  StopManager();
  StartManager();
  EXPECT_EQ(1, g_EdmTraceOn);
}

}  // namespace
