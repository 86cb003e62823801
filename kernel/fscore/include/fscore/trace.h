// The trace bridge: forwarders to the diagnostics channel's service table, bound through the
// system property "ZEVDiag" at the first window a driver creates. Without the channel, or
// before the first window, every call does nothing (and the two that answer answer 0). Callers
// hold the system lock.
#pragma once
#include <fscore/core.h>

FSCORE_API ULONG TraceCreateWindow(const CHAR* Name);
FSCORE_API VOID TraceDeleteWindow(ULONG Window);
FSCORE_API VOID TraceTrim(ULONG Window, ULONG Lines);
FSCORE_API VOID TraceWriteText(ULONG Window, const CHAR* Text);
FSCORE_API VOID TraceWriteChar(ULONG Window, ULONG Character);
FSCORE_API VOID TraceWriteHexByte(ULONG Window, ULONG Value);
FSCORE_API VOID TraceWriteHexWord(ULONG Window, ULONG Value);
FSCORE_API VOID TraceWriteHexDword(ULONG Window, ULONG Value);
FSCORE_API VOID TraceWriteDecimal(ULONG Window, ULONG Value);
// Up to TRACE_PRINTF_MAX_ARGUMENTS further argument slots (a 64-bit value takes two slots on a
// 32-bit build).
FSCORE_API VOID TracePrintF(ULONG Window, const CHAR* Format, ...);
FSCORE_API VOID TraceWriteWideText(ULONG Window, const WCHAR* Text);
FSCORE_API VOID TraceWriteWideChar(ULONG Window, ULONG Character);
constexpr ULONG TRACE_PRINTF_MAX_ARGUMENTS = 64;

// The name of the property through which an outside provider supplies the placeholder texts of
// volume labels, and the provider's record as far as the core uses it.
#define VOLUME_TEXT_PROPERTY "KDRES 50"
typedef ULONG (*VOLUME_TEXT_ROUTINE)(ULONG TextId, WCHAR* Buffer, ULONG Size);
struct VolumeTextProvider {
  ULONG Reserved;
  VOLUME_TEXT_ROUTINE LoadText;  // fills Buffer (Size characters); nonzero on success
};
LAYOUT_32(offsetof(VolumeTextProvider, LoadText) == 4);

// The provider's answer for the text, 0 without a provider. Module is not used (callers pass 0).
FSCORE_API ULONG LoadVolumeNameText(ULONG Module, ULONG TextId, WCHAR* Buffer, ULONG Size);
