// The optical layer's driver-wide state; opiom_data.cpp holds it and names each guard.
#pragma once
#include <runtime/notify.h>

#include "opio_drive.h"

constexpr ULONG FILLER_PAGE_SIZE = 4096;

extern OpioDrive* g_OpioDrives;
extern KSPIN_LOCK g_OpioListLock;
extern PVOID g_FillerBuffer;
extern ULONG g_FillerSize;
extern BOOLEAN g_FillerFromPages;
extern UCHAR g_RecorderProbed;
extern UCHAR g_RecorderPresent;
extern PDEVICE_OBJECT g_RecorderDevice;
extern UCHAR g_AllowReadOnlyDvd;
extern UCHAR g_DrtdmAllowed;
extern FormatterRecord g_OpioFormatter;
extern DriverNotifyInfo g_StartNotify;
extern DriverNotifyInfo g_StopNotify;
