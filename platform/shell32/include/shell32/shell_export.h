// How the shell stand-in's calls are declared.
#pragma once
#include <com/guid.h>
#if defined(SHELL32_BUILD)
#define SHELLAPI extern "C" __attribute__((visibility("default")))
#else
#define SHELLAPI extern "C"
#endif

// The answers of a message box and of a copy hook.
#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7
#endif
