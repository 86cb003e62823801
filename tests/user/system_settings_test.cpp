// The screen as a program sees it, from the user's settings in the machine's registry, and
// the defaults where a setting is missing or makes no sense.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// Sets (text) or removes (null) one of the user's settings.
void SetSetting(const char* Key, const char* Name, const char* Text) {
  // Creating the key also opens one that exists, so a setting can be written whether or not its
  // key is there. A failed ASSERT here ends only this helper, and the calling test runs on.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, Key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // The stored size counts the terminator, so "1280" goes in as 5 bytes. The result of a removal
  // is ignored, as the value may not be there.
  if (Text)
    RegSetValueExA(key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Text), static_cast<DWORD>(std::strlen(Text) + 1));
  else
    RegDeleteValueA(key, Name);
  RegCloseKey(key);
}

class SystemSettingsTest : public ::testing::Test {
 protected:
  // The settings live in the registry and outlast a test, so each is removed here, even after a
  // failed ASSERT, to keep later tests on the defaults.
  void TearDown() override {
    for (const char* name : {"ScreenWidth", "ScreenHeight", "TaskbarHeight"})
      SetSetting("Control Panel\\Desktop", name, nullptr);
    SetSetting("Control Panel\\Colors", "Window", nullptr);
    SetSetting("Control Panel\\Accessibility\\HighContrast", "Flags", nullptr);
  }
};

TEST_F(SystemSettingsTest, TheScreenAndItsWorkAreaFollowTheSettings) {
  struct Case {
    const char *Width, *Height, *Taskbar;
    LONG Right, Bottom, WorkBottom;
  };
  // WorkBottom is the height less the taskbar: 1024 - 40 = 984, and by default 768 - 30 = 738. In
  // the last row 768 - 9999 would be negative, and 0 is expected instead.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 1024, 768, 738},
      {"1280", "1024", "40", 1280, 1024, 984},
      {"wide", "0", "9999", 1024, 768, 0},  // nonsense takes the default; a taskbar taller than the screen leaves none
  };
  for (const Case& k : cases) {
    // Every row writes or removes all three values, so nothing carries over from the row before.
    SetSetting("Control Panel\\Desktop", "ScreenWidth", k.Width);
    SetSetting("Control Panel\\Desktop", "ScreenHeight", k.Height);
    SetSetting("Control Panel\\Desktop", "TaskbarHeight", k.Taskbar);
    SCOPED_TRACE(k.Width ? k.Width : "defaults");
    EXPECT_EQ(k.Right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(k.Bottom, GetSystemMetrics(SM_CYSCREEN));
    RECT work = {};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(k.WorkBottom, work.bottom);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    // Lies inside the screen of every row, so a monitor is found even with the flag that allows
    // null.
    const RECT onScreen = {10, 10, 20, 20};
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromRect(&onScreen, MONITOR_DEFAULTTONULL), &info));
    EXPECT_EQ(k.Right, info.rcMonitor.right);
    EXPECT_EQ(work.bottom, info.rcWork.bottom);
  }
  // Wholly left of and above the origin, it touches no monitor, so the flag alone decides between
  // null and the nearest one.
  const RECT offScreen = {-100, -100, -50, -50};
  EXPECT_EQ(nullptr, MonitorFromRect(&offScreen, MONITOR_DEFAULTTONULL));
  EXPECT_NE(nullptr, MonitorFromRect(&offScreen, MONITOR_DEFAULTTONEAREST));
}

TEST_F(SystemSettingsTest, ColoursAndHighContrastComeFromTheUsersKeys) {
  EXPECT_EQ(RGB(255, 255, 255), GetSysColor(COLOR_WINDOW));
  // Black comes between the two checks for white, so the second one shows a return to the default
  // and not a value that never changed.
  SetSetting("Control Panel\\Colors", "Window", "0 0 0");
  EXPECT_EQ(RGB(0, 0, 0), GetSysColor(COLOR_WINDOW));
  SetSetting("Control Panel\\Colors", "Window", "300 0 0");
  EXPECT_EQ(RGB(255, 255, 255), GetSysColor(COLOR_WINDOW)) << "not a colour: the default";

  HIGHCONTRASTA contrast = {};
  contrast.cbSize = sizeof contrast;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0));
  EXPECT_EQ(0u, contrast.dwFlags & HCF_HIGHCONTRASTON);
  // 127 has its lowest bit set, which is HCF_HIGHCONTRASTON; the test looks at that bit alone.
  SetSetting("Control Panel\\Accessibility\\HighContrast", "Flags", "127");
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0));
  EXPECT_EQ(DWORD(HCF_HIGHCONTRASTON), contrast.dwFlags & HCF_HIGHCONTRASTON);
  contrast.cbSize = 1;
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETHIGHCONTRAST, 0, &contrast, 0));
}

}  // namespace
