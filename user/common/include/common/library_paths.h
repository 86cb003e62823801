// Libraries and files taken by full path only, so that nothing planted in the current folder
// (or named by a relative path) is ever loaded in their place.
#pragma once
#include <windows.h>

// "X:\..." or "\\server\...": a path that names one file wherever the program runs.
BOOL IsFullPath(LPCSTR Path);
// Name from the program's own folder, else from the system folder; null when in neither.
HMODULE LoadLibraryFromKnownFolders(LPCSTR Name);
