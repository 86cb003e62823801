// The battery check before long disc work: on mains, or with enough battery, the task goes
// ahead; otherwise the main window asks the user (WM_USER_POWER_WARNING) and answers for them.
#include "disc/api_session.h"
#include "disc/app_log.h"
#include "disc/jobs/job_helpers.h"
#include "disc/jobs/job_messages.h"
#include "disc/jobs/job_window.h"

namespace disc {

namespace {

// The user's "ShowPowerWarning" setting, read afresh; on when it cannot be read.
bool PowerWarningWanted() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  DWORD value = 1, size = sizeof value, type = 0;
  const LONG read = RegQueryValueExA(key, "ShowPowerWarning", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // Only a stored DWORD of 0 turns the question off; a missing value or one of another type counts
  // as wanted.
  return read != ERROR_SUCCESS || type != REG_DWORD || value != 0;
}

// Sends rather than posts: info lives in this stack frame, and the window's answer is the return
// value. With no job window or main window the result is 0, which counts as a cancel.
LRESULT AskMainWindow(int MessageId, int RequiredMinutes, int MinimumMinutes) {
  PowerWarningInfo info = {1, 0, MessageId, MinimumMinutes, RequiredMinutes};
  JobWindow* window = TheJobWindow();
  if (!window || !window->Main) return 0;
  return SendMessageA(window->Main, WM_USER_POWER_WARNING, 0, reinterpret_cast<LPARAM>(&info));
}

void SetAsked(int* Asked) {
  if (Asked) *Asked = 1;
}

}  // namespace

// Returns 1 to go ahead without asking, otherwise the main window's answer, where 0 is a cancel.
// The order of the tests matters: unknown state, mains, too little time left, enough battery, and
// whatever remains is a low battery. A MinimumMinutes other than 0 marks the task as a format.
int CheckPowerForTask(int RequiredMinutes, int MinimumMinutes, bool Eject, bool MakeWritable, int* Asked) {
  const bool format = MinimumMinutes != 0;
  AppLogLine(5, "Checking battery state...");
  SYSTEM_POWER_STATUS power = {};
  const BOOL read = GetSystemPowerStatus(&power);
  AppLogLine(5, "Return value = %d, ACLineStatus = %d, BatteryLifeTime = %d", read, power.ACLineStatus,
             static_cast<int>(power.BatteryLifeTime));
  AppLogLine(5, "BatteryFlag = %d, BatteryLifePercent = %d, Minutes required = %d", power.BatteryFlag,
             power.BatteryLifePercent, RequiredMinutes);

  int messageId = 0;
  // Tested first because a failed read leaves the structure zeroed, which would otherwise pass for
  // a battery with no time left.
  const bool unknown = !read || power.ACLineStatus == 255 || (power.BatteryFlag == 0 && power.BatteryLifeTime == BATTERY_LIFE_UNKNOWN);
  if (unknown) {
    AppLogLine(5, "Can't get state");
    if (!PowerWarningWanted()) {
      AppLogLine(5, "User said dont ask again, return TRUE");
      return 1;
    }
    if (MakeWritable) {
      AppLogLine(5, "Make Writable");
      messageId = kPowerUnknownMakeWritable;
    } else if (format) {
      messageId = kPowerUnknownFormat;
    } else {
      messageId = kPowerUnknownOther;
    }
    // Eject comes last and replaces whichever message was chosen above.
    if (Eject) {
      AppLogLine(5, "Ejecting");
      messageId = kPowerUnknownEject;
    }
    if (MakeWritable || format || Eject) SetAsked(Asked);
  } else if (power.ACLineStatus == AC_LINE_ONLINE) {
    return 1;
  } else if (power.BatteryLifeTime <= static_cast<DWORD>(RequiredMinutes) * 60u) {
    // BatteryLifeTime is in seconds: a task of 20 minutes lands here with 1200 or fewer left. An
    // unknown time is the largest DWORD, so it gets past this test and is judged by flag and
    // percentage.
    AppLogLine(5, "Battery time (%d) is less than time for task (%d seconds)", static_cast<int>(power.BatteryLifeTime),
               RequiredMinutes * 60);
    if (Eject) {
      messageId = kPowerShortEject;
    } else {
      AppLogLine(5, "Ejecting, but not enough power to close");
      messageId = format ? kPowerShortFormat : kPowerShortOther;
    }
    return static_cast<int>(AskMainWindow(messageId, RequiredMinutes, MinimumMinutes));
  } else if (power.BatteryFlag != BATTERY_FLAG_LOW && RequiredMinutes < 25 && power.BatteryLifePercent > 25) {
    // A task of 24 minutes at 26 percent passes; one of 25 minutes gets the warning whatever the
    // charge.
    AppLogLine(5, "Power state OK");
    return 1;
  } else {
    AppLogLine(5, "Low Battery Warning!!!");
    if (Eject) {
      AppLogLine(5, "Ejecting, may not be enough power");
      return static_cast<int>(AskMainWindow(kPowerShortEject, RequiredMinutes, MinimumMinutes));
    }
    messageId = format ? kPowerShortFormat : kPowerShortOther;
    if (format) SetAsked(Asked);
  }

  // Reached from the unknown state and from a low battery without Eject; the other branches have
  // returned.
  const LRESULT answer = AskMainWindow(messageId, RequiredMinutes, MinimumMinutes);
  AppLogLine(5, answer ? "User says go ahead" : "User cancel");
  return answer ? static_cast<int>(answer) : 0;
}

}  // namespace disc
