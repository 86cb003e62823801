// The API trace's lines of the engine calls, and the engine's rules checked for each session.
#include <cdbport/media_info.h>
#include <cdbport/wire/control.h>

#include "api_trace.h"

namespace {

constexpr ULONG kSessions = 32;
// What the rules remember of one engine session: the legacy client of a bound driver (keyed
// by the driver's device) or an Ex client (keyed by its session). The record of an engine's
// device also holds what its last drive list counted, which outlives the session that listed.
struct Session {
  ULONG_PTR Key;
  LONG Installs;
  BOOLEAN DriveOpen;
  BOOLEAN MediaOpen;
  BOOLEAN Listing;  // a QCONFIGFIRST was sent in this session
  USHORT MediaStatus;  // of the last QOPENMEDIA
  USHORT MediaFeatures;  // of the last QOPENMEDIA
  BOOLEAN Listed;  // engine record: a drive list was asked for, Drives counts its answers
  LONG Drives;
  const IOREQ* ConfigCheck;  // the manager's check of a stored configuration, until it is back
};
// Guarded by g_SessionLock.
KSPIN_LOCK g_SessionLock;
Session g_Sessions[kSessions];

struct SessionScope {
  SessionScope() { KeAcquireSpinLock(&g_SessionLock, &Irql); }
  ~SessionScope() { KeReleaseSpinLock(&g_SessionLock, Irql); }
  KIRQL Irql;
};

// The session's record, made when it is new (the oldest slot reused when all are taken).
Session& SessionOf(ULONG_PTR Key) {
  for (Session& s : g_Sessions)
    if (s.Key == Key) return s;
  for (Session& s : g_Sessions)
    if (!s.Key) {
      s = {};
      s.Key = Key;
      return s;
    }
  g_Sessions[0] = {};
  g_Sessions[0].Key = Key;
  return g_Sessions[0];
}

bool IsEx(ULONG Code) { return Code >= IOCTL_CDB_INSTALLEX && Code <= IOCTL_CDB_CURRENTIOEX; }

ULONG_PTR KeyOf(PDEVICE_OBJECT Device, ULONG Code, const VOID* Buffer, ULONG In) {
  if (!IsEx(Code)) return (ULONG_PTR)Device;
  if (!Buffer || In < sizeof(CLIENT_BLOCK)) return 0;
  CLIENT_BLOCK b;
  RtlCopyMemory(&b, Buffer, sizeof(b));
  return (ULONG_PTR)b.Context;
}

const char* TaskMode(UCHAR Mode) {
  switch (Mode) {
    case MODE_ASYNC: return "Async";
    case MODE_SYNC: return "Sync";
    case MODE_SLOTH: return "Sloth";
  }
  return "?";
}

const char* Name(UCHAR Command) { return Command < Q_COMMAND_COUNT ? Q_SHORT_NAMES[Command] : "?"; }

VOID InstallLines(const DRIVER_CONFIG& c, Session& S) {
  EdmTraceLine("Install:");
  if (S.Installs) EdmTraceWarning("WARNING: Reentrant Install.");
  EdmTraceLine("  API Ver/Min: %04x/%04x", unsigned(c.ApiVersion), unsigned(c.OldestApiVersion));
  EdmTraceLine("  Yield:       %08lx", (unsigned long)c.Yield);
  EdmTraceLine("  Rates:       %04xh", unsigned(c.Rates));
  EdmTraceLine("  Max Rate:    %04xh", unsigned(c.MaxRate));
  EdmTraceLine("  Max Buf:     %04lxh", (unsigned long)c.MaxBuf);
  EdmTraceLine("  Cmds Avail:  %08lxh", (unsigned long)c.CmdsAvail);
  EdmTraceLine("  Task Mode:   %s", TaskMode(c.TaskMode));
  EdmTraceLine("  Burst:       %s", (c.Flags & DCF_BURST) ? "On" : "Off");
  // The server text is the client's: it goes in as text, escaped by the writer.
  char server[sizeof(c.InterfaceName) - (128 - offsetof(DRIVER_CONFIG, InterfaceName)) + 1] = {};
  RtlCopyMemory(server, reinterpret_cast<const char*>(&c) + 128, sizeof(server) - 1);
  EdmTraceLine("  Server:      %s", server);
}

VOID UninstallLines(Session& S) {
  EdmTraceLine("Uninstall");
  if (!S.Installs) EdmTraceWarning("WARNING: Uninstall without Install.");
  if (S.MediaOpen) EdmTraceWarning("WARNING: Uninstall without QCLOSEMEDIA.");
  if (S.DriveOpen) EdmTraceWarning("WARNING: Uninstall without QCLOSEDRIVE.");
  S.Installs = 0;
  S.DriveOpen = S.MediaOpen = S.Listing = FALSE;
  S.MediaStatus = S.MediaFeatures = 0;
}

// Options each command takes, besides polling and the error reset that go with any command.
struct OptionRule {
  UCHAR Command;
  USHORT Allowed;
  const char* Warning;
};
constexpr OptionRule kOptionRules[] = {
    {QCONFIGFIRST, UNSAFE_POSSIBLE, "WARNING: Invalid QCONFIGFIRST options."},
    {QCONFIGNEXT, UNSAFE_POSSIBLE, "WARNING: Invalid QCONFIGNEXT options."},
    {QOPENDRIVE, 0, "WARNING: Invalid QOPENDRIVE options."},
    {QCLOSEDRIVE, 0, "WARNING: Invalid QCLOSEDRIVE options."},
    {QCLOSEMEDIA, EJECT_MEDIA | ASYNC_CLOSEMEDIA, "WARNING: Invalid QCLOSEMEDIA options."},
    {QREAD, PERFORM_RETRYS | NO_AUTO_START, "WARNING: Invalid QREAD options."},
    {QWRITE, MARK_BLOCK_BAD | NO_AUTO_START, "WARNING: Invalid QWRITE options."},
    {QVERIFY, NO_AUTO_START, "WARNING: Invalid QVERIFY options."},
    {QSTEPDOWN, 0, "WARNING: Invalid QSTEPDOWN options."},
    {QCHECKMEDIA, ASYNC_CLOSEMEDIA, "WARNING: Invalid QCHECKMEDIA options."},  // the ATIP answer
    {QDRIVEPATH, 0, "WARNING: Invalid QDRIVEPATH options."},
};
constexpr USHORT kOptionsAnyCommand = IOREQ_POLLING | CLEAR_ERROR;
// The bytes of a request's record that must come clear: the engine fills them in.
constexpr ULONG kMediaInfoClearBytes = 24;

VOID OptionWarnings(const IOREQ& R) {
  const USHORT o = R.Options & ~kOptionsAnyCommand;
  for (const OptionRule& rule : kOptionRules)
    if (rule.Command == R.Command && (o & ~rule.Allowed)) EdmTraceWarning("%s", rule.Warning);
}

// Whether the first Length bytes of the request's data are zero; a request without data is
// warned of on its own. The manager's own requests carry records the engine's lengths fit.
bool DataClear(const IOREQ& R, ULONG Length) {
  if (!R.Data) return true;
  const auto* bytes = static_cast<const UCHAR*>(R.Data);
  for (ULONG i = 0; i < Length; ++i)
    if (bytes[i]) return false;
  return true;
}

// The rules the last QOPENMEDIA's record sets for a request on the open medium. A request of
// no blocks only positions: the optical layer finds a blank disc's sessions so.
VOID MediaWarnings(const IOREQ& R, USHORT Status, USHORT Features) {
  const UCHAR c = R.Command;
  const bool write = c == QWRITE || c == QWRITEFILEMARK;
  const bool moves = (c == QREAD || c == QWRITE || c == QVERIFY) && R.Count;
  if (write && (Status & MI_WRITE_PROTECT)) EdmTraceWarning("WARNING: Write to write protected media.");
  else if (write && !(Status & MI_WRITEABLE)) EdmTraceWarning("WARNING: Write to unwritable media.");
  if ((c == QREAD || c == QVERIFY) && R.Count && (Status & MI_UNREADABLE))
    EdmTraceWarning("WARNING: Read of unreadable media.");
  if (c == QFORMAT && !(Status & MI_FORMATTABLE)) EdmTraceWarning("WARNING: Format of unformattable media.");
  if (moves && !(Status & MI_FORMATTED)) EdmTraceWarning("WARNING: I/O to unformatted media.");
  // Media with sessions say so among their features, whether or not a session is closed yet.
  if (c == QREAD && (R.PositionMode == POS_SESS || R.PositionMode == POS_ESES) && !(Features & MF_SESSIONS))
    EdmTraceWarning("WARNING: Seeking session on non-session media");
}

// The rules of a request, each breach a warning line. Engine is the record of the engine's
// device, where its drive list is counted; Own tells a request of a driver's own session, which
// only the manager itself sends.
VOID CheckRequest(const IOREQ& R, Session& S, Session& Engine, bool Own) {
  const UCHAR c = R.Command;
  if (!R.Data && QCommandNeedsData(c, R.Count)) EdmTraceWarning("WARNING: NULL data pointer.");
  if (!S.Installs) EdmTraceWarning("WARNING: IOREQ without Install.");
  const bool transfer = c == QREAD || c == QWRITE || c == QVERIFY;
  OptionWarnings(R);
  switch (c) {
    case QDIAG: case QSETNAME: case QTESTED: break;
    case QCONFIGFIRST: {
      const bool clear = DataClear(R, sizeof(DRIVER_CONFIG));
      // The manager asks whether a stored configuration is served by sending it as the record:
      // a check of its own, neither a list nor a breach.
      if (Own && !clear) {
        S.ConfigCheck = &R;
        break;
      }
      if (!clear) EdmTraceWarning("WARNING: DRIVER_CONFIG is not clear.");
      S.ConfigCheck = nullptr;  // a check that never came back is not this list's first answer
      S.Listing = TRUE;
      Engine.Listed = TRUE;
      Engine.Drives = 0;
      break;
    }
    case QCONFIGNEXT:
      if (!S.Listing) EdmTraceWarning("WARNING: QCONFIGNEXT without QCONFIGFIRST.");
      break;
    case QOPENDRIVE:
      // The drive number may not pass the count of drives the engine listed last.
      if (Engine.Listed && R.Block > ULONG(Engine.Drives)) EdmTraceWarning("WARNING: QOPENDRIVE drive out of range.");
      break;
    case QCLOSEDRIVE:
      if (!S.DriveOpen) EdmTraceWarning("WARNING: QCLOSEDRIVE without QOPENDRIVE.");
      if (S.MediaOpen) EdmTraceWarning("WARNING: QCLOSEDRIVE without QCLOSEMEDIA.");
      break;
    case QOPENMEDIA:
      if (!DataClear(R, kMediaInfoClearBytes)) EdmTraceWarning("WARNING: MEDIA_INFO is not clear.");
      if (!S.DriveOpen) EdmTraceWarning("WARNING: QOPENMEDIA without QOPENDRIVE.");
      if (S.MediaOpen) EdmTraceWarning("WARNING: QOPENMEDIA sent with media already open.");
      break;
    case QCLOSEMEDIA:
      if (!S.DriveOpen) EdmTraceWarning("WARNING: QCLOSEMEDIA without QOPENDRIVE.");
      if (!S.MediaOpen) EdmTraceWarning("WARNING: QCLOSEMEDIA without QOPENMEDIA.");
      break;
    case QCHECKDRIVE:
      if (!S.DriveOpen) EdmTraceWarning("WARNING: QCHECKDRIVE without QOPENDRIVE.");
      break;
    default:
      if (!S.DriveOpen) EdmTraceWarning("WARNING: Drive not open.");
      else if (transfer && !S.MediaOpen) EdmTraceWarning("WARNING: Media Not Open.");
      break;
  }
  if (S.MediaOpen) MediaWarnings(R, S.MediaStatus, S.MediaFeatures);
  if (!transfer && (R.PositionMode || R.Number)) EdmTraceWarning("WARNING: Unused field in IOREQ is not clear.");
  if (R.Reserved32 || R.Reserved36) EdmTraceWarning("WARNING: IOREQ reserved field is not clear.");
}

VOID RequestLine(const IOREQ& R) {
  const bool transfer = R.Command == QREAD || R.Command == QWRITE || R.Command == QVERIFY;
  if (!transfer) {
    EdmTraceLine("%11s%04x -------- %8lx", Name(R.Command), unsigned(R.Options), (unsigned long)R.Block);
    return;
  }
  static const char* const kModes[] = {"ABS", "RLBK", "RLFM", "EOD", "BOT", "NONE", "SESS", "ESES", "LBA", "PBA"};
  const char* mode = R.PositionMode < sizeof(kModes) / sizeof(kModes[0]) ? kModes[R.PositionMode] : "N/A ";
  EdmTraceLine("%11s%04x %4s %3x %4x %8lx", Name(R.Command), unsigned(R.Options), mode,
               unsigned(R.Number > 0xFFF ? 0xFFF : R.Number), unsigned(R.Count), (unsigned long)R.Block);
}

// A request come back: its line with the status, and what it changes for the rules.
VOID CompletionLine(const IOREQ& R, Session& S, Session& Engine) {
  EdmTraceLine("%11s%04x = %02x-%02x-%02x", Name(R.Command), unsigned(R.Options), unsigned(R.Status),
               unsigned(R.Detail), unsigned(R.ClassByte));
  const bool ok = R.Status == Q_SUCCESS;
  switch (R.Command) {
    case QCONFIGFIRST: case QCONFIGNEXT:
      if (&R == S.ConfigCheck) S.ConfigCheck = nullptr;
      else if (ok) ++Engine.Drives;
      break;
    case QOPENDRIVE: S.DriveOpen = ok; break;
    case QCLOSEDRIVE: S.DriveOpen = S.MediaOpen = FALSE; break;
    case QOPENMEDIA: case QREOPENMEDIA:
      if (ok && R.Data) {
        MEDIA_INFO m;
        RtlCopyMemory(&m, R.Data, sizeof(m));
        S.MediaOpen = TRUE;
        S.MediaStatus = m.StatusBits;
        S.MediaFeatures = m.FeatureBits;
        EdmTraceLine(" capacity        = %lu MB", (unsigned long)m.CapacityMB);
        EdmTraceLine(" blocks %lx of %lu bytes", (unsigned long)m.CapacityBlocks, (unsigned long)m.BlockSize);
        EdmTraceLine(" media id        = %08lxh", (unsigned long)m.DiscId);
      }
      break;
    case QCLOSEMEDIA: S.MediaOpen = FALSE; break;
    case QFORMAT:
      if (ok) S.MediaStatus |= MI_FORMATTED;
      break;
    case QWRITE:
      // What was written to a blank disc reads back, though its record said unreadable.
      if (ok && R.Count) S.MediaStatus &= ~MI_UNREADABLE;
      break;
  }
}

}  // namespace

VOID EdmTraceDriverFree(LONG MissingUninstalls) {
  if (!EdmTraceActive()) return;
  EdmTraceLine("DriverFree");
  EdmTrackedBlock blocks[EDM_TRACKED_ENTRIES];
  const ULONG n = EdmClientBlocks(blocks, EDM_TRACKED_ENTRIES);
  if (n) EdmTraceWarning("WARNING: All driver memory was not freed before DriverFree");
  for (ULONG i = 0; i < n; ++i)
    EdmTraceWarning("Block addr: %lx, Block size: %u", (unsigned long)(ULONG_PTR)blocks[i].Address,
                    unsigned(blocks[i].Size));
  if (MissingUninstalls > 0) EdmTraceError("ERROR: Installed %d times without Uninstall", int(MissingUninstalls));
}

VOID EdmTraceForgetSessions() {
  SessionScope scope;
  RtlZeroMemory(g_Sessions, sizeof(g_Sessions));
}

VOID EdmTraceBeforeControl(PDEVICE_OBJECT Device, ULONG Code, const VOID* Buffer, ULONG In) {
  if (!EdmTraceActive()) return;
  const ULONG_PTR key = KeyOf(Device, Code, Buffer, In);
  const auto* bytes = static_cast<const UCHAR*>(Buffer);
  SessionScope scope;
  Session& s = SessionOf(key);
  switch (Code) {
    case IOCTL_CDB_INSTALL: case IOCTL_CDB_INSTALLEX:
      if (bytes && In >= sizeof(DRIVER_CONFIG)) {
        DRIVER_CONFIG c;
        RtlCopyMemory(&c, bytes, sizeof(c));
        InstallLines(c, s);
      }
      break;
    case IOCTL_CDB_UNINSTALL: case IOCTL_CDB_UNINSTALLEX: UninstallLines(s); break;
    case IOCTL_CDB_SETMODE: case IOCTL_CDB_SETMODEEX: {
      UCHAR mode = Code == IOCTL_CDB_SETMODE ? (In && bytes ? bytes[0] : 0)
                                             : (In >= sizeof(CLIENT_BLOCK) ? bytes[offsetof(CLIENT_BLOCK, Mode)] : 0);
      EdmTraceLine("SetMode(%s)", TaskMode(mode));
      break;
    }
    case IOCTL_CDB_REQIO: case IOCTL_CDB_REQIOEX: {
      const ULONG at = Code == IOCTL_CDB_REQIO ? 0 : offsetof(CLIENT_BLOCK, Ioreq);
      if (!bytes || In < at + sizeof(ULONG_PTR)) break;
      ULONG_PTR p;
      RtlCopyMemory(&p, bytes + at, sizeof(p));
      // The manager's own request record.
      if (const IOREQ* r = (const IOREQ*)p) {
        CheckRequest(*r, s, SessionOf((ULONG_PTR)Device), !IsEx(Code));
        RequestLine(*r);
        if (r->Command == QCLOSEMEDIA) s.MediaOpen = FALSE;
      }
      break;
    }
  }
}

VOID EdmTraceAfterControl(PDEVICE_OBJECT Device, ULONG Code, const VOID* Buffer, ULONG Out, NTSTATUS Status) {
  if (!EdmTraceActive() || !NT_SUCCESS(Status) || !Buffer) return;
  const auto* bytes = static_cast<const UCHAR*>(Buffer);
  const ULONG_PTR key = KeyOf(Device, Code, Buffer, IsEx(Code) ? sizeof(CLIENT_BLOCK) : Out);
  SessionScope scope;
  Session& s = SessionOf(key);
  switch (Code) {
    case IOCTL_CDB_INSTALL: case IOCTL_CDB_INSTALLEX: {
      QRESULT q = Out >= sizeof(q) ? QRESULT(bytes[0] | bytes[1] << 8) : QRESULT(Q_BAD_REQUEST);
      EdmTraceLine("  rc = %02xh", unsigned(q));
      if (q == Q_SUCCESS) ++s.Installs;
      break;
    }
    case IOCTL_CDB_DEQUEUEIO: case IOCTL_CDB_DEQUEUEIOEX: {
      if (Out < sizeof(ULONG_PTR)) break;
      ULONG_PTR p;
      RtlCopyMemory(&p, bytes, sizeof(p));
      if (const IOREQ* r = (const IOREQ*)p) CompletionLine(*r, s, SessionOf((ULONG_PTR)Device));
      break;
    }
  }
}
