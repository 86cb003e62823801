// Request and completion rows of an IOREQ, with their warnings and data dumps.
#include <stddef.h>

#include "record_text.h"

namespace pmon {

namespace {

// Writes one row for an IOREQ going in and one for it coming back. Both print warnings first, then
// the command, options and six columns picked by per-command tables, then any data and the option
// names. CopyRequestData has to run before either, because the rows show data only from its
// bounded copy and use R.Data just for a null check. The completion row adds status bytes and, for
// a successful request whose record was copied whole, the matching text from the record printers.
constexpr ULONG kDumpBytes = 8;
// Largest value the three-digit Number column can hold; 0x1234 is shown as fff.
constexpr ULONG kNumberLimit = 0xFFF;
constexpr ULONG kCheckDriveBytes = 142;
constexpr ULONG kEstimateBytes = 12;
constexpr ULONG kOpenDriveBytes = 42;
constexpr ULONG kMediaInfoBytes = 60;
// Options the checks leave aside: polling and the error reset go with any command.
constexpr USHORT kOptionsAnyCommand = IOREQ_POLLING | CLEAR_ERROR;

// Which columns a row shows for a command: a list of commands per column.
struct CommandSet {
  UCHAR Commands[12];  // the widest set
  // Entries in use. The rest of Commands is zero, so a search over the whole array would report
  // command 0 as listed.
  UCHAR Count;
  bool Has(UCHAR C) const {
    for (UCHAR i = 0; i < Count; ++i)
      if (Commands[i] == C) return true;
    return false;
  }
};
struct ColumnSets {
  CommandSet Block, Position, Count, Number, Value, Remaining;
};
// Lists of command codes in member order, each followed by its length, which must be kept in step
// by hand. Command 18, for instance, shows only Count here, but Count and Remaining on completion.
const ColumnSets kRequestColumns = {
    {{7, 8, 9, 16, 17, 27, 28, 29, 30}, 9}, {{7, 8, 9}, 3}, {{7, 8, 9, 18, 27, 29}, 6},
    {{7, 8, 9}, 3}, {{7, 8, 9, 12}, 4}, {{7, 8, 9}, 3}};
// Beyond the request's columns, Block appears for 12, 19 and 20, Position for 20, Value for 19,
// and Remaining for 18 and 29.
const ColumnSets kCompletionColumns = {
    {{7, 8, 9, 12, 16, 17, 19, 20, 27, 28, 29, 30}, 12}, {{7, 8, 9, 20}, 4}, {{7, 8, 9, 18, 27, 29}, 6},
    {{7, 8, 9}, 3}, {{7, 8, 9, 12, 19}, 5}, {{7, 8, 9, 18, 29}, 5}};

bool IsTransfer(UCHAR C) { return C == QREAD || C == QWRITE || C == QVERIFY; }

// Judges only the bytes that were copied, so an empty copy counts as zero.
bool AllZero(const RequestData& Data, ULONG Length) {
  for (ULONG i = 0; i < Length && i < Data.Length; ++i)
    if (Data.Bytes[i]) return false;
  return true;
}

VOID NullDataWarning(TraceText& Out, const IOREQ& R) {
  if (!R.Data && QCommandNeedsData(R.Command, R.Count)) Out.Text("WARNING: NULL data pointer.");
}

VOID ReservedWarning(TraceText& Out, const IOREQ& R) {
  if (R.Reserved32 || R.Reserved36) Out.Text("WARNING: IOREQ reserved field is not clear.");
}

// The option checks of a request, with the checks of its data where the data is there.
VOID OptionWarnings(TraceText& Out, const IOREQ& R, const RequestData& Data) {
  // With these bits removed, a QVERIFY that sets only IOREQ_POLLING leaves 0 and gives no warning.
  const ULONG o = R.Options & ~ULONG(kOptionsAnyCommand);
  auto invalid = [&](ULONG Allowed, const CHAR* Text) {
    if (o & ~Allowed) Out.Text(Text);
  };
  switch (R.Command) {
    case QCONFIGFIRST:
      // Makes sense only for the request row: on completion a filled record is the normal result.
      if (Data.Present && !AllZero(Data, sizeof(DRIVER_CONFIG))) Out.Text("WARNING: DRIVER_CONFIG is not clear.");
      invalid(UNSAFE_POSSIBLE, "WARNING: Invalid QCONFIGFIRST options.");
      break;
    case QCONFIGNEXT: invalid(UNSAFE_POSSIBLE, "WARNING: Invalid QCONFIGNEXT options"); break;
    case QOPENDRIVE: invalid(0, "WARNING: Invalid QOPENDRIVE options."); break;
    case QCLOSEDRIVE: invalid(0, "WARNING: Invalid QCLOSEDRIVE options."); break;
    case QOPENMEDIA:
      if (Data.Present && !AllZero(Data, kMediaInfoBytes)) Out.Text("WARNING: MEDIA_INFO is not clear.");
      invalid(0xCA8, "WARNING: Invalid QOPENMEDIA options.");
      break;
    case QCLOSEMEDIA: invalid(EJECT_MEDIA | ASYNC_CLOSEMEDIA, "WARNING: Invalid QCLOSEMEDIA options."); break;
    case QREAD: invalid(PERFORM_RETRYS | NO_AUTO_START, "WARNING: Invalid QREAD options."); break;
    case QWRITE: invalid(MARK_BLOCK_BAD | NO_AUTO_START, "WARNING: Invalid QWRITE options."); break;
    case QVERIFY: invalid(NO_AUTO_START, "WARNING: Invalid QVERIFY options"); break;
    // Options of these commands are not checked. A command without a case falls to the default,
    // where any option other than the two removed above warns.
    case QDIAG: case QWRITEFILEMARK: case QSETNAME: case QSTEPDOWN: case QTESTED: case QCLOSESESSION: break;
    default: invalid(0, "WARNING: Invalid IOREQ options."); break;
  }
}

// The command name, the options and the six columns.
VOID Columns(TraceText& Out, const IOREQ& R, const ColumnSets& Sets) {
  // Holds the text for a command without a name: a lookup in a table of no rows always yields the
  // key, so an unnamed 200 reads "?(200)".
  UnknownText unknown;
  // The names are padded to 11 characters: a row reads from its first column.
  if (R.Command < Q_COMMAND_COUNT) Out.Format("%-11s %04x", Q_SHORT_NAMES[R.Command], unsigned(R.Options));
  else Out.Format("%11s %04x", Lookup(nullptr, 0, R.Command, &unknown), unsigned(R.Options));
  const UCHAR c = R.Command;
  // A column that does not apply prints dashes of the same width, so later columns stay aligned.
  if (Sets.Block.Has(c)) Out.Format(" %8lx", static_cast<unsigned long>(R.Block));
  else Out.Text(" --------");
  if (!Sets.Position.Has(c)) Out.Text(" ----");
  else if (Known(kPositionModes, R.PositionMode)) Out.Format(" %4s", Lookup(kPositionModes, R.PositionMode, &unknown));
  else Out.Text(" N/A ");
  if (Sets.Count.Has(c)) Out.Format(" %4x", unsigned(R.Count));
  else Out.Text(" ----");
  if (Sets.Number.Has(c)) Out.Format(" %3x", unsigned(R.Number > kNumberLimit ? kNumberLimit : R.Number));
  else Out.Text(" ---");
  if (Sets.Value.Has(c)) Out.Format(" %08lx", static_cast<unsigned long>(R.CommandValue));
  else Out.Text(" --------");
  if (Sets.Remaining.Has(c)) Out.Format(" %4x", unsigned(R.Remaining));
  else Out.Text(" ----");
}

// Hex first, then the same bytes as characters with '.' for unprintable ones: 41 00 gives "41 00
// A.". Data that is present but empty prints nothing.
VOID Dump(TraceText& Out, const RequestData& Data) {
  if (!Data.Present) {
    Out.Text("NULL");
    return;
  }
  ULONG n = Data.Length < kDumpBytes ? Data.Length : kDumpBytes;
  for (ULONG i = 0; i < n; ++i) Out.Format("%02X ", unsigned(Data.Bytes[i]));
  for (ULONG i = 0; i < n; ++i) Out.Char(Data.Bytes[i] >= 0x20 && Data.Bytes[i] <= 0x7E ? CHAR(Data.Bytes[i]) : '.');
}

ULONG CommandDataLength(const IOREQ& R) {
  switch (R.Command) {
    case QCONFIGFIRST: case QCONFIGNEXT: case QSTEPDOWN: return sizeof(DRIVER_CONFIG);
    case QOPENDRIVE: return kOpenDriveBytes;
    case QOPENMEDIA: case QREOPENMEDIA: return kMediaInfoBytes;
    case QESTIMATE: return kEstimateBytes;
    case QCHECKDRIVE: return kCheckDriveBytes;
    // Transfers need only the bytes Dump shows, whatever their real size.
    case QREAD: case QWRITE: case QVERIFY: return R.Count ? kDumpBytes : 0;
    case QSETNAME: case QDRIVEPATH: return R.Count < kDumpBytes ? R.Count : kDumpBytes;
  }
  return 0;
}

}  // namespace

ULONG DataLength(const IOREQ& R, BOOLEAN Written) {
  ULONG n = CommandDataLength(R);
  if (Written) {
    // The engine set the lengths it read and wrote when it took the request; nothing beyond.
    ULONG engine = R.ReadLength > R.WriteLength ? R.ReadLength : R.WriteLength;
    // If the engine set both lengths to at most 14 for a QCHECKDRIVE, 142 drops to 14 or less. The
    // completion row then finds the record incomplete and leaves out the battery lines.
    if (engine < n) n = engine;
  }
  // Record sizes must stay within Bytes: the completion row compares against this same capped
  // value and could not tell a cut record from a whole one.
  return n < sizeof(RequestData::Bytes) ? n : ULONG(sizeof(RequestData::Bytes));
}

VOID CopyRequestData(const IOREQ& R, BOOLEAN Written, RequestData* Data) {
  Data->Present = R.Data != nullptr;
  Data->Length = Data->Present ? DataLength(R, Written) : 0;
  RtlZeroMemory(Data->Bytes, sizeof(Data->Bytes));
  // R.Data must be readable for Length bytes here. Bytes beyond that stay zero from the clearing
  // above.
  if (Data->Length) RtlCopyMemory(Data->Bytes, R.Data, Data->Length);
}

VOID PmonRequestRow(TraceText& Out, const IOREQ& R, const RequestData& Data) {
  NullDataWarning(Out, R);
  OptionWarnings(Out, R, Data);
  if (!IsTransfer(R.Command) && (R.PositionMode || R.Number)) Out.Text("WARNING: Unused field in IOREQ is not clear.");
  ReservedWarning(Out, R);
  Columns(Out, R, kRequestColumns);
  // Only these two dump their data on the way in; QREAD and QDRIVEPATH are dumped by the
  // completion row.
  if (R.Command == QWRITE || R.Command == QSETNAME) {
    Out.Char(':');
    Dump(Out, Data);
  }
  Out.Char(' ');
  PrintOptions(Out, R.Options);
  Out.Char('\n');
}

VOID PmonCompletionRow(TraceText& Out, const IOREQ& R, const RequestData& Data) {
  const UCHAR s = R.Status;
  Out.Char('\n');
  NullDataWarning(Out, R);
  // Unlike in the request row, QREADPOS is exempt and may come back with these fields set.
  if (!IsTransfer(R.Command) && R.Command != QREADPOS && (R.PositionMode || R.Number))
    Out.Text("WARNING: Unused field in IOREQ is not clear.");
  ReservedWarning(Out, R);
  Columns(Out, R, kCompletionColumns);
  if (s != Q_IN_PROGRESS)
    Out.Format(" %02x-%02x-%02x-%02x-%04x", unsigned(R.Command), unsigned(s), unsigned(R.Detail),
               unsigned(R.ClassByte), unsigned(R.ExtDetail));
  // Compares the copy with the command's full length, not the engine's. A full length of 0 makes
  // this false, so commands without data end at the status name.
  const bool whole = Data.Length >= DataLength(R, FALSE) && DataLength(R, FALSE);
  switch (R.Command) {
    case QREAD: case QWRITE: case QSETNAME: case QDRIVEPATH:
      Out.Char(':');
      Dump(Out, Data);
      break;
    case QESTIMATE:
      if (s == Q_SUCCESS && whole) PmonTimingLines(Out, Data.Bytes);
      break;
    case QSTEPDOWN:
      // Bytes sits at offset 8 of RequestData, which gives the cast 4-byte alignment; keep that
      // when changing the structure.
      if (s == Q_SUCCESS && whole) PmonTaskModeLines(Out, *reinterpret_cast<const DRIVER_CONFIG*>(Data.Bytes));
      break;
  }
  Out.Char(' ');
  PrintOptions(Out, R.Options);
  Out.Char('-');
  PrintEnum(Out, ENUM_ERROR_CODES, s);
  // Text from here on goes below the row, while the estimate and task mode texts above were placed
  // before the options.
  if (s != Q_SUCCESS || !whole) return;
  switch (R.Command) {
    case QCONFIGFIRST: case QCONFIGNEXT:
      Out.Char('\n');
      PmonConfigBox(Out, *reinterpret_cast<const DRIVER_CONFIG*>(Data.Bytes));
      break;
    case QOPENMEDIA:
      Out.Char('\n');
      PmonCapacityLines(Out, Data.Bytes);
      PmonMediaBox(Out, Data.Bytes);
      break;
    case QREOPENMEDIA:
      Out.Char('\n');
      PmonCapacityLines(Out, Data.Bytes);
      break;
    case QCHECKDRIVE: PmonBatteryLines(Out, Data.Bytes); break;
  }
}

}  // namespace pmon
