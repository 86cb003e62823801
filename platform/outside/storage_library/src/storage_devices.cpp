// Devices: the machine's CD-ROM class drives in letter order, each opened through its volume for
// the commands the library sends.
#include <cstring>
#include <string>

#include <outside/drive_access.h>
#include <outside/recorder_reservations.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "storage_calls.h"
#include "storage_records.h"

namespace {

using kq::Recorded;

constexpr UCHAR kGetEventStatus = 0x4A;
constexpr UCHAR kPolled = 0x01;
constexpr UCHAR kMediaClass = 0x10;
// A four-byte header followed by a four-byte media event, whose second byte, at 5, carries the
// tray bit.
constexpr size_t kMediaEventLength = 8;
constexpr size_t kMediaStatusByte = 5;
constexpr UCHAR kTrayOpen = 0x01;
constexpr UCHAR kBlank = 0xA1;
constexpr UCHAR kImmediate = 0x10;
constexpr UCHAR kBlankWholeDisc = 0, kBlankMinimal = 1;
constexpr int kAcquireTries = 3;
constexpr DWORD kAcquirePauseMs = 200;

// The letter of the Number-th CD-ROM drive (from 1), 0 when there is none.
char LetterOfDevice(uint32_t Number) {
  // The letters are read afresh each time: with drives D and E, 1 gives D, 2 gives E, and 0 or 3
  // gives none.
  const std::string letters = outside::CdRomLetters();
  return Number >= 1 && Number <= letters.size() ? letters[Number - 1] : 0;
}

void TellHolder(const std::string& Name, char* Holder) {
  if (!Holder) return;
  // A longer name is cut to 63 characters, so the text with its terminator fits the caller's 64
  // bytes.
  const size_t n = std::min<size_t>(Name.size(), KQ_HOLDER_LENGTH - 1);
  std::memcpy(Holder, Name.data(), n);
  Holder[n] = '\0';
}

// A tray lock is the device's, not the record's: it holds after the record that took it is
// closed, until a record of the same drive unlocks it. Each is kept on a handle of its own.
std::mutex gTrayLocksLock;
// Maps a drive letter to the open handle that locked its tray; the map owns the handle.
std::map<char, HANDLE> gTrayLocks;  // guarded by gTrayLocksLock

BOOL MediaRemoval(HANDLE Drive, bool Prevent) {
  PREVENT_MEDIA_REMOVAL p = {static_cast<BOOLEAN>(Prevent)};
  DWORD returned = 0;
  return DeviceIoControl(Drive, IOCTL_STORAGE_MEDIA_REMOVAL, &p, sizeof(p), nullptr, 0, &returned, nullptr);
}

BOOL LockTrayOf(char Letter) {
  std::lock_guard<std::mutex> g(gTrayLocksLock);
  // Locks are not counted: a second lock succeeds without doing anything, and one unlock undoes
  // both.
  if (gTrayLocks.count(Letter)) return TRUE;
  HANDLE keeper = outside::OpenDriveVolume(Letter);
  if (keeper == INVALID_HANDLE_VALUE) return FALSE;
  // A refused lock closes the handle and adds no entry, so an entry means that the drive accepted
  // the lock.
  if (!MediaRemoval(keeper, true)) {
    CloseHandle(keeper);
    return FALSE;
  }
  gTrayLocks[Letter] = keeper;
  return TRUE;
}

BOOL UnlockTrayOf(KQ_DeviceRecord* D) {
  std::lock_guard<std::mutex> g(gTrayLocksLock);
  auto it = gTrayLocks.find(D->Letter);
  // With no lock kept for this letter, the request to allow removal still goes to the drive,
  // through the record's own handle.
  if (it == gTrayLocks.end()) return MediaRemoval(D->Drive(), false);
  // Removal is allowed through the handle that prevented it. The entry goes whatever the drive
  // answers, so after a failure the next unlock takes the path above.
  const BOOL allowed = MediaRemoval(it->second, false);
  CloseHandle(it->second);
  gTrayLocks.erase(it);
  return allowed;
}

// The caller's name as the drive keeps it: printable text of the identity, or "" when malformed.
std::string CallerName(const KQ_Identity* Caller) {
  if (!Caller || !Caller->Name || Caller->Length == 0 || Caller->Length >= CDROM_EXCLUSIVE_CALLER_LENGTH)
    return "";
  // The name ends at Length or at an earlier null, whichever comes first, so an unterminated name
  // is not read past its end.
  std::string name(Caller->Name, strnlen(Caller->Name, Caller->Length));
  for (char c : name)
    if (c < 0x20 || c >= 0x7F) return "";
  return name;
}

}  // namespace

HANDLE KQ_DeviceRecord::Drive() {
  // Opened on first use and then kept, because exclusive access belongs to this handle. A failed
  // open leaves the field invalid, so the next call tries again.
  if (Opened_ == INVALID_HANDLE_VALUE) Opened_ = outside::OpenDriveVolume(Letter);
  return Opened_;
}

KQ_DeviceRecord::~KQ_DeviceRecord() {
  if (Opened_ != INVALID_HANDLE_VALUE) CloseHandle(Opened_);
}

KQAPI int KQ_OpenStorageDevice(uint32_t Number, KQ_StorageDevice* Device, void*) {
  const std::string args = std::to_string(Number);
  if (!Device) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  *Device = nullptr;
  // The letter is fixed in the record now; if drives come or go later, the record keeps its letter
  // though the numbers may shift.
  const char letter = LetterOfDevice(Number);
  if (!letter) return Recorded(__func__, args, KQ_ERROR_NOT_FOUND);
  // The caller owns the record and gives it back through KQ_StorageDevice_Close.
  auto* d = new KQ_DeviceRecord;
  d->Letter = letter;
  *Device = d;
  return Recorded(__func__, args + " " + letter + ":", KQ_OK);
}

KQAPI void KQ_StorageDevice_Close(KQ_StorageDevice Device) {
  // Logged before the null test, so closing a null device is recorded too.
  Recorded(__func__, "", KQ_OK);
  if (!Device) return;
  // Exclusive access goes with the handle that holds it.
  delete Device;
}

KQAPI int KQ_StorageDevice_GetDeviceProperty(KQ_StorageDevice Device, uint32_t Property, uint32_t Size, void* Buffer,
                                       uint32_t* Returned, void*, void*, void*, void*) {
  const std::string args = std::to_string(Property) + " " + std::to_string(Size);
  if (!Device || !Buffer) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  if (Returned) *Returned = 0;
  if (Property == KQ_DEVICE_MOUNT_POINT) {
    // Three characters and the terminator make 8 bytes, the smallest Size accepted; the rest of a
    // larger buffer is zeroed.
    const char16_t text[] = {char16_t(Device->Letter), u':', u'\\', 0};
    if (Size < sizeof(text)) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
    std::memset(Buffer, 0, Size);
    std::memcpy(Buffer, text, sizeof(text));
    if (Returned) *Returned = sizeof(text);
    return Recorded(__func__, args, KQ_OK);
  }
  if (Property == KQ_DEVICE_TRAY_STATE) {
    if (Size < sizeof(uint32_t)) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
    UCHAR event[kMediaEventLength] = {};
    // The polled bit asks for the current state at once instead of waiting for an event.
    const outside::CommandOutcome o = outside::RunCommand(
        Device->Drive(), {kGetEventStatus, kPolled, 0, 0, kMediaClass, 0, 0, 0, UCHAR(sizeof(event)), 0}, outside::Way::In,
        event, sizeof(event));
    // A command can end well and still return too few bytes to reach the status byte; that is a
    // device error, while a failed command gets its code from CodeOf.
    if (!o.Good() || o.Transferred <= kMediaStatusByte) return Recorded(__func__, args, o.Good() ? KQ_ERROR_DEVICE : kq::CodeOf(o));
    const uint32_t state = (event[kMediaStatusByte] & kTrayOpen) ? KQ_TRAY_OPEN : KQ_TRAY_CLOSED;
    std::memcpy(Buffer, &state, sizeof(state));
    if (Returned) *Returned = sizeof(state);
    return Recorded(__func__, args + " = " + std::to_string(state), KQ_OK);
  }
  return Recorded(__func__, args, KQ_ERROR_NOT_SUPPORTED);
}

KQAPI int KQ_StorageDevice_ExclusiveAccess(KQ_StorageDevice Device, uint32_t Mode, const KQ_Identity* Caller, char* Holder) {
  std::string args = std::to_string(Mode);
  if (!Device) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  if (Holder) Holder[0] = '\0';
  if (Mode == KQ_EXCLUSIVE_RELEASE) {
    // Release is handled before the caller's name is checked, so Caller may be null for it.
    if (!Device->Holding) return Recorded(__func__, args, KQ_ERROR_NOT_HELD);
    if (!outside::RequestExclusive(Device->Drive(), ExclusiveAccessUnlockDevice, "")) return Recorded(__func__, args, KQ_ERROR_DEVICE);
    Device->Holding = false;
    return Recorded(__func__, args, KQ_OK);
  }
  const std::string name = CallerName(Caller);
  args += " " + name;
  if ((Mode != KQ_EXCLUSIVE_ACQUIRE && Mode != KQ_EXCLUSIVE_PROBE) || name.empty())
    return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  // Asking again on a record that already holds access succeeds without reaching the drive. It is
  // not counted, so one release is enough.
  if (Device->Holding) return Recorded(__func__, args, KQ_OK);
  // Acquire makes up to three tries with 200 ms between them, at most 400 ms of pauses; a probe
  // makes one and never sleeps.
  const int tries = Mode == KQ_EXCLUSIVE_ACQUIRE ? kAcquireTries : 1;
  std::string holder;
  for (int i = 0; i < tries; ++i) {
    if (i) Sleep(kAcquirePauseMs);
    // A recording program that reserved the recorder through its maker's driver keeps it.
    holder.clear();
    // A reservation uses up a try just as a refusal by the drive does, and the exclusive request
    // is not sent in that round.
    if (outside::ReservedThroughRecorderDriver(Device->Letter, &holder)) continue;
    if (outside::RequestExclusive(Device->Drive(), ExclusiveAccessLockDevice, name)) {
      Device->Holding = true;
      return Recorded(__func__, args, KQ_OK);
    }
    // Read before ExclusiveHolder runs, which could change the last error. Access denied means
    // another holder and is worth another try; other errors end the loop at once.
    if (GetLastError() != ERROR_ACCESS_DENIED) return Recorded(__func__, args, KQ_ERROR_DEVICE);
    outside::ExclusiveHolder(Device->Drive(), &holder);
  }
  // Reached only when each try was refused; the name is the one found in the last try.
  TellHolder(holder, Holder);
  return Recorded(__func__, args + " held by " + holder, KQ_ERROR_HELD);
}

KQAPI int KQ_StorageDevice_TrayControl(KQ_StorageDevice Device, uint32_t Action) {
  const std::string args = std::to_string(Action);
  if (!Device) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  DWORD returned = 0;
  BOOL done = FALSE;
  if (Action == KQ_TRAY_LOCK) {
    // Locking goes by letter and uses a handle of its own, while eject and load go through the
    // record's handle.
    done = LockTrayOf(Device->Letter);
  } else if (Action == KQ_TRAY_UNLOCK) {
    done = UnlockTrayOf(Device);
  } else if (Action == KQ_TRAY_EJECT || Action == KQ_TRAY_LOAD) {
    const DWORD code = Action == KQ_TRAY_EJECT ? IOCTL_STORAGE_EJECT_MEDIA : IOCTL_STORAGE_LOAD_MEDIA;
    done = DeviceIoControl(Device->Drive(), code, nullptr, 0, nullptr, 0, &returned, nullptr);
  } else {
    return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  }
  return Recorded(__func__, args, done ? KQ_OK : KQ_ERROR_DEVICE);
}

KQAPI int KQ_StorageDevice_EraseMedia(KQ_StorageDevice Device, uint32_t Full, void*, void*) {
  const std::string args = std::to_string(Full);
  if (!Device) return Recorded(__func__, args, KQ_ERROR_PARAMETER);
  const UCHAR type = Full ? kBlankWholeDisc : kBlankMinimal;
  // The immediate bit makes the drive answer before blanking is finished: the second byte is 0x10
  // for the whole disc and 0x11 for the minimal blank.
  outside::CommandOutcome o =
      outside::RunCommand(Device->Drive(), {kBlank, UCHAR(kImmediate | type), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, outside::Way::None,
                     nullptr, 0);
  // The wait's outcome replaces that of the command, so a failure during blanking reaches the
  // caller. A refused command skips the wait and keeps its own code.
  if (o.Good()) o = outside::WaitUntilReady(Device->Drive(), nullptr, nullptr);
  return Recorded(__func__, args, kq::CodeOf(o));
}

