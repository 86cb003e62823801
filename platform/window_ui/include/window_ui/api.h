// How the drawn window layer's calls are exported.
#pragma once
#include <windows.h>
#include <wingdi.h>

#if defined(WINDOW_UI_BUILD)
#define WINUSERAPI extern "C" __attribute__((visibility("default")))
#else
#define WINUSERAPI extern "C"
#endif
