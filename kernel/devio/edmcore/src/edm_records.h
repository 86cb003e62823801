// The device manager's own records: the device record, the driver context and the transport each
// of them runs to the engine, with the routines the driver's files share.
#pragma once
#include <edmcore/edm.h>

#define EDM_DEVICE_VALID 0x45444D00u
#define EDM_DRIVER_TAG 0x444D4445u  // "EDMD" in memory
#define EDM_POOL_TAG 0x644D6444u    // "DdMd" in memory
#define EDM_SEMAPHORE_LIMIT 200
#define EDM_SESSION_SIZE CDB_CLIENT_CONTEXT_SIZE
#define EDM_OPEN_RECORD_SIZE 40
#define EDM_NO_SECTION (-1)
#define EDM_API_VERSION 16
#define EDM_OLDEST_API_VERSION 2
#define EDM_MAX_BUF 0x8000
// Marks the open IOREQ for the engine (+64 of the request).
#define EDM_OPEN_MARK 50

enum : CHAR { EDM_SESSION_NONE = 0, EDM_SESSION_INSTALLED = 1, EDM_SESSION_FAILED = -1 };

// Driver identifiers.
enum : USHORT { EDM_DRIVER_FDCTAPEN = 0x2201, EDM_DRIVER_CDBPORT = 0x2202,
                EDM_DRIVER_CDBPORTN = 0x2203, EDM_DRIVER_LPTTAPEN = 0x2206 };

// One engine driver's device and a completion thread that takes its finished requests back.
struct EdmTransport {
  // The bound driver's own device, referenced through File; requests go to whatever device is
  // on top of it when each is sent.
  PDEVICE_OBJECT Device;
  PFILE_OBJECT File;      // null in a device's copy: the driver context owns the reference
  KSEMAPHORE* Semaphore;  // released once per request sent
  HANDLE ThreadHandle;
  PVOID Thread;  // referenced thread object
  LONG Running;
};

struct EdmProperty {
  EdmProperty* Next;
  ULONG Value;
  ULONG NameLength;
  CHAR Name[1];
};

struct EdmDriverContext;

struct edmDevice {
  EdmTransport Transport;
  BOOLEAN WriteProtected;
  ULONG BlockSize;
  LONG Open;
  ULONG Writable;
  ULONG MediaAtBoot;
  PKEVENT WaitingEvent;
  LONG RequestCount;
  LONG Outstanding;  // sent and not yet taken back (interlocked)
  CLIENT_BLOCK Block;  // the first 192 bytes are the device's configuration
  ULONG Valid;
  edmDevice* Next;
  EdmDriverContext* Driver;
  EdmProperty* Properties;
  BOOLEAN ThreadReady;
  CHAR SessionState;
  LONG Section;
  IOREQ OpenRequest;
  UCHAR OpenRecord[EDM_OPEN_RECORD_SIZE];
  EDM_OPEN_CALLBACK OpenCallback;
  PVOID OpenContext;
  KEVENT Event;
  LONG ProbeRetries;  // probes still to try after one got no answer; g_EdmScanLock
  // Lifetime: one reference for the list, one per caller that found the device and one for
  // the completion thread; the record is freed at the last.
  LONG References;
};

struct EdmDriverContext {
  EdmTransport Transport;
  BOOLEAN Bound;
  BOOLEAN Installed;
  LONG InstallCount;  // installs not uninstalled yet
  ULONG Tag;
  USHORT Identifier;
  CHAR SessionState;
  BOOLEAN DriveOpen;
  IOREQ OpenRequest;
  UCHAR OpenRecord[EDM_OPEN_RECORD_SIZE];
  QRESULT LastStatus;
  KEVENT Event;
  PKEVENT WaitingEvent;
  EdmDriverContext* Next;
};

// Tracked allocations (tracked_memory.cpp): a table of fixed size.
constexpr ULONG EDM_TRACKED_ENTRIES = 170;
PVOID EdmAllocate(SIZE_T Size);
// A buffer handed to a client, which it gives back with EdmFree; reported when still out as
// its driver is released.
PVOID EdmAllocateForClient(SIZE_T Size);
VOID EdmFree(PVOID Address);
VOID EdmFreeAll();
ULONG EdmTrackedCount();
struct EdmTrackedBlock {
  PVOID Address;
  SIZE_T Size;
};
// Copies out up to Room of the client buffers still out; their number.
ULONG EdmClientBlocks(EdmTrackedBlock* Blocks, ULONG Room);

// Device list (device_list.cpp). A found device carries a reference: EdmReleaseDevice it.
VOID EdmListLock();
VOID EdmListUnlock();
edmDevice* EdmAcquireDevice(EDM_HANDLE Handle);  // EdmCheckDevice with a reference
VOID EdmReferenceDevice(edmDevice* Device);
VOID EdmReleaseDevice(edmDevice* Device);
edmDevice* EdmDeviceCreate(const DRIVER_CONFIG* Config, EdmDriverContext* Driver, LONG Section,
                           ULONG Present);
BOOLEAN EdmUnlinkDevice(edmDevice* Device);
// Visits a referenced snapshot of the list, so that Visit may wait without the list lock.
VOID EdmForEachDevice(VOID (*Visit)(edmDevice* Device, PVOID Context), PVOID Context);
VOID EdmDestroyAllDevices();
ULONG EdmPropertyGet(edmDevice* Device, const char* Name);
BOOLEAN EdmPropertySet(edmDevice* Device, const char* Name, ULONG Value);

// Transport and engine requests (engine_transport.cpp).
NTSTATUS EdmSendControl(PDEVICE_OBJECT Device, ULONG Code, PVOID Buffer, ULONG In, ULONG Out);
QRESULT EdmDriverLoad(EdmDriverContext* Driver, const char* FileName);
VOID EdmStopTransport(EdmTransport* Transport);
NTSTATUS EdmStartTransport(EdmTransport* Transport, PKSTART_ROUTINE Routine, PVOID Context);
EdmDriverContext* EdmDriverCreate(USHORT Identifier);
VOID EdmDestroyAllDrivers();
EdmDriverContext* EdmDriverByIdentifier(USHORT Identifier);
QRESULT EdmDriverInstall(EdmDriverContext* Driver);
VOID EdmDriverUninstall(EdmDriverContext* Driver);
QRESULT EdmDriverRequestWait(EdmDriverContext* Driver, UCHAR Command, PVOID Data, USHORT Count,
                             ULONG Block);
BOOLEAN EdmAnySessionInstalled();
// Under g_EdmScanLock, at shutdown and unload: every bound engine learns that the system stops.
VOID EdmTellDriversStopping();
VOID EdmDeviceCompletionThread(PVOID Context);

// Device sessions (device_session.cpp).
QRESULT EdmSessionInstall(edmDevice* Device);
EDM_STATUS EdmStartOpen(edmDevice* Device, EDM_OPEN_CALLBACK Callback, PVOID Context);
EDM_STATUS EdmStartClose(edmDevice* Device, EDM_OPEN_CALLBACK Callback, PVOID Context);
VOID EdmSendRequest(edmDevice* Device, IOREQ* Request);
VOID EdmFailRequest(IOREQ* Request, UCHAR Code);
VOID EdmSendAbort(edmDevice* Device, USHORT AbortType);
VOID EdmEndSession(edmDevice* Device);
VOID EdmCompleteRequest(edmDevice* Device, IOREQ* Request);
QRESULT EdmDeviceRequestWait(edmDevice* Device, UCHAR Command, PVOID Data, USHORT Count,
                             USHORT Options);

// Configuration store (config_store.cpp).
#define EDM_STORE_DEVICES "tape.ini"
#define EDM_STORE_DEBUG "ddm.ini"
NTSTATUS EdmCreateRootKey();
ULONG EdmReadString(LONG Section, const char* Key, const char* Default, char* Buffer, ULONG Size);
BOOLEAN EdmWriteString(LONG Section, const char* Key, const char* Value);
ULONG EdmReadNumber(LONG Section, const char* Key, ULONG Default);
BOOLEAN EdmWriteNumber(LONG Section, const char* Key, ULONG Value);
BOOLEAN EdmReadDebugWindow();
enum : ULONG { EDM_SECTION_IN_USE = 0, EDM_SECTION_REMOVED = 1, EDM_SECTION_FREE = 2 };
ULONG EdmSectionState(LONG Section);
BOOLEAN EdmWriteSection(edmDevice* Device);
BOOLEAN EdmMarkSectionRemoved(LONG Section);
VOID EdmConfigFromSection(LONG Section, DRIVER_CONFIG* Config);
VOID EdmBlankConfig(DRIVER_CONFIG* Config);

// Scans (device_scan.cpp).
BOOLEAN EdmMatchConfig(const DRIVER_CONFIG* Config, const DRIVER_CONFIG* Device);
edmDevice* EdmMatchingDevice(const DRIVER_CONFIG* Config);  // referenced
USHORT EdmDriverForConfig(const DRIVER_CONFIG* Config);
VOID EdmUpdateDevice(edmDevice* Device, const DRIVER_CONFIG* Config, LONG Section);
// FALSE when the drive did not answer a step of the probe (said so in the log).
BOOLEAN EdmProbeDevice(edmDevice* Device);
// Probes again a drive whose probe got no answer; FALSE while it still does not answer.
BOOLEAN EdmRetryProbe(edmDevice* Device);
VOID EdmFullScan();
edmDevice* EdmIncrementalScan(BOOLEAN* Removed);  // referenced
VOID EdmCreateDrivers();

// Probe retries (probe_retry.cpp). Under g_EdmScanLock: the device's probe got no answer; it is
// probed again a few times, a while apart, unless the manager stops.
VOID EdmRetryProbeLater(edmDevice* Device);

// Refresh, removal and the hook service (refresh.cpp, hook_binding.cpp).
VOID EdmRefreshWork(ULONG Mode);
VOID EdmRemovalCheck();
VOID EdmTeardown();
VOID EdmNotifyClient(ULONG Code, edmDevice* Device);
VOID EdmPause(LONGLONG Milliseconds);
// A pause that ends early once the machine shuts down or the driver stops; FALSE then.
BOOLEAN EdmPauseUnlessStopping(LONGLONG Milliseconds);
BOOLEAN EdmStopping();
// From shutdown and unload on: pauses end at once and arrivals and removals queue no work.
VOID EdmBeginStopping();
// Work items of the driver are counted, so that the driver waits for them before it goes.
VOID EdmQueueWork(PVOID Item, VOID (*Routine)(PVOID), PVOID Parameter);
VOID EdmWorkDone();
VOID EdmWaitForWork();
VOID EdmScanLock();
VOID EdmScanUnlock();
VOID EdmBindHookService();
// Takes the removal callback back from the service, so that it never calls a stopped manager.
VOID EdmUnbindHookService();

// The driver's log (device_log.cpp): the latest lines stay readable for diagnosis.
VOID EdmLog(const char* Format, ...) __attribute__((format(printf, 1, 2)));
BOOLEAN EdmLogContains(const char* Text);
VOID EdmLogClear();
