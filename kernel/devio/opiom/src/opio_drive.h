// The optical layer's per-drive object and the operations its files share.
#pragma once
#include <ntddk.h>

#include <cdbport/check_drive_info.h>
#include <cdbport/media_info.h>
#include <edmcore/edm.h>
#include <fscore/core.h>
#include <fscore/status.h>
#include <opiom/optical_io.h>
#include <runtime/sync.h>

constexpr ULONG MEDIA_RECORD_SIZE = 4096;
constexpr ULONG INVALID_ADDRESS = 0xFFFFFFFF;
constexpr ULONG FILLER_RING_SIZE = 4;

// One record of the filler's request ring.
struct FillerRecord {
  OpticalRequest Request;
  FillerRecord* Next;
  ULONG InUse;
  ULONG Count;
};

struct OpioDrive {
  ULONG Tag;  // OPTICAL_IO_TAG while the object lives
  ULONGLONG (*SavedGetDriveStatus)(DRIVE, ULONG*);  // the core's own status words
  OpticalIoTable Table;  // its address is the drive's OpticalHandle
  DRIVE Drive;
  ULONG Letter;
  Semaphore* Lock;  // the drive's request lock; nests for its holder
  EDM_HANDLE EdmDevice;
  EDM_HANDLE OpenedDevice;  // null while the device is closed
  UCHAR ClearErrorPending;
  UCHAR Opened;  // a client holds the table open
  UCHAR WritesEnabled;
  ULONG StatusLow, StatusHigh;  // the Status1 words this layer reports
  UCHAR MediaCheckRequested, MediaOpen, MediaFailureLatched;
  // The medium went while the core watches the drive through this layer's polls, and the core
  // still counts it present: the next media check tells it.
  UCHAR MediaLostUntold;
  UCHAR MediaRecord[MEDIA_RECORD_SIZE];
  ULONG BlockSize, FrameBlocks;
  UCHAR MediaByte;
  ULONG Capacity;
  ULONG SessionStart, NextWritable;  // cached; INVALID_ADDRESS until read
  UCHAR EnteringWriteMode, InWriteMode, InReadMode, ResyncPending, PreventActive, PreventPending;
  ULONG LastAsyncError;
  LONG Outstanding;
  UCHAR FormatBusy, AbortRequested, BgFormatCheckEnabled, Formatting;
  // The drive says it is formatting the medium in the background (a DVD+RW's format): reported
  // as Status2 BACKGROUNDFORMATTING until a check finds it ended or stopped, or the medium goes.
  UCHAR DriveFormatting;
  ULONGLONG FormatDeadline;  // GetTimer milliseconds; 0 = none
  ULONGLONG LastPollTime, LastMediaCheckTime;
  ULONGLONG LastCheckNowTime;  // of the last check a request asked for
  ULONG BgFormatCheckCounter;
  UCHAR Polling;
  ULONG LastCoreLow, LastCoreHigh;
  ULONG MediaCaps;
  UCHAR Drtdm;
  ULONG* BadFrames;  // one bit per frame
  ULONG FrameCount;
  // Filler state.
  ULONG FillNext, FillRemaining;
  LONG FillInFlight;
  UCHAR FillGoOn;
  SystemContext* FillWaiter;
  FillerRecord* FillFree;
  // Reservation state.
  ULONG ReserveLetter;
  UCHAR Reserved, Registered;
  PDEVICE_OBJECT LockDevice;
  PFILE_OBJECT LockFile;
  OpioDrive* Next;
};

inline OpioDrive* OpioFromDrive(DRIVE Drive) {
  auto* o = Drive ? reinterpret_cast<OpioDrive*>(GetDriveHandle(Drive)) : nullptr;
  return o && o->Tag == OPTICAL_IO_TAG ? o : nullptr;
}
inline ULONGLONG OpioStatus(const OpioDrive* O) {
  return O->StatusLow | static_cast<ULONGLONG>(O->StatusHigh) << 32;
}
constexpr ULONG Low(ULONGLONG Bit) { return static_cast<ULONG>(Bit); }
constexpr ULONG High(ULONGLONG Bit) { return static_cast<ULONG>(Bit >> 32); }

// --- Attach and detach (attach.cpp) ---
ULONG OpioDeviceClass(EDM_HANDLE Device);
VOID OpioAttachAll();
BOOLEAN OpioAttachDevice(EDM_HANDLE Device);
BOOLEAN OpioCreateDrive(OpioDrive* O, DRIVE Drive, EDM_HANDLE Device, ULONG Letter);
VOID OpioDestroyDrive(OpioDrive* O);
VOID OpioPnpCallback(ULONG Code, EDM_HANDLE Device);
VOID OpioStartedCallback();
// Stops the driver as a shutdown does: every attached drive is released and the globals reset.
VOID OpioShutdown();
// The runtime's shutdown callback: the filler buffer goes.
VOID OpioShutdownCallback();
VOID OpioResizeFiller(ULONG Bytes);

// --- Requests (requests.cpp) ---
VOID OpioPrepare(IOREQ* R, UCHAR Command);
VOID OpioSubmit(OpioDrive* O, IOREQ* R);
UCHAR OpioSubmitAndWait(OpioDrive* O, IOREQ* R);
UCHAR OpioSubmitOnMedium(OpioDrive* O, IOREQ* R);
VOID OpioAfterError(OpioDrive* O, UCHAR Status);
BOOLEAN OpioLocate(OpioDrive* O, USHORT Mode, ULONG Address, ULONG* AddressOut, ULONG* PositionOut);
UCHAR OpioResync(OpioDrive* O);
// What the drive says of itself (QCHECKDRIVE); false when it could not be asked.
BOOLEAN OpioCheckDrive(OpioDrive* O, CHECKDRIVE_INFO* Info);
// Sets status bits and tells the core when the words changed.
VOID OpioSetStatus(OpioDrive* O, ULONG NewLow, ULONG NewHigh);

// --- Optical interface (optical_table.cpp, transfer.cpp) ---
VOID OpioFillTable(OpticalIoTable* T);
VOID OpioRead(OpioDrive*, ULONG, ULONG, PVOID, OpticalRequest*, OPTICAL_COMPLETION, PVOID);
VOID OpioVerify(OpioDrive*, ULONG, ULONG, PVOID, OpticalRequest*, OPTICAL_COMPLETION, PVOID);
VOID OpioWrite(OpioDrive*, ULONG, ULONG, PVOID, OpticalRequest*, OPTICAL_COMPLETION, PVOID);
BOOLEAN OpioEnterReadMode(OpioDrive* O);
VOID OpioExitReadMode(OpioDrive* O);
BOOLEAN OpioEnterWriteMode(OpioDrive* O);
VOID OpioExitWriteMode(OpioDrive* O);
VOID OpioMarkFrameBad(OpioDrive* O, ULONG Address);
ULONG OpioGetNextBadFrame(OpioDrive* O, ULONG Address);

// --- Drive slots (drive_slots.cpp) ---
VOID OpioInstallDriveSlots(DRIVE Drive);
ULONGLONG OpioGetDriveStatus(DRIVE Drive, ULONG* Out);

// --- Media state (media_state.cpp, media_poll.cpp) ---
BOOLEAN OpioOpenMedia(OpioDrive* O);
VOID OpioMediaChange(OpioDrive* O);
VOID OpioCloseMedia(OpioDrive* O, USHORT Options);
VOID OpioMediaGone(OpioDrive* O, USHORT Options);
VOID OpioDisableDevice(DRIVE Drive);
BOOLEAN OpioUtility(DRIVE Drive, ULONG Operation, ULONG Flags, const CHAR* Text);
ULONGLONG OpioPollMedia(DRIVE Drive);
// Asks the drive about its open medium, however recent the last poll (a request about to use
// the volume asks), at most once a second.
VOID OpioCheckMediumNow(OpioDrive* O);
BOOLEAN OpioPrevent(OpioDrive* O);
VOID OpioAllow(OpioDrive* O);
BOOLEAN OpioOpenDevice(OpioDrive* O);
VOID OpioCloseDevice(OpioDrive* O);

// --- Format, sessions, images, mount (format.cpp, session_close.cpp, iso_image.cpp, mount.cpp) ---
BOOLEAN OpioInitMedia(OpioDrive* O, ULONG Flags);
// The drive's background format is over (the medium went, or the format failed): nothing is
// formatting, and no time left is reported.
VOID OpioEndBackgroundFormat(OpioDrive* O);
BOOLEAN OpioGetFormatSpeed(DRIVE Drive, ULONG* Speed);
BOOLEAN OpioGetDriveProgress(DRIVE Drive, DriveProgress* Out);
BOOLEAN OpioGetLastSessionAddresses(OpioDrive* O, ULONG* Start, ULONG* Next, ULONG* Third);
BOOLEAN OpioGetAppendAddress(OpioDrive* O, ULONG* First, ULONG* Second);
BOOLEAN OpioCloseSession(OpioDrive* O, BOOLEAN Final);
BOOLEAN OpioWriteFiller(OpioDrive* O, ULONG Address, ULONG Count);
BOOLEAN OpioWriteIsoImage(OpioDrive* O, ULONG ByteCount, const VOID* Data);
ULONG OpioMount(DRIVE Drive, const CHAR* FormatName, const WCHAR* Label, ULONG* Flags, ULONG, const VOID*);
BOOLEAN OpioGetFormatCaps(DRIVE Drive, const CHAR* FormatName, ULONG* Caps);
VOID OpioGetFormatName(ULONG Index, CHAR* Buffer, ULONG Size);
BOOLEAN OpioBlankCheck(OpioDrive* O);

// --- Reservation and eject (reservation.cpp) ---
VOID OpioProbeRecorderDriver(OpioDrive* O);
VOID OpioForgetRecorderDriver(OpioDrive* O);
BOOLEAN OpioReserveDevice(DRIVE Drive, ULONG Register, ULONG Mode);
VOID OpioReleaseDevice(DRIVE Drive);
BOOLEAN OpioIsDeviceReserved(DRIVE Drive, CHAR* Owner);
VOID OpioPreventRemoval(DRIVE Drive, ULONG Flag);
ULONG OpioUnmount(DRIVE Drive, ULONG Flags);
