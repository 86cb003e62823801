// The machine's power as programs ask for it: its source and battery (set by the machine's
// operator, machine_host power ...), and a thread's ask that the machine stay awake.
#pragma once
#include "win32/base_types.h"

struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;         // 0 battery, 1 mains, 255 unknown
  BYTE BatteryFlag;          // 1 high, 2 low, 4 critical, 8 charging, 128 no battery, 255 unknown
  BYTE BatteryLifePercent;   // 0..100, 255 unknown
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;     // seconds left, 0xFFFFFFFF unknown
  DWORD BatteryFullLifeTime; // seconds a full battery lasts, 0xFFFFFFFF unknown
};
static_assert(sizeof(SYSTEM_POWER_STATUS) == 12);
typedef SYSTEM_POWER_STATUS* LPSYSTEM_POWER_STATUS;

#define AC_LINE_OFFLINE 0x00
#define AC_LINE_ONLINE 0x01
#define BATTERY_FLAG_HIGH 0x01
#define BATTERY_FLAG_LOW 0x02
#define BATTERY_FLAG_CRITICAL 0x04
#define BATTERY_FLAG_NO_BATTERY 0x80
#define BATTERY_FLAG_UNKNOWN 0xFF
#define BATTERY_PERCENTAGE_UNKNOWN 0xFF
#define BATTERY_LIFE_UNKNOWN 0xFFFFFFFFu

// FALSE (the last error set) when the machine's host cannot be asked.
WINBASEAPI BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus);

typedef DWORD EXECUTION_STATE;
#define ES_SYSTEM_REQUIRED 0x00000001u
#define ES_DISPLAY_REQUIRED 0x00000002u
#define ES_USER_PRESENT 0x00000004u
#define ES_AWAYMODE_REQUIRED 0x00000040u
#define ES_CONTINUOUS 0x80000000u

// With ES_CONTINUOUS the calling thread's flags stay until it changes them (ES_CONTINUOUS alone
// clears them), and the machine counts the program as keeping it awake while any of its threads
// asks; without it the ask is a one-time nudge that changes nothing kept. Answers the thread's
// previous state (ES_CONTINUOUS with its kept flags), or 0 for unknown flags.
WINBASEAPI EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE esFlags);
