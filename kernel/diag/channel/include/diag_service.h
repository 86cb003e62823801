// The diagnostics channel's table of trace services, as drivers bind it through the system
// property "ZEVDiag". Every entry is safe to call from any thread at passive level.
#pragma once
#include <nt/types.h>

#include <cstddef>

// Version of the table (first word).
constexpr ULONG DIAG_INTERFACE_VERSION = 50;
// Name of the system property that holds the table's address.
#define DIAG_SERVICE_PROPERTY "ZEVDiag"

// Window handles are opaque. 0 names nothing (writes to it are ignored); DIAG_OWN_WINDOW always
// names the channel's own window. Any other value is checked against the channel's handle table,
// so a stale or made-up handle is ignored rather than followed.
typedef ULONG DIAG_WINDOW;
constexpr DIAG_WINDOW DIAG_OWN_WINDOW = 0xFFFFFFFFu;

typedef DIAG_WINDOW (*DIAG_CREATE_WINDOW)(const CHAR* Name);
typedef VOID (*DIAG_DELETE_WINDOW)(DIAG_WINDOW Window);
typedef VOID (*DIAG_TRIM)(DIAG_WINDOW Window, ULONG Lines);
typedef VOID (*DIAG_WRITE_TEXT)(DIAG_WINDOW Window, const CHAR* Text);
typedef VOID (*DIAG_WRITE_VALUE)(DIAG_WINDOW Window, ULONG Value);
typedef VOID (*DIAG_NO_OPERATION)(ULONG, ULONG, ULONG);
typedef VOID (*DIAG_PRINTF)(DIAG_WINDOW Window, const CHAR* Format, ...);
typedef VOID (*DIAG_WRITE_WIDE_TEXT)(DIAG_WINDOW Window, const WCHAR* Text);

struct DiagService {
  ULONG Version;  // DIAG_INTERFACE_VERSION
  // Null or empty name: the own window. Names compare without regard to case on their first 49
  // characters; an existing window gains a reference. 0 when memory or window slots are short.
  DIAG_CREATE_WINDOW DiagCreateWindow;
  // Drops one reference; the window goes once no reference and no reader is left.
  DIAG_DELETE_WINDOW DiagDeleteWindow;
  // Keeps only the newest Lines lines and the open line; nothing when fewer are held.
  DIAG_TRIM DiagTrim;
  DIAG_WRITE_TEXT DiagWriteText;
  DIAG_WRITE_VALUE DiagWriteChar;      // low byte
  DIAG_WRITE_VALUE DiagWriteHexByte;   // 2 upper-case digits
  DIAG_WRITE_VALUE DiagWriteHexWord;   // 4
  DIAG_WRITE_VALUE DiagWriteHexDword;  // 8
  DIAG_WRITE_VALUE DiagWriteDecimal;   // unsigned
  DIAG_NO_OPERATION Reserved40;
  DIAG_NO_OPERATION Reserved44;
  // At most 255 bytes of formatted text per call; longer output is cut.
  DIAG_PRINTF DiagPrintf;
  // UTF-16 units above 0x7F are written as "_".
  DIAG_WRITE_WIDE_TEXT DiagWriteWideText;
  DIAG_WRITE_VALUE DiagWriteWideChar;  // low 16 bits
};
LAYOUT_32(sizeof(DiagService) == 60);
LAYOUT_32(offsetof(DiagService, DiagCreateWindow) == 4);
LAYOUT_32(offsetof(DiagService, DiagWriteDecimal) == 36);
LAYOUT_32(offsetof(DiagService, DiagPrintf) == 48);
LAYOUT_32(offsetof(DiagService, DiagWriteWideChar) == 56);
