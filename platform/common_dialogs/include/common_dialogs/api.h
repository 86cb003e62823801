// How the common dialogs' calls are exported, and the error the last one left.
#pragma once
#include <window_ui.h>

#if defined(COMMON_DIALOGS_BUILD)
#define WINCOMMDLGAPI extern "C" __attribute__((visibility("default")))
#else
#define WINCOMMDLGAPI extern "C"
#endif

#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define CDERR_FINDRESFAILURE 0x0006
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003
#define CFERR_NOFONTS 0x2001

// Why the calling thread's last common dialog answered FALSE; 0 when the user cancelled it.
WINCOMMDLGAPI DWORD CommDlgExtendedError(void);
