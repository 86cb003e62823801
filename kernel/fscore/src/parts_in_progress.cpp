// Weak stand-ins for the core's parts that are still being written; each real definition in
// another file of the core takes precedence at link time. This file goes when they are all in.
#include "drive.h"

#define WEAK __attribute__((weak))

WEAK VOID ReportException(ULONG) {}
WEAK ULONG QueueDriveOperation(DRIVE, ULONG, ULONG, ULONG, const CHAR*, const WCHAR*, ULONG, const VOID*) { return 0; }
WEAK BOOLEAN AbortOperation(ULONG) { return 0; }
WEAK BOOLEAN FreeOperation(ULONG) { return 0; }
WEAK VOID ServiceThreadBody(ULONG) {}
WEAK VOID WakeServiceThread(Drive*) {}
WEAK VOID StatusChange(Drive*) {}
WEAK VOID QueryDriveStatus(Drive*, ULONGLONG* S1, ULONG* S2, ULONG* S3) { *S1 = 0; *S2 = 0; *S3 = 0; }
WEAK VOID NotifyUser(Drive*, ULONG) {}
WEAK VOID PurgeLinkedVolume(Drive*) {}
WEAK BOOLEAN DriveCanDismount(Drive*) { return 1; }
WEAK MediaMonitor* CreateMediaMonitor(Drive*, BOOLEAN* AutorunOn) { *AutorunOn = 0; return nullptr; }
WEAK VOID ReleaseMediaMonitor(MediaMonitor*) {}
WEAK VOID MediaMonitorSystemIo(MediaMonitor*, BOOLEAN) {}
WEAK VOID TraceLine(ULONG, const CHAR*) {}
WEAK BOOLEAN LoadVolumeNameText(ULONG, WCHAR* Buffer, ULONG Size) { if (Size) Buffer[0] = 0; return 0; }
WEAK ULONG GetPCLongValue(ULONG) { return 0; }
WEAK BOOLEAN PathRecordIsEmpty(PathRecord*) { return 1; }
WEAK VOID PathRecordForEachComponent(PathRecord*, PARSE_NAME_CALLBACK, PVOID) {}
