/*
 * Runs the application's session with the drive library and turns the library's notifications into
 * messages to the main window. InitApiSession counts the starts, and the first one loads the
 * library, registers the callback and prepares the drives; ReleaseApiSession counts back and tears
 * this down in reverse. Between them NotificationCallbackFunc takes the waiting notifications, and
 * Handle reads the drive's status, waits for a mount if one is under way and tells the window. The
 * shared state is gSession, while GetMediaRecord and GetMediaInfoA read a disc's figures afresh at
 * each call.
 */
#include "disc/api_session.h"

#include <atomic>
#include <cstring>

#include <fscore/wire/config_values.h>
#include <fscore/wire/operation_records.h>

#include "disc/api_binding.h"
#include "disc/drive_status.h"
#include "disc/recorder_helper.h"

namespace disc {
namespace {

// Lengths without the terminator; GetMediaRecord's buffers are one byte longer.
constexpr DWORD kLabelSize = 31;
constexpr DWORD kFormatNameSize = 100;
constexpr ULONG kBlockSize = 2048;
constexpr ULONG kNotifyCode17 = 17;
constexpr ULONG kNotifyCode25 = 25;

// The session is started and ended on the main window's thread, and its callback runs there
// too; the counts are read by other threads only to report them.
struct Session {
  HWND MainWindow = nullptr;
  VolumeHandleTable* Table = nullptr;
  // Counts the starts through InitApiSession. CoreCount counts those of InitApiSessionCore, which
  // can also be called by itself, so the two may differ.
  std::atomic<LONG> AppCount{0};
  LONG CoreCount = 0;
  // The pending one-shot registration, 0 when there is none.
  ULONG CallbackHandle = 0;
  // Set while PollForMount runs for the drive.
  bool PollBusy[kDriveCount] = {};
  // A blank disc was told of and has not gone since.
  bool BlankTold[kDriveCount] = {};
};
Session gSession;

// Also guards the per-drive arrays, which are indexed by Letter - 'A'. A negative int cast to
// ULONG becomes a huge value and is refused too.
bool DriveLetter(ULONG Letter) { return Letter >= 'A' && Letter < 'A' + kDriveCount; }

bool StatusOf(int Letter, ULONGLONG* Status1, ULONG* Status2, ULONG* Status3) {
  ULONG instance = 0;
  return api::MekGetDriveStatus2(Letter, Status1, Status2, Status3, &instance) != 0;
}

bool ChangesTheDrive(ULONG Code) {
  return Code == NOTIFY_ENABLECHANGE || Code == kNotifyCode17 || Code == NOTIFY_MEDIACHANGED ||
         Code == kNotifyCode25 || Code == NOTIFY_UNMOUNTED;
}

// A posted message returns at once; a sent one returns only after the window has handled it.
void Notify(bool Post, WPARAM WParam, LPARAM LParam) {
  if (Post) PostMessageA(gSession.MainWindow, WM_USER_FSD_NOTIFICATION, WParam, LParam);
  else SendMessageA(gSession.MainWindow, WM_USER_FSD_NOTIFICATION, WParam, LParam);
}

// A blank disc has no volume and so no media record: the window is told of it as it comes, and
// as it goes so that the window does not keep showing it.
bool BlankDiscChanged(WPARAM Drive, ULONGLONG Status1) {
  const bool present = Status1 & S1_MEDIAPRESENT, blank = present && (Status1 & S1_BLANK);
  // A blank disc counts as changed at each notification. Its removal counts once: BlankTold is
  // still true while present is false, and then it is cleared. A blank disc that became formatted
  // gives false here, and GetMediaRecord answers for it instead.
  const bool changed = blank || (gSession.BlankTold[Drive] && !present);
  gSession.BlankTold[Drive] = blank;
  return changed;
}

// One notification. Drained ones also tell of a writable volume.
void Handle(ULONG Letter, ULONG Code, bool Drained) {
  if (!DriveLetter(Letter)) return;
  const WPARAM drive = Letter - 'A';
  MediaSummary summary;
  if (Code == NOTIFY_EJECTBLOCKED) {
    api::MekBlockEjectHeartbeat();
    Notify(true, drive | kEjectBlockedFlag, 0);
  } else if (Code == NOTIFY_BLANKFORMATDONE) {
    Notify(false, drive, kBlankFormatDoneNote);
  } else if (ChangesTheDrive(Code)) {
    ULONGLONG status1 = 0;
    ULONG status2 = 0, status3 = 0;
    if (!StatusOf(static_cast<int>(Letter), &status1, &status2, &status3)) return;
    const bool busy = status3 & S3_BUSY;
    // A drive that is busy for another reason is neither polled nor told of.
    if ((status3 & S3_MOUNTING) || (busy && (status3 & (S3_DISABLING | S3_MOUNTING | S3_FORMATTING))))
      PollForMount(static_cast<int>(Letter));
    else if (!busy) {
      // Called outside the condition below, because || would skip it whenever a record exists and
      // BlankTold would go stale.
      const bool blankChanged = BlankDiscChanged(drive, status1);
      if (GetMediaRecord(static_cast<int>(drive), &summary) || blankChanged) Notify(false, drive, 0);
    }
    // Judged by the status read above, not by one taken after a poll. A drained notification can
    // thus send two messages, the second with kWritableFlag.
    if (Drained && (status3 & S3_WRITABLE) && !busy && GetMediaRecord(static_cast<int>(drive), &summary))
      Notify(false, drive | kWritableFlag, 0);
  }
}

// The main window and its handle table are the caller's: once no session runs, the session
// holds neither, so that nothing reads them after the window is gone.
void ForgetSessionWindow() {
  gSession.MainWindow = nullptr;
  gSession.Table = nullptr;
}

// Changes the named bit alone, so the other settings in the word survive.
void SetFlag(ULONG* Word, ULONG Bit, bool On) { *Word = On ? *Word | Bit : *Word & ~Bit; }
void SetFlag(UCHAR* Byte, UCHAR Bit, bool On) { *Byte = static_cast<UCHAR>(On ? *Byte | Bit : *Byte & ~Bit); }

}  // namespace

VolumeHandleTable* SessionVolumeHandles() { return gSession.Table; }
LONG ApiSessionCount() { return gSession.AppCount.load(); }

// Answers 0 or the load's error. Window and table are replaced even when only the count goes up.
DWORD InitApiSessionCore(HWND MainWindow, VolumeHandleTable* Table) {
  gSession.MainWindow = MainWindow;
  gSession.Table = Table;
  // The instance belongs to the first start of the session, whoever loaded the library.
  if (gSession.CoreCount > 0 && api::IsApiDllLoaded()) {
    ++gSession.CoreCount;
    return 0;
  }
  if (!api::LoadApiDll()) return GetLastError();
  gSession.CallbackHandle = 0;
  // Without a window, or when the instance does not start, no callback is registered, yet the
  // start counts and answers 0.
  if (api::MekInitInstance() && MainWindow) {
    api::MekInitCallbacks1(MainWindow);
    gSession.CallbackHandle = api::MekCallOnUserNotification(NotificationCallbackFunc, nullptr);
    std::memset(gSession.PollBusy, 0, sizeof gSession.PollBusy);
    std::memset(gSession.BlankTold, 0, sizeof gSession.BlankTold);
  }
  // Set rather than raised: a count left over from a library no longer loaded means nothing.
  gSession.CoreCount = 1;
  return 0;
}

bool InitApiSession(HWND MainWindow, VolumeHandleTable* Table, bool LoadRecorder) {
  gSession.Table = Table;
  if (gSession.AppCount.load() == 0) {
    // Nothing of the session is started on a library that did not load.
    if (InitApiSessionCore(MainWindow, Table) == 0) {
      // The null asks only whether the library answers for this letter.
      for (int letter = 'A'; letter < 'A' + kDriveCount; ++letter)
        if (api::MekGetDriveCaps(letter, nullptr)) EnableWritesIfFenced(nullptr, letter);
      if (MainWindow) SetMountedEjectBlock(true);
      if (LoadRecorder) LoadRecorderHelper();
      PushUserConfigValues();
    }
    RefreshEnabledDriveFlags();
  }
  // Decides by the library itself, not by the code the core start answered.
  if (!api::IsApiDllLoaded()) {
    ForgetSessionWindow();
    return false;
  }
  ++gSession.AppCount;
  return true;
}

// With a count of 3 it answers 2 and ends nothing; with 1 it ends the session and answers 0. Force
// ends it at whatever count. Without the library the count is answered unchanged.
LONG ReleaseApiSession(bool Unblock, bool Force) {
  if (!api::IsApiDllLoaded()) return gSession.AppCount.load();
  const LONG count = gSession.AppCount.load();
  if (!Force) {
    if (count > 1) return --gSession.AppCount;
    if (count < 0) return count;
  }
  gSession.AppCount = 0;
  // Must come before TermApiSession, which may unload the library and leave this call without
  // effect.
  if (Unblock) SetMountedEjectBlock(false);
  TermApiSession(Force);
  ForgetSessionWindow();
  return gSession.AppCount.load();
}

// Drops one core start, or all of them with Force. From 2 it goes to 1 and the library stays
// loaded; from 1 it goes to 0 and the library is let go.
void TermApiSession(bool Force) {
  if (!api::IsApiDllLoaded()) return;
  gSession.CoreCount = Force ? 0 : gSession.CoreCount - 1;
  if (gSession.CoreCount > 0) return;
  gSession.CoreCount = 0;
  // The cancel and the end of the instance are calls into the library, so both must precede the
  // unload.
  if (gSession.CallbackHandle) api::MekCancelCallback(gSession.CallbackHandle);
  gSession.CallbackHandle = 0;
  api::MekTermInstance();
  api::UnloadApiDll();
}

void NotificationCallbackFunc(PVOID) {
  ULONG letter = 0, code = 0;
  // The waiting notification is taken before the registration is renewed, and the renewal comes
  // before the early return, or a callback with nothing to take would be the last one.
  bool taken = api::MekGetUserNotificationCode(&letter, &code) != 0;
  // One-shot: renewed at once, so exactly one registration is pending.
  gSession.CallbackHandle = api::MekCallOnUserNotification(NotificationCallbackFunc, nullptr);
  if (!taken) return;
  Handle(letter, code, false);
  // Every notification waiting is handled, whatever its place in the batch.
  for (int more = 0; code != 0 && taken && more < kNotificationsPerCallback; ++more) {
    // The loop ends at a failed take, at code 0 or after kNotificationsPerCallback rounds; letter
    // 0 is merely skipped.
    taken = api::MekGetUserNotificationCode(&letter, &code) != 0;
    if (taken && letter != 0 && code != 0) Handle(letter, code, true);
  }
}

// Blocks the calling thread while the drive is busy, for about kMountPollLimitMs at most.
void PollForMount(int Letter) {
  if (!DriveLetter(static_cast<ULONG>(Letter))) return;
  const int drive = Letter - 'A';
  if (gSession.PollBusy[drive]) return;
  gSession.PollBusy[drive] = true;
  ULONGLONG status1 = 0;
  ULONG status2 = 0, status3 = 0;
  bool ok = false;
  const DWORD started = GetTickCount();
  do {
    ok = StatusOf(Letter, &status1, &status2, &status3);
    // A format is not waited out: the poll ends and nothing is told.
    if (!ok || !(status3 & S3_BUSY) || (status3 & S3_FORMATTING)) break;
    // The unsigned difference below stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
    // it gives 32 ms.
    Sleep(kMountPollPauseMs);
  } while (GetTickCount() - started < kMountPollLimitMs);
  const bool settled = ok && !(status3 & S3_BUSY);
  if (settled && (status2 & S2_RECOGNIZED) && !(status3 & S3_FORMATTING)) Notify(false, drive, 0);
  // Cleared only after the sent message has been handled, so a poll of this drive begun by its
  // handler returns at once.
  gSession.PollBusy[drive] = false;
}

bool SetMountedEjectBlock(bool On) {
  return (On ? api::MekBlockEjectingMountedMedia() : api::MekUnBlockEjectingMountedMedia()) != 0;
}

int SetAppWindowState(const AppWindowState*) { return 0; }

// Starts from the library's current values and changes just the bits whose registry value can be
// read. The answer is 0 without current values, the registry's error without the key, else the
// library's own answer.
LONG PushUserConfigValues() {
  ConfigValues config;
  std::memset(&config, 0, sizeof config);
  if (!api::MekGetCurrentConfigValues(&config)) return 0;
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key);
  if (opened != ERROR_SUCCESS) return opened;
  // Accepts only a full REG_DWORD; otherwise the bit keeps its current state.
  const auto read = [key](const char* Name, DWORD* Value) {
    DWORD type = 0, size = sizeof *Value;
    return RegQueryValueExA(key, Name, nullptr, &type, reinterpret_cast<BYTE*>(Value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof *Value;
  };
  DWORD value = 0;
  if (read("MountBlank", &value)) SetFlag(&config.Flags0, CONFIG_F0_BLANKMOUNT, value != 0);
  if (read("UseMRW", &value)) SetFlag(&config.Flags0, CONFIG_F0_ALLOWEASYWRITE, value != 0);
  if (read("UseUDF15", &value)) SetFlag(&config.Flags1, CONFIG_F1_USEUDF15, value == 0);
  if (read("VerifyRW", &value)) SetFlag(&config.Application, CONFIG_APP_VERIFYFORMAT, value != 0);
  if (read("WriteProtect", &value)) SetFlag(&config.Application, CONFIG_APP_WRITEPROTECT, value != 0);
  if (read("UseDRTDM", &value)) SetFlag(&config.Application, CONFIG_APP_DRTDM, value != 0);
  RegCloseKey(key);
  return api::MekSetUserConfigValues(&config);
}

// Goes on when DisableDeviceFencing is not 0 or the drive has a client folder.
void EnableWritesIfFenced(PVOID, int Letter) {
  LPCSTR ini = api::MekGetIniFileName();
  const int disabled = ini ? static_cast<int>(GetPrivateProfileIntA("Preferences", "DisableDeviceFencing", 0, ini)) : 0;
  if (disabled == 0 && !api::MekGetDriveClientFolder(Letter, nullptr, 0)) return;
  // The operation is started and its id given back at once; its outcome is not awaited.
  if (ULONGLONG id = api::ZEVOperationStart(Letter, 0, OP_ENABLEWRITES, 0, nullptr, nullptr, 0, nullptr))
    api::ZEVOperationFree(id);
}

// False also for a disc that lacks one of the kUsable bits. Flags is then already filled while the
// other fields stay zero.
bool GetMediaRecord(int Drive, MediaSummary* Out) {
  if (!Out) return false;
  std::memset(Out, 0, sizeof *Out);
  if (Drive < 0 || Drive >= kDriveCount) return false;
  const int letter = 'A' + Drive;
  MediaStats stats;
  ULONGLONG status1 = 0;
  ULONG status2 = 0, status3 = 0;
  if (!api::MekGetMediaStats(letter, &stats) || !StatusOf(letter, &status1, &status2, &status3)) return false;
  char label[kLabelSize + 1] = {}, formatName[kFormatNameSize + 1] = {};
  ULONG value = 0;
  // The answer is not tested: the buffers start zeroed, so a call that writes nothing leaves an
  // empty label.
  api::MekGetMediaInfo(letter, label, kLabelSize, formatName, kFormatNameSize, &value);
  ULONG flags = 0;
  if ((status1 & S1_WRITEPROTECTED) || !(status1 & S1_PHYSWRITABLE) || (status2 & (S2_READONLY | S2_MEDIAFULL)))
    flags |= kMediaNotWritable;
  if (status1 & S1_BG_FORMAT_OPEN) flags |= kMediaBackgroundFormatOpen;
  if (status2 & S2_MEDIADAMAGED) flags |= kMediaDamaged;
  if (status2 & S2_FLUSHNEEDED) flags |= kMediaFlushNeeded;
  if (status2 & S2_SOFTCOMP) flags |= kMediaSoftCompression;
  if (status1 & S1_OPTICAL_REWRITABLE) flags |= kMediaRewritable;
  if (status1 & S1_OPTICAL_WRITEONCE) flags |= kMediaWriteOnce;
  Out->Flags = flags;
  constexpr ULONGLONG kUsable = S1_MEDIAPRESENT | S1_PHYSMOUNTED | S1_PHYSFORMATTED | S1_PHYSWRITABLE;
  if ((status1 & kUsable) != kUsable) return false;
  Out->Drive = static_cast<ULONG>(Drive);
  // Whole blocks, the remainder dropped: 734003200 bytes give 358400.
  Out->BlocksRemaining = static_cast<ULONG>(stats.Remaining / kBlockSize);
  Out->CapacityBlocks = static_cast<ULONG>(stats.Capacity / kBlockSize);
  constexpr int kNameRoom = sizeof Out->VolumeName / sizeof Out->VolumeName[0];
  label[kLabelSize] = '\0';
  // A failed conversion, such as a label too long for the field, gives an empty name rather than
  // part of one.
  if (MultiByteToWideChar(CP_ACP, 0, label, -1, Out->VolumeName, kNameRoom) == 0) Out->VolumeName[0] = 0;
  Out->VolumeName[kNameRoom - 1] = 0;
  return true;
}

// Answers the record's flags, or kNoMediaRecord with the caller's buffers untouched.
LONG GetMediaInfoA(int Drive, LPSTR Name, DWORD Size, ULONG* Remaining, ULONG* Capacity) {
  MediaSummary summary;
  if (!GetMediaRecord(Drive, &summary)) return kNoMediaRecord;
  // A Size of 0 must be kept out, as Size - 1 would wrap.
  if (Name && Size) {
    // Converted whole, then cut to the caller's buffer.
    char whole[sizeof summary.VolumeName * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, summary.VolumeName, -1, whole, sizeof whole - 1, nullptr, nullptr);
    std::memset(Name, 0, Size);
    // The zeroed buffer keeps its last byte as terminator: with a Size of 5, "BACKUP" becomes
    // "BACK".
    std::strncpy(Name, whole, Size - 1);
  }
  if (Remaining) *Remaining = summary.BlocksRemaining;
  if (Capacity) *Capacity = summary.CapacityBlocks;
  return static_cast<LONG>(summary.Flags);
}

}  // namespace disc
