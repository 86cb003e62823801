// Opening the device and the medium, turning the engine's media record into the drive's
// status words, and closing them again.
#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <runtime/memory.h>

#include "completion_wait.h"
#include "opiom_data.h"

namespace {

constexpr ULONG kOpenMediaTries = 50;
constexpr ULONG kNotReadyPauseMs = 100;
constexpr ULONG kLargestBlockSize = 2336;
constexpr USHORT kOpenOptions = 0x4008, kOpenOptionsNoHdDvd = 0x5008, kOpenNoSetSpeed = 0x8000;
constexpr ULONG kPresentMounted = Low(S1_ENABLED) | Low(S1_MEDIAPRESENT) | Low(S1_PHYSMOUNTED);
constexpr ULONG kFormattedBits = Low(S1_PHYSFORMATTED) | Low(S1_FIXEDCAPACITY) | Low(S1_IMPLIEDSEEKS);
constexpr ULONG kWriteOnceBits = Low(S1_HIGHDENSITY) | Low(S1_VOLATILEEOD) | Low(S1_APPENDONLY) | Low(S1_WRITEONCE);
constexpr ULONG kRewritableBits = Low(S1_LIMITEDWRITEPASSES) | Low(S1_LOWDENSITY);
constexpr ULONG kFormattableBits = Low(S1_BLANK) | Low(S1_DUALDENSITY) | Low(S1_PHYSFORMATTABLE);
constexpr ULONG kContentCheckedFamilies =
    High(S1_OPTICAL_BD) | High(S1_OPTICAL_HD_DVD) | High(S1_OPTICAL_PLUSR) | High(S1_OPTICAL_RAM);
constexpr ULONG kMinRewritableFrame = 32;
// Feature byte +22: a medium whose capacity is not known yet.
constexpr UCHAR kFeatureNoCapacity = 0x08;
// Byte +23: the medium records sessions.
constexpr UCHAR kFeatureSessions = 0x02;

// Media kind flags to high-word bits.
struct KindBit {
  USHORT Kind;
  ULONGLONG Bit;
};
constexpr KindBit kKindBits[] = {
    {MK_DL, S1_DUALLAYER},        {MK_CD, S1_OPTICAL_CD},
    {MK_DDCD, S1_OPTICAL_DOUBLE_DENSITY}, {MK_DVD, S1_OPTICAL_DVD},
    {MK_PLUS_R, S1_OPTICAL_PLUSR}, {MK_RAM, S1_OPTICAL_RAM},
    {MK_BD, S1_OPTICAL_BD},       {MK_HDDVD, S1_OPTICAL_HD_DVD},
    {MK_REWRITABLE, S1_OPTICAL_REWRITABLE}, {MK_WRITE_ONCE, S1_OPTICAL_WRITEONCE},
};

ULONG Item(ULONG Number) {
  ULONG v = 0;
  GetPCLongValue(Number, &v);
  return v;
}

struct OpenWait {
  CompletionWait Wait;
  QRESULT Status;
};

VOID DeviceOpened(PVOID Context, QRESULT Status, EDM_HANDLE) {
  auto* w = static_cast<OpenWait*>(Context);
  w->Status = Status;
  CompletionWaitSignal(&w->Wait);
}

// Runs an open or close of the device and waits for its callback; the Q result.
QRESULT OpenOrClose(EDM_STATUS (*Call)(EDM_HANDLE, EDM_OPEN_CALLBACK, PVOID), EDM_HANDLE Device) {
  OpenWait w{{}, 0};
  CompletionWaitPrepare(&w.Wait);
  EDM_STATUS s = Call(Device, DeviceOpened, &w);
  if (s != EDM_SUCCESS) return static_cast<QRESULT>(s);
  CompletionWaitBlock(&w.Wait);
  return w.Status;
}

const MEDIA_INFO& Record(const OpioDrive* O) { return *reinterpret_cast<const MEDIA_INFO*>(O->MediaRecord); }

// Steps 2 to 3: opens the medium, retrying while the drive becomes ready; the engine's status.
UCHAR OpenMediumRecord(OpioDrive* O) {
  USHORT options = Item(PC_ALLOWHDDVD) ? kOpenOptions : kOpenOptionsNoHdDvd;
  if (Item(PC_NOSETSPEED)) options |= kOpenNoSetSpeed;
  UCHAR status = Q_NOT_READY;
  for (ULONG i = 0; i < kOpenMediaTries; ++i) {
    RtlZeroMemory(O->MediaRecord, sizeof(O->MediaRecord));
    IOREQ r;
    OpioPrepare(&r, QOPENMEDIA);
    r.Data = O->MediaRecord;
    r.Options = options;
    status = OpioSubmitAndWait(O, &r);
    if (status != Q_NOT_READY) break;
    ThreadSleep(kNotReadyPauseMs);
  }
  return status;
}

ULONG HighFromKind(USHORT Kind) {
  ULONG high = 0;
  for (const KindBit& k : kKindBits)
    if (Kind & k.Kind) high |= High(k.Bit);
  return high;
}

// Step 5: what the drive says of background formats and defect management.
VOID ReadDriveState(OpioDrive* O, ULONG* HighWord) {
  CHECKDRIVE_INFO info;
  if (!OpioCheckDrive(O, &info)) return;
  UCHAR b = static_cast<UCHAR>(info.Flags);
  if (b & CHECKDRIVE_FORMAT_PENDING) *HighWord |= High(S1_BG_FORMAT_OPEN);
  O->DriveFormatting = (b & CHECKDRIVE_FORMAT_RUNNING) != 0;
  // The polls go on asking until they see the format end.
  if (O->DriveFormatting) O->BgFormatCheckEnabled = 1;
  if (b & CHECKDRIVE_MRW_WRITE) *HighWord |= High(S1_MOUNT_RAINER_DEVICE);
  if (b & CHECKDRIVE_MRW_FORMATTING) *HighWord |= High(S1_NEEDS_LEADOUT);
  g_AllowReadOnlyDvd = Item(PC_MOUNTDVDROM) == 1;
  g_DrtdmAllowed = Item(PC_ALLOWDRTDM) != 0 && Item(PC_DRTDM) == 1;
  O->Drtdm = (b & CHECKDRIVE_DEFECT_REPORTING) && g_DrtdmAllowed;
  if (O->Drtdm) *HighWord |= High(S1_DRTDM);
}

// Step 7 for a writable medium.
VOID WritableState(OpioDrive* O, USHORT State, ULONG* LowWord, ULONG HighWord) {
  *LowWord |= Low(S1_PHYSWRITABLE);
  if (State & MI_EOD) {
    *LowWord |= kWriteOnceBits;
    ULONG sessionPos = 0, endPos = 0;
    BOOLEAN a = OpioLocate(O, POS_SESS, INVALID_ADDRESS, nullptr, &sessionPos);
    BOOLEAN b = OpioLocate(O, POS_ESES, INVALID_ADDRESS, nullptr, &endPos);
    if (a && b && sessionPos != endPos) *LowWord |= Low(S1_SESSIONOPEN);
    else if (a && b && sessionPos == 0) *LowWord |= Low(S1_BLANK);
  } else {
    *LowWord |= kRewritableBits | Low(S1_SESSIONOPEN);
    if (O->FrameBlocks < kMinRewritableFrame) O->FrameBlocks = kMinRewritableFrame;
  }
  const ULONG bgDvdRw = High(S1_BG_FORMAT_OPEN) | High(S1_OPTICAL_DVD) | High(S1_OPTICAL_REWRITABLE);
  if ((HighWord & bgDvdRw) == bgDvdRw && !(HighWord & High(S1_OPTICAL_PLUSR)))
    OpioResizeFiller(O->BlockSize * O->FrameBlocks);  // filled a whole frame at a time
}

}  // namespace

BOOLEAN OpioOpenDevice(OpioDrive* O) {
  if (O->OpenedDevice) return 1;
  if (OpenOrClose(EdmOpenDevice, O->EdmDevice) != Q_SUCCESS) return 0;
  O->OpenedDevice = O->EdmDevice;
  return 1;
}

VOID OpioCloseDevice(OpioDrive* O) {
  if (!O->OpenedDevice) return;
  O->OpenedDevice = nullptr;
  OpenOrClose(EdmCloseDevice, O->EdmDevice);
}

BOOLEAN OpioOpenMedia(OpioDrive* O) {
  if (O->InReadMode || O->InWriteMode || O->EnteringWriteMode) return O->MediaOpen;
  SemLock(O->Lock);
  if (!O->OpenedDevice) {
    O->MediaFailureLatched = 0;
    if (OpioOpenDevice(O) && EdmGetConfigValue(O->EdmDevice, "Writable Device", 1))
      OpioSetStatus(O, O->StatusLow, O->StatusHigh | High(S1_WRITABLE_DRIVE));
  }
  if (O->OpenedDevice) OpioMediaChange(O);
  SemUnlock(O->Lock);
  return O->MediaOpen;
}

VOID OpioMediaChange(OpioDrive* O) {
  if (!O->MediaCheckRequested || O->MediaOpen || O->MediaFailureLatched) return;
  SemLock(O->Lock);
  ULONG low = 0, high = 0;
  // Known again from the drive once the medium is open.
  const UCHAR wasDriveFormatting = O->DriveFormatting;
  O->DriveFormatting = 0;
  UCHAR status = OpenMediumRecord(O);
  const MEDIA_INFO& m = Record(O);
  if (status == Q_NO_MEDIA || status == Q_NEW_MEDIA) {
    O->MediaFailureLatched = 1;
    low = Low(S1_ENABLED);
  } else if (status != Q_SUCCESS || m.BlockSize > kLargestBlockSize) {
    O->MediaFailureLatched = 1;
    low = kPresentMounted;
  } else {
    O->MediaOpen = 1;
    OpioPrevent(O);
    low = kPresentMounted;
    high = HighFromKind(m.MediaKind);
    if (m.StatusBits & MI_HIDDEN_DEFECT) high |= High(S1_HARDWARE_DEFECT_MAPPING);
    if (!(m.StatusBits & MI_UNREADABLE)) high |= High(S1_PHYSREADABLE);
    ReadDriveState(O, &high);
    const UCHAR features = static_cast<UCHAR>(m.FeatureBits);
    const UCHAR features2 = static_cast<UCHAR>(m.FeatureBits >> 8);
    if (m.CapacityBlocks && !(features & kFeatureNoCapacity) && m.BlockSize) {
      O->BlockSize = m.BlockSize;
      O->FrameBlocks = m.BlocksPerPacket ? m.BlocksPerPacket : 1;
      O->MediaByte = m.Sessions;
      O->Capacity = m.CapacityBlocks;
      O->SessionStart = O->NextWritable = INVALID_ADDRESS;
      O->FrameCount = O->Capacity / O->FrameBlocks;
      if (O->BadFrames) Rtl::free(O->BadFrames);
      ULONG bytes = (O->FrameCount / 32) * sizeof(ULONG) + sizeof(ULONG);
      O->BadFrames = static_cast<ULONG*>(Rtl::malloc(bytes));
      if (O->BadFrames) {
        RtlZeroMemory(O->BadFrames, bytes);
        USHORT state = m.StatusBits;
        if (state & MI_FORMATTED) {
          low |= kFormattedBits;
          if (features2 & kFeatureSessions) low |= Low(S1_SESSIONS);
          if (state & MI_REWRITES) high |= High(S1_REWRITES);
          if (state & MI_WRITEABLE) {
            WritableState(O, state, &low, high);
          } else {
            reinterpret_cast<MEDIA_INFO*>(O->MediaRecord)->StatusBits &= ~MI_EOD;
            // The end of the last session is the readable capacity; an end the engine left
            // unresolved (or past the medium) keeps the record's capacity.
            ULONG end = 0;
            if ((low & Low(S1_SESSIONS)) && OpioLocate(O, POS_ESES, INVALID_ADDRESS, &end, nullptr) && end &&
                end <= O->Capacity)
              O->Capacity = end;
          }
        } else if (state & MI_FORMATTABLE) {
          low |= Low(S1_BLANK);
        }
        // Formattable, but blank only while it holds no session: a CD-RW formatted in packets
        // is written in place as a blank one is, yet it holds its volume. A disc the drive
        // formatted for writing in place (DVD+RW, DVD-RAM, BD-RE) has no sessions at all: the
        // mount tells an empty one by its content.
        const BOOLEAN inPlace = (state & MI_FORMATTED) && (state & MI_WRITEABLE) && (high & kContentCheckedFamilies);
        if (state & MI_FORMATTABLE)
          low |= m.Sessions || inPlace ? kFormattableBits & ~Low(S1_BLANK) : kFormattableBits;
        if ((state & MI_WRITE_PROTECT) || !O->WritesEnabled) low |= Low(S1_WRITEPROTECTED);
      }
    }
  }
  O->MediaCaps = m.WriteCaps;
  SemUnlock(O->Lock);
  const BOOLEAN wordsChanged = low != O->StatusLow || high != O->StatusHigh;
  OpioSetStatus(O, low, high);
  // The drive's background format shows in Status2, which the words set here do not carry.
  if (!wordsChanged && O->DriveFormatting != wasDriveFormatting) StatusChange(O->Drive);
}

VOID OpioCloseMedia(OpioDrive* O, USHORT Options) {
  if (!O->MediaOpen) return;
  OpioPrevent(O);
  if (O->BadFrames) Rtl::free(O->BadFrames);
  O->BadFrames = nullptr;
  O->FrameCount = 0;
  IOREQ r;
  OpioPrepare(&r, QCLOSEMEDIA);
  r.Options = Options;
  O->MediaOpen = 0;
  OpioSubmitAndWait(O, &r);
  OpioAllow(O);
}

VOID OpioMediaGone(OpioDrive* O, USHORT Options) {
  if (!(O->StatusLow & Low(S1_PHYSMOUNTED))) return;
  O->BlockSize = O->FrameBlocks = O->Capacity = 0;
  O->SessionStart = O->NextWritable = INVALID_ADDRESS;
  O->StatusLow = Low(S1_ENABLED);
  O->StatusHigh = 0;
  OpioEndBackgroundFormat(O);  // a background format ends with its medium
  ULONG coreStatus = 0;
  ULONGLONG core = O->SavedGetDriveStatus ? O->SavedGetDriveStatus(O->Drive, &coreStatus) : 0;
  if (!(core & S1_AUTOINSERTDISABLED)) {
    O->MediaCheckRequested = 0;
    MediaRemoved(O->Drive);
    StatusChange(O->Drive);
  } else if (core & S1_MEDIAPRESENT) {
    O->MediaLostUntold = 1;
  }
  OpioCloseMedia(O, Options);
}

VOID OpioDisableDevice(DRIVE Drive) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o) return;
  OpioMediaGone(o, 0);
  SemLock(o->Lock);
  OpioCloseMedia(o, 0);
  OpioCloseDevice(o);
  o->MediaCheckRequested = 0;
  o->MediaLostUntold = 0;
  SemUnlock(o->Lock);
  o->StatusLow = o->StatusHigh = 0;
  StatusChange(Drive);
}

BOOLEAN OpioUtility(DRIVE Drive, ULONG Operation, ULONG, const CHAR*) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (o && Operation == UTILITY_CHECK_MEDIUM) {
    OpioCheckMediumNow(o);
    return 1;
  }
  if (!o || Operation != UTILITY_ENABLE_WRITES) return 0;
  o->WritesEnabled = 1;
  if (Record(o).StatusBits & MI_WRITE_PROTECT) return 1;
  OpioSetStatus(o, o->StatusLow & ~Low(S1_WRITEPROTECTED), o->StatusHigh);
  return 1;
}

BOOLEAN OpioPrevent(OpioDrive* O) {
  if (O->PreventActive) return 1;
  if (O->InReadMode || O->InWriteMode) {
    O->PreventPending = 1;
    return 0;
  }
  IOREQ r;
  OpioPrepare(&r, QPREVENT);
  r.Block = 1;
  OpioSubmitAndWait(O, &r);
  O->PreventActive = 1;
  O->PreventPending = 0;
  BlockSystemIo(O->Drive);
  return 1;
}

VOID OpioAllow(OpioDrive* O) {
  if (!O->PreventActive) return;
  IOREQ r;
  OpioPrepare(&r, QPREVENT);
  r.Block = 0;
  OpioSubmitAndWait(O, &r);
  O->PreventActive = O->PreventPending = 0;
  UnblockSystemIo(O->Drive);
}
