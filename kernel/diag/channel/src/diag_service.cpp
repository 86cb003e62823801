// The DiagService entries that drivers call, and the table the channel publishes.
#include <runtime/text.h>

#include <cstdarg>
#include <cstdio>

#include "channel.h"
#include "window_table.h"

namespace diag {
namespace {

// Each call formats into its own buffer: concurrent callers never share one, and the bound
// keeps a long expansion from running past it.
constexpr ULONG kPrintfBuffer = 256;
// Wide texts are converted and appended in pieces of this many bytes.
constexpr ULONG kWidePiece = 20;

ULONG Length(const CHAR* Text) {
  ULONG n = 0;
  while (Text[n]) ++n;
  return n;
}

ULONG ServiceCreateWindow(const CHAR* Name) { return CreateWindow(Name, nullptr); }
VOID ServiceDeleteWindow(ULONG Window) { DeleteWindow(Window, nullptr); }
VOID ServiceTrim(ULONG Window, ULONG Lines) { Trim(Window, Lines); }

VOID ServiceWriteText(ULONG Window, const CHAR* Text) {
  if (Text) AppendText(Window, Text, Length(Text));
}

VOID ServiceWriteChar(ULONG Window, ULONG Char) {
  CHAR c = static_cast<CHAR>(Char & 0xFF);
  AppendText(Window, &c, 1);
}

VOID ServiceWriteHexByte(ULONG Window, ULONG Value) { AppendHex(Window, Value & 0xFF, 2); }
VOID ServiceWriteHexWord(ULONG Window, ULONG Value) { AppendHex(Window, Value & 0xFFFF, 4); }
VOID ServiceWriteHexDword(ULONG Window, ULONG Value) { AppendHex(Window, Value, 8); }
VOID ServiceWriteDecimal(ULONG Window, ULONG Value) { AppendDecimal(Window, Value); }
VOID ServiceNoOperation(ULONG, ULONG, ULONG) {}

VOID ServicePrintf(ULONG Window, const CHAR* Format, ...) {
  if (!Window || !Format) return;
  CHAR text[kPrintfBuffer];
  va_list args;
  va_start(args, Format);
  int n = std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  if (n <= 0) return;
  AppendText(Window, text, Length(text));
}

VOID ServiceWriteWideText(ULONG Window, const WCHAR* Text) {
  if (!Text) return;
  ULONG n = 0;
  while (Text[n]) ++n;
  AppendWide(Window, Text, n);
}

VOID ServiceWriteWideChar(ULONG Window, ULONG Char) {
  WCHAR c = static_cast<WCHAR>(Char & 0xFFFF);
  AppendWide(Window, &c, 1);
}

}  // namespace

void AppendText(ULONG Window, const CHAR* Text, ULONG Length) {
  if (!Window || !Length) return;
  ChannelLock g;
  WindowAppend(ResolveWindow(Window), Text, Length);
}

void AppendWide(ULONG Window, const WCHAR* Text, ULONG Units) {
  CHAR piece[kWidePiece];
  while (Units) {
    ULONG n = Units < kWidePiece ? Units : kWidePiece;
    for (ULONG i = 0; i < n; ++i) piece[i] = Text[i] <= 0x7F ? static_cast<CHAR>(Text[i]) : '_';
    AppendText(Window, piece, n);
    Text += n;
    Units -= n;
  }
}

void AppendHex(ULONG Window, ULONG Value, ULONG Digits) {
  static const CHAR kDigits[] = "0123456789ABCDEF";
  CHAR text[8];
  for (ULONG i = 0; i < Digits; ++i) text[i] = kDigits[(Value >> (4 * (Digits - 1 - i))) & 0xF];
  AppendText(Window, text, Digits);
}

void AppendDecimal(ULONG Window, ULONG Value) {
  CHAR text[12];
  if (Rtl::ltoa(Value, text, 10)) AppendText(Window, text, Length(text));
}

void Trim(ULONG Window, ULONG Lines) {
  if (!Window) return;
  ChannelLock g;
  if (TraceWindow* w = ResolveWindow(Window)) WindowTrim(w, Lines);
}

const DiagService ServiceTable = {
    DIAG_INTERFACE_VERSION, ServiceCreateWindow, ServiceDeleteWindow, ServiceTrim,
    ServiceWriteText,       ServiceWriteChar,    ServiceWriteHexByte, ServiceWriteHexWord,
    ServiceWriteHexDword,   ServiceWriteDecimal, ServiceNoOperation,  ServiceNoOperation,
    ServicePrintf,          ServiceWriteWideText, ServiceWriteWideChar,
};

}  // namespace diag
