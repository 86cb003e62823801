// The application's private window messages that its disc services send or post to the main
// window and the progress windows.
#pragma once
#include <windows.h>

// Progress of a long disc job: lParam the percent shown.
constexpr UINT WM_USER_DISC_FORMAT = 0x8002;
// A storage job has ended its work on the drive: lParam the drive index.
constexpr UINT WM_USER_COMPLETEPROGRESS = 0x801A;

// The directory mover's reports, wParam = the job.
constexpr UINT WM_MOVEDIR_MOVEFILE = 0x8027;   // lParam: the moved file's size (low 32 bits)
constexpr UINT WM_MOVEDIR_ERROR = 0x8028;      // the move ended with an error above 1000
constexpr UINT WM_MOVEDIR_REMOVEDIR = 0x8029;  // lParam: source folders removed so far
constexpr UINT WM_MOVEDIR_DONE = 0x802A;       // the thread has ended (also after an error)
