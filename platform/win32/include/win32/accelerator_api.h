// Accelerator tables, as programs load them from their resources and the input routing reads
// them.
#pragma once
#include "win32/resource_api.h"

typedef struct HACCEL__* HACCEL;

#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

struct ACCEL {
  BYTE fVirt;  // FVIRTKEY and the shift keys; without FVIRTKEY, key is a character
  WORD key;
  WORD cmd;
};

// One entry of an accelerator resource; the last one has kAcceleratorLastEntry in Flags.
struct AcceleratorResourceEntry {
  WORD Flags;
  WORD Key;
  WORD Command;
  WORD Padding;
};
static_assert(sizeof(AcceleratorResourceEntry) == 8);
constexpr WORD kAcceleratorLastEntry = 0x80;

// Null with ERROR_RESOURCE_NAME_NOT_FOUND (or the type's error) when the module has no such
// table, ERROR_BAD_FORMAT when the resource is not a table.
WINBASEAPI HACCEL LoadAcceleratorsA(HINSTANCE hInstance, LPCSTR lpTableName);
WINBASEAPI BOOL DestroyAcceleratorTable(HACCEL hAccel);
// With lpAccelDst null, the number of entries; else the entries copied (at most cAccelEntries).
WINBASEAPI int CopyAcceleratorTableA(HACCEL hAccelSrc, ACCEL* lpAccelDst, int cAccelEntries);
