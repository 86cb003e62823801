// The trace bridge: forwarders to the diagnostics channel's service table, bound through the
// system property "ZEVDiag" at the first window the driver creates. Every driver that writes
// trace text links its own copy of this library (trace_bridge), so each has its own binding and
// none of these names is exported from a driver. Without the channel, or before the first
// window, every call does nothing (and the two that answer answer 0). Callers hold the system
// lock.
//
// The same library holds the client of the outside provider of volume-label texts.
#pragma once
#include <nt/types.h>
#include <shared/layout.h>

#include <cstddef>

extern "C" {
ULONG TraceCreateWindow(const CHAR* Name);
VOID TraceDeleteWindow(ULONG Window);
VOID TraceTrim(ULONG Window, ULONG Lines);
VOID TraceWriteText(ULONG Window, const CHAR* Text);
VOID TraceWriteChar(ULONG Window, ULONG Character);
VOID TraceWriteHexByte(ULONG Window, ULONG Value);
VOID TraceWriteHexWord(ULONG Window, ULONG Value);
VOID TraceWriteHexDword(ULONG Window, ULONG Value);
VOID TraceWriteDecimal(ULONG Window, ULONG Value);
// Up to TRACE_PRINTF_MAX_ARGUMENTS further argument slots (a 64-bit value takes two slots on a
// 32-bit build).
VOID TracePrintF(ULONG Window, const CHAR* Format, ...);
VOID TraceWriteWideText(ULONG Window, const WCHAR* Text);
VOID TraceWriteWideChar(ULONG Window, ULONG Character);

// The provider's answer for the text, 0 without a provider. Module is not used (callers pass 0).
ULONG LoadVolumeNameText(ULONG Module, ULONG TextId, WCHAR* Buffer, ULONG Size);
}
constexpr ULONG TRACE_PRINTF_MAX_ARGUMENTS = 64;

// Texts from a program or a disc are cut to this many characters in a trace line, so that a
// line with its other fields stays within the channel's line length.
constexpr ULONG TRACE_MAX_TEXT = 100;
// A text unit as it may stand in a trace line: printable ASCII other than the quote stands;
// anything else (a line feed from a name on a disc above all) becomes '_'.
inline CHAR TraceSafeChar(ULONG Unit) {
  return Unit >= 0x20 && Unit < 0x7F && Unit != '"' ? CHAR(Unit) : '_';
}

// A whole line: the text and a line end; nothing for window 0.
VOID TraceLine(ULONG Window, const CHAR* Text);
// Whether the provider supplied the text.
BOOLEAN LoadVolumeNameText(ULONG TextId, WCHAR* Buffer, ULONG Size);

// Drops the driver's bindings, so that a driver started again binds afresh (its teardown).
VOID TraceBridgeUnbind();

// The name of the property through which an outside provider supplies the placeholder texts of
// volume labels, and the provider's record as far as the bridge uses it.
#define VOLUME_TEXT_PROPERTY "KDRES 50"
typedef ULONG (*VOLUME_TEXT_ROUTINE)(ULONG TextId, WCHAR* Buffer, ULONG Size);
struct VolumeTextProvider {
  ULONG Reserved;
  VOLUME_TEXT_ROUTINE LoadText;  // fills Buffer (Size characters); nonzero on success
};
LAYOUT_32(offsetof(VolumeTextProvider, LoadText) == 4);
