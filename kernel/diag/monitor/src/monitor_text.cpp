// The line collector, the code tables and the enumeration names.
#include "monitor_text.h"

#include <stdarg.h>
#include <stdio.h>
#include <trace_bridge.h>

#include <cdbport/wire/records.h>

namespace pmon {

namespace {
// Room for the formatted text of one Format call: a field of a box line at most.
constexpr ULONG kFormatBuffer = 128;
}  // namespace

// Hands the collected characters to the window in one write and starts over; an empty line writes
// nothing. The terminator fits because Char keeps the last byte of Line free.
VOID TraceText::Flush() {
  if (!Length) return;
  Line[Length] = 0;
  TraceWriteText(W, Line);
  Length = 0;
}

// Window 0 means no output, so callers need not test for it. A full line is written out and
// collecting goes on, so long text is split over several writes rather than cut.
VOID TraceText::Char(CHAR C) {
  if (!W) return;
  if (Length + 1 >= sizeof(Line)) Flush();
  Line[Length++] = C;
}

VOID TraceText::Text(const CHAR* Text) {
  for (const CHAR* p = Text; *p; ++p) Char(*p);
}

// Text beyond 127 characters is cut, since vsnprintf stops at the buffer's size and terminates it.
// Its result is the uncut length, so it serves only to tell failure or empty output from text.
VOID TraceText::Format(const CHAR* Format, ...) {
  if (!W) return;
  CHAR text[kFormatBuffer];
  va_list args;
  va_start(args, Format);
  int n = vsnprintf(text, sizeof(text), Format, args);
  va_end(args);
  if (n > 0) Text(text);
}

VOID TraceText::Decimal(ULONG Value) { Format("%lu", static_cast<unsigned long>(Value)); }

// For text that may lack a terminator: it stops at a zero byte, at MaxBytes or at TRACE_MAX_TEXT,
// whichever comes first. The cast to UCHAR keeps bytes above 127 from turning negative.
VOID TraceText::Safe(const CHAR* Text, ULONG MaxBytes) {
  ULONG i = 0;
  for (; i < MaxBytes && i < TRACE_MAX_TEXT && Text[i]; ++i) Char(TraceSafeChar(UCHAR(Text[i])));
  // The dots appear only when TRACE_MAX_TEXT cut the text and more follows. MaxBytes is compared
  // before Text[i] is read, so the byte past the end is not touched.
  if (i == TRACE_MAX_TEXT && i < MaxBytes && Text[i]) this->Text("...");
}

// The result points either into the table or into Unknown, so Unknown must outlive its use. Key 3
// in kTaskModes has no row and gives "?(3)".
const CHAR* Lookup(const LookupPair* Table, ULONG Rows, ULONG Key, UnknownText* Unknown) {
  for (ULONG i = 0; i < Rows; ++i)
    if (Table[i].Key == Key) return Table[i].Text;
  snprintf(Unknown->Text, sizeof(Unknown->Text), "?(%lu)", static_cast<unsigned long>(Key));
  return Unknown->Text;
}

const LookupPair kPositionModes[10] = {{0, "ABS "}, {1, "RLBK"}, {2, "RLFM"}, {3, "EOD "}, {4, "BOT "},
                                       {5, "NONE"}, {6, "SESS"}, {7, "ESES"}, {8, "LBA"},  {9, "PBA"}};
// PrintEnum uses this table too, through the ENUM_TASK_MODES row of kEnumerations.
const LookupPair kTaskModes[5] = {{0, "Async"}, {1, "Sync"}, {2, "Sloth"}, {0x80, "No Burst"}, {0x81, "Burst"}};
const LookupPair kAdapterLetters[5] = {{0, "-"}, {1, "B"}, {2, "C"}, {3, "D"}, {4, "U"}};
const LookupPair kDriveKinds[4] = {{0, "-"}, {1, "DASD"}, {2, "APPEND"}, {3, "PKT_APPEND"}};
// The keys have gaps, so a row's position is not its key: "WORM" has key 4 but index 2.
const LookupPair kDeviceClasses[7] = {{0, "Hard Disk"}, {1, "Tape"},  {4, "WORM"},   {5, "CDROM"},
                                      {7, "RW Optical"}, {0x80, "File"}, {0xFF, "search"}};
// The keys are single bits and rows match on equality, so a combination such as 3 is not split
// into its names; Lookup gives "?(3)".
const LookupPair kPowerSources[4] = {{1, "AC"}, {2, "Battery"}, {4, "Dry Battery"}, {8, "Host"}};

namespace {

// Code 1 has two names; the first is the one shown.
const LookupPair kErrorCodes[] = {
    {Q_SUCCESS, "SUCCESS"}, {1, "FIRST_DRIVER_ERROR"}, {Q_VERSION_MISMATCH, "VERSION_MISMATCH"},
    {Q_ALREADY_INSTALLED, "ALREADY_INSTALLED"}, {Q_BAD_BLOCK, "BAD_BLOCK"}, {Q_BLANK_BLOCK, "BLANK_BLOCK"},
    {Q_DELETED_BLOCK, "DELETED_BLOCK"}, {Q_FILEMARK_ENCOUNTERED, "FILEMARK_ENCOUNTERED"},
    {Q_SEEK_ERROR, "SEEK_ERROR"}, {Q_DMA_UNDERRUN, "DMA_UNDERRUN"}, {Q_FORMAT_FAILED, "FORMAT_FAILED"},
    {Q_NO_CTLR, "NO_CTLR"}, {Q_CTLR_ERROR, "CTLR_ERROR"}, {Q_NO_INTR, "NO_INTR"},
    {Q_DRIVE_COMM_ERROR, "DRIVE_COMM_ERROR"}, {Q_DRIVE_ERROR, "DRIVE_ERROR"}, {Q_TIMEOUT, "TIMEOUT"},
    {Q_NOT_READY, "NOT_READY"}, {Q_INVALID_RATE, "INVALID_RATE"}, {Q_DIAG_ERROR, "DIAG_ERROR"},
    {Q_INVALID_MEDIA, "INVALID_MEDIA"}, {Q_NO_MEDIA, "NO_MEDIA"}, {Q_NO_DRIVE, "NO_DRIVE"},
    {Q_NEW_MEDIA, "NEW_MEDIA"}, {Q_REMOVE_MEDIA, "REMOVE_MEDIA"}, {Q_TAPE_DESPOOLED, "TAPE_DESPOOLED"},
    {Q_WRITE_PROTECT, "WRITE_PROTECT"}, {Q_BAD_REQUEST, "BAD_REQUEST"},
    {Q_OUT_OF_RESOURCE, "OUT_OF_RESOURCE"}, {Q_IRQ_NOT_FOCUSED, "IRQ_NOT_FOCUSED"},
    {Q_NO_DMA_BUFFER, "NO_DMA_BUFFER"}, {Q_NO_ASPI_MGR, "NO_ASPI_MGR"}, {Q_ASPI_ERROR, "ASPI_ERROR"},
    {Q_INVALID_COMMAND, "INVALID_COMMAND"}, {Q_DRIVE_UNAVAILABLE, "DRIVE_UNAVAILABLE"},
    {Q_NEAR_END_OF_MEDIA, "NEAR_END_OF_MEDIA"}, {Q_NET_ERROR, "NET_ERROR"},
    {Q_SERVER_NOT_FOUND, "SERVER_NOT_FOUND"}, {Q_DATA_COMM_ERROR, "DATA_COMM_ERROR"},
    {Q_END_OF_MEDIA, "END_OF_MEDIA"}, {Q_ERROR_PENDING, "ERROR_PENDING"},
    {Q_CONNECTION_LOST, "CONNECTION_LOST"}, {Q_WRONG_BLOCK_SIZE, "WRONG_BLOCK_SIZE"}, {Q_NO_NET, "NO_NET"},
    {Q_DPMI_ERROR, "DPMI_ERROR"}, {Q_SERVER_ERROR, "SERVER_ERROR"}, {Q_INVALID_PASSWORD, "INVALID_PASSWORD"},
    {Q_NO_VFINTD, "NO_VFINTD"}, {Q_BAD_DMA_CHANNEL, "BAD_DMA_CHANNEL"},
    {Q_MISSING_COMPONENT, "MISSING_COMPONENT"}, {Q_LAST_DRIVER_ERROR, "LAST_DRIVER_ERROR"},
    {Q_ABORTED, "ABORTED"}, {Q_IN_PROGRESS, "IN_PROGRESS"},
};
// Stops the build when a row is added or lost without this count being changed.
static_assert(sizeof(kErrorCodes) / sizeof(kErrorCodes[0]) == 53);
// PrintOptions asks for one bit at a time from the low 16, so a row is found there only if its key
// is one such bit.
const LookupPair kOptionBits[] = {
    {MARK_BLOCK_BAD, "MARK_BLOCK_BAD"},   {EJECT_MEDIA, "EJECT_MEDIA"},
    {PERFORM_RETRYS, "PERFORM_RETRYS"},   {NO_AUTO_START, "NO_AUTO_START"},
    {ASYNC_CLOSEMEDIA, "ASYNC_CLOSEMEDIA"}, {DISABLE_PBA_XLAT, "DISABLE_PBA_XLAT"},
    {IOREQ_POLLING, "IOREQ_POLLING"},     {DISABLE_COMPRESS, "DISABLE_COMPRESS"},
    {UNSAFE_POSSIBLE, "UNSAFE_POSSIBLE"}, {CLEAR_ERROR, "CLEAR_ERROR"},
    {COMPATIBLE_MODE, "COMPATIBLE_MODE"}, {PROPRIETARY_MODE, "PROPRIETARY_MODE"},
    {DISALLOW_HDDVD, "DISALLOW_HDDVD"},
};
const LookupPair kAbortTypes[] = {{ABORT_NONE, "ABORT_NONE"}, {ABORT_SOFT, "ABORT_SOFT"}, {ABORT_HARD, "ABORT_HARD"}};

struct EnumerationRow {
  ULONG Number;
  const LookupPair* Names;
  ULONG Count;
};
// Takes the row count from the array's type, so Count stays right when a table grows.
template <ULONG N>
constexpr EnumerationRow Row(ULONG Number, const LookupPair (&Names)[N]) {
  return {Number, Names, N};
}
const EnumerationRow kEnumerations[] = {Row(ENUM_ERROR_CODES, kErrorCodes), Row(ENUM_OPTION_BITS, kOptionBits),
                                        Row(ENUM_ABORT_TYPES, kAbortTypes), Row(ENUM_TASK_MODES, kTaskModes)};

}  // namespace

// The first row with the value wins. If the enumeration or the value is not listed, the value is
// shown, not the enumeration's number: task mode 0x81 prints "Burst", task mode 3 prints
// "<ENUM_3>".
VOID PrintEnum(TraceText& Out, ULONG Enumeration, ULONG Value) {
  for (const EnumerationRow& e : kEnumerations) {
    if (e.Number != Enumeration) continue;
    for (ULONG i = 0; i < e.Count; ++i) {
      if (e.Names[i].Key == Value) {
        Out.Text(e.Names[i].Text);
        return;
      }
    }
  }
  Out.Text("<ENUM_");
  Out.Decimal(Value);
  Out.Char('>');
}

// Prints the names of the set bits from lowest to highest with '|' between them. Zero prints
// nothing, and bits above the low 16 are ignored. For 5 it prints the entries for 1 and 4.
VOID PrintOptions(TraceText& Out, ULONG Options) {
  bool first = true;
  for (ULONG bit = 0; bit < 16; ++bit) {
    if (!(Options & (1u << bit))) continue;
    if (!first) Out.Char('|');
    first = false;
    // There are 13 names for 16 bits, so a set bit can be without one; it then shows as its
    // decimal value in PrintEnum's fallback form.
    PrintEnum(Out, ENUM_OPTION_BITS, 1u << bit);
  }
}

}  // namespace pmon
