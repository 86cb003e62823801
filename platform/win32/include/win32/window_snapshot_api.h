// A program's window taken as tests see it from another program: the window tree and the
// picture, written by the program itself into the folder that ZEV_WINDOW_SNAPSHOTS names (a
// folder of the computer the machine runs on). Another program sends the window
// WM_WINDOW_SNAPSHOT with wParam a number N; the window's own thread writes N.txt (the tree) and
// N.png there and answers 1, or 0 when it could not. Without the variable the message is the
// window's own, as any other.
#pragma once
#include "win32/window_tree_api.h"

constexpr UINT WM_WINDOW_SNAPSHOT = 0xBFF0;
constexpr char kWindowSnapshotsVariable[] = "ZEV_WINDOW_SNAPSHOTS";

// Writes the window's tree and picture as Number.txt and Number.png into Folder; TRUE when both
// were written.
typedef BOOL (*WIN32_WINDOW_SNAPSHOT_WRITER)(HWND Window, LPCSTR Folder, UINT_PTR Number);

// The drawn half of the window layer puts its writer in when loaded; headless windows have none.
WINBASEAPI VOID Win32SetWindowSnapshotWriter(WIN32_WINDOW_SNAPSHOT_WRITER Writer);
