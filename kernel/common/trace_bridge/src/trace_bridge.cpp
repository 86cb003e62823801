// The trace bridge to the diagnostics channel and the client of the volume-text provider.
#include <trace_bridge.h>

#include <diag_service.h>
#include <runtime/notify.h>

#include <cstdarg>

namespace {

// The bindings of the driver that links this copy. Guarded by the caller's system lock; the
// stores are idempotent.
UCHAR Bound = 0;
const DiagService* Diag = nullptr;
VOLUME_TEXT_ROUTINE VolumeText = nullptr;

// What one conversion of a format takes from the argument list.
enum class ArgumentKind { Word, Wide, Pointer };

// The kinds of the format's conversions (a "*" width takes a word), at most the bridge's limit;
// returns how many there are.
ULONG FormatArguments(const CHAR* Format, ArgumentKind* Kinds) {
  ULONG count = 0;
  for (const CHAR* p = Format; *p && count < TRACE_PRINTF_MAX_ARGUMENTS; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    bool wide = false;
    for (; *p && !((*p >= 'a' && *p <= 'z' && *p != 'l' && *p != 'h') ||
                   (*p >= 'A' && *p <= 'Z' && *p != 'I' && *p != 'L'));
         ++p) {
      if (*p == '*' && count < TRACE_PRINTF_MAX_ARGUMENTS) Kinds[count++] = ArgumentKind::Word;
      if (p[0] == 'l' && p[1] == 'l') wide = true;
      if (p[0] == '6' && p[1] == '4') wide = true;  // "I64"
      if (*p == 'L') wide = true;
    }
    if (!*p || count == TRACE_PRINTF_MAX_ARGUMENTS) break;
    bool pointer = *p == 's' || *p == 'S' || *p == 'p' || *p == 'n';
    Kinds[count++] = pointer ? ArgumentKind::Pointer : wide ? ArgumentKind::Wide : ArgumentKind::Word;
  }
  return count;
}

// A 64-bit value takes two slots where slots are 32 bits wide.
constexpr ULONG WideSlots = sizeof(ULONGLONG) / sizeof(ULONG_PTR);

}  // namespace

ULONG TraceCreateWindow(const CHAR* Name) {
  if (!Bound) {
    Diag = reinterpret_cast<const DiagService*>(GetSystemProperty(DIAG_SERVICE_PROPERTY));
    if (!Diag) return 0;
    Bound = 1;
  }
  return Diag->DiagCreateWindow(Name);
}

VOID TraceDeleteWindow(ULONG Window) {
  if (Bound) Diag->DiagDeleteWindow(Window);
}
VOID TraceTrim(ULONG Window, ULONG Lines) {
  if (Bound) Diag->DiagTrim(Window, Lines);
}
VOID TraceWriteText(ULONG Window, const CHAR* Text) {
  if (Bound) Diag->DiagWriteText(Window, Text);
}
VOID TraceWriteChar(ULONG Window, ULONG Character) {
  if (Bound) Diag->DiagWriteChar(Window, Character);
}
VOID TraceWriteHexByte(ULONG Window, ULONG Value) {
  if (Bound) Diag->DiagWriteHexByte(Window, Value);
}
VOID TraceWriteHexWord(ULONG Window, ULONG Value) {
  if (Bound) Diag->DiagWriteHexWord(Window, Value);
}
VOID TraceWriteHexDword(ULONG Window, ULONG Value) {
  if (Bound) Diag->DiagWriteHexDword(Window, Value);
}
VOID TraceWriteDecimal(ULONG Window, ULONG Value) {
  if (Bound) Diag->DiagWriteDecimal(Window, Value);
}
VOID TraceWriteWideText(ULONG Window, const WCHAR* Text) {
  if (Bound) Diag->DiagWriteWideText(Window, Text);
}
VOID TraceWriteWideChar(ULONG Window, ULONG Character) {
  if (Bound) Diag->DiagWriteWideChar(Window, Character);
}

// Only the arguments the format uses are read from the caller, each by its own type, so that no
// read runs past the caller's arguments; they are passed on in argument slots, the rest zero.
VOID TracePrintF(ULONG Window, const CHAR* Format, ...) {
  if (!Bound || !Format) return;
  ArgumentKind kinds[TRACE_PRINTF_MAX_ARGUMENTS];
  ULONG count = FormatArguments(Format, kinds);
  ULONG_PTR a[TRACE_PRINTF_MAX_ARGUMENTS] = {};
  ULONG slot = 0;
  va_list list;
  va_start(list, Format);
  for (ULONG i = 0; i < count; ++i) {
    if (kinds[i] == ArgumentKind::Pointer) {
      a[slot++] = reinterpret_cast<ULONG_PTR>(va_arg(list, PVOID));
    } else if (kinds[i] == ArgumentKind::Word) {
      a[slot++] = va_arg(list, ULONG);
    } else {
      if (slot + WideSlots > TRACE_PRINTF_MAX_ARGUMENTS) break;
      ULONGLONG v = va_arg(list, ULONGLONG);
      if constexpr (WideSlots == 1) {
        a[slot++] = static_cast<ULONG_PTR>(v);
      } else {
        a[slot++] = static_cast<ULONG_PTR>(v & 0xFFFFFFFF);
        a[slot++] = static_cast<ULONG_PTR>(v >> 32);
      }
    }
    if (slot == TRACE_PRINTF_MAX_ARGUMENTS) break;
  }
  va_end(list);
  Diag->DiagPrintf(Window, Format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
               a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20],
               a[21], a[22], a[23], a[24], a[25], a[26], a[27], a[28], a[29], a[30], a[31],
               a[32], a[33], a[34], a[35], a[36], a[37], a[38], a[39], a[40], a[41], a[42],
               a[43], a[44], a[45], a[46], a[47], a[48], a[49], a[50], a[51], a[52], a[53],
               a[54], a[55], a[56], a[57], a[58], a[59], a[60], a[61], a[62], a[63]);
}

VOID TraceLine(ULONG Window, const CHAR* Text) {
  if (!Bound || !Window || !Text) return;
  Diag->DiagWriteText(Window, Text);
  Diag->DiagWriteChar(Window, '\n');
}

ULONG LoadVolumeNameText(ULONG, ULONG TextId, WCHAR* Buffer, ULONG Size) {
  if (!VolumeText) {
    auto* provider =
        reinterpret_cast<const VolumeTextProvider*>(GetSystemProperty(VOLUME_TEXT_PROPERTY));
    if (!provider || !provider->LoadText) return 0;
    VolumeText = provider->LoadText;
  }
  if (!Buffer || Size == 0) return 0;
  return VolumeText(TextId, Buffer, Size);
}

BOOLEAN LoadVolumeNameText(ULONG TextId, WCHAR* Buffer, ULONG Size) {
  return LoadVolumeNameText(0, TextId, Buffer, Size) != 0;
}

VOID TraceBridgeUnbind() {
  Bound = 0;
  Diag = nullptr;
  VolumeText = nullptr;
}
