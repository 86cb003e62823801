// The optical layer's globals. Everything runs under the runtime's system lock unless said.
#include <runtime/notify.h>

#include "opiom_data.h"

// The attached drives, newest first; linked and unlinked under g_OpioListLock.
OpioDrive* g_OpioDrives = nullptr;
KSPIN_LOCK g_OpioListLock = 0;
// The buffer the filler writes from: one page at start, one frame of a background-formatting
// DVD-RW once one was seen.
PVOID g_FillerBuffer = nullptr;
ULONG g_FillerSize = 0;
BOOLEAN g_FillerFromPages = FALSE;
// The recorder driver's reservation device, probed once at the first drive.
UCHAR g_RecorderProbed = 0;
UCHAR g_RecorderPresent = 0;
PDEVICE_OBJECT g_RecorderDevice = nullptr;
// Settings read at every media evaluation.
UCHAR g_AllowReadOnlyDvd = 0;
UCHAR g_DrtdmAllowed = 0;

FormatterRecord g_OpioFormatter = {DRIVER_INTERFACE_VERSION, nullptr, OpioMount, 0, OpioGetFormatName,
                                   OpioGetFormatCaps, 10, nullptr, "opio"};

// The records the runtime calls back when the file systems have started and at shutdown.
DriverNotifyInfo g_StartNotify = {nullptr, nullptr, nullptr, OpioStartedCallback};
DriverNotifyInfo g_StopNotify = {nullptr, OpioShutdownCallback, nullptr, nullptr};
