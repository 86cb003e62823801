// Text of the monitor's windows: a line collected and written in pieces, the lookup tables of
// the engine's codes and the names of its enumerations.
#pragma once
#include <ntddk.h>

namespace pmon {

// Collects text for one window and hands it to the channel in pieces of at most a line's
// length. A window of 0 takes nothing. Only the monitor's own formats are formats: text from a
// client goes through Safe.
class TraceText {
 public:
  explicit TraceText(ULONG Window) : W(Window) {}
  ~TraceText() { Flush(); }
  TraceText(const TraceText&) = delete;
  TraceText& operator=(const TraceText&) = delete;
  VOID Text(const CHAR* Text);
  VOID Char(CHAR C);
  VOID Format(const CHAR* Format, ...) __attribute__((format(printf, 2, 3)));
  VOID Decimal(ULONG Value);
  // At most MaxBytes bytes up to a zero, cut to the trace's text length, each escaped.
  VOID Safe(const CHAR* Text, ULONG MaxBytes);
  VOID Flush();

 private:
  ULONG W;
  ULONG Length = 0;
  CHAR Line[256];
};

struct LookupPair {
  ULONG Key;
  const CHAR* Text;
};
// A text for a key that no table row names: "?(<key>)".
struct UnknownText {
  CHAR Text[16];
};
// The row's text, or the key formatted into Unknown.
const CHAR* Lookup(const LookupPair* Table, ULONG Rows, ULONG Key, UnknownText* Unknown);
template <ULONG N>
const CHAR* Lookup(const LookupPair (&Table)[N], ULONG Key, UnknownText* Unknown) {
  return Lookup(Table, N, Key, Unknown);
}
// Whether the table names the key.
template <ULONG N>
bool Known(const LookupPair (&Table)[N], ULONG Key) {
  for (const LookupPair& p : Table)
    if (p.Key == Key) return true;
  return false;
}

extern const LookupPair kPositionModes[10];
extern const LookupPair kTaskModes[5];
extern const LookupPair kAdapterLetters[5];
extern const LookupPair kDriveKinds[4];
extern const LookupPair kDeviceClasses[7];
extern const LookupPair kPowerSources[4];

// The enumerations the rows name values by.
enum Enumeration : ULONG { ENUM_ERROR_CODES = 1, ENUM_OPTION_BITS = 3, ENUM_ABORT_TYPES = 4, ENUM_TASK_MODES = 5 };
// The first name of that value, or "<ENUM_value>".
VOID PrintEnum(TraceText& Out, ULONG Enumeration, ULONG Value);
// The set bits of the options, from bit 0, by name and joined by '|'.
VOID PrintOptions(TraceText& Out, ULONG Options);

}  // namespace pmon
