// Driver notify records and named system properties: how the drivers of the system find each
// other at run time.
#pragma once
#include <runtime/export.h>

typedef VOID (*DRIVER_NOTIFY_CALLBACK)();

struct DriverNotifyInfo {
  DriverNotifyInfo* Next;  // written by RegisterDriverNotifyInfo
  DRIVER_NOTIFY_CALLBACK ShutdownCallback;
  DRIVER_NOTIFY_CALLBACK FirstStartedCallback;
  DRIVER_NOTIFY_CALLBACK SecondStartedCallback;
};
LAYOUT_32(sizeof(DriverNotifyInfo) == 16);

ZEVRTL_API DriverNotifyInfo* RegisterDriverNotifyInfo(DriverNotifyInfo* Record);
ZEVRTL_API VOID NotifyIfsStarted();
ZEVRTL_API ULONG_PTR GetSystemProperty(const CHAR* Name);
ZEVRTL_API UCHAR SetSystemProperty(const CHAR* Name, ULONG_PTR Value);
