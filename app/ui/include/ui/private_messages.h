// The main window's private messages that no disc service sends (those are in the disc headers):
// the requests of other programs, of the notification-area icon and of the window itself.
#pragma once
#include <disc/api_session.h>
#include <disc/app_messages.h>
#include <disc/jobs/job_messages.h>
#include <disc/main_window.h>
#include <windows.h>

// System messages the main window handles that the window core does not name.
#ifndef WM_WINDOWPOSCHANGING
#define WM_WINDOWPOSCHANGING 0x0046
#endif
#ifndef WM_SETICON
#define WM_SETICON 0x0080
#define ICON_SMALL 0
#define ICON_BIG 1
#endif
#ifndef WM_QUERYDRAGICON
#define WM_QUERYDRAGICON 0x0037
#endif
#ifndef WM_SYSCOLORCHANGE
#define WM_SYSCOLORCHANGE 0x0015
#endif
#ifndef WM_DISPLAYCHANGE
#define WM_DISPLAYCHANGE 0x007E
#endif
#ifndef WM_DROPFILES
#define WM_DROPFILES 0x0233
#endif

constexpr UINT WM_USER_ICON = 0x8001;               // wParam icon id, lParam the mouse message
constexpr UINT WM_USER_DISC_EJECT = 0x8003;         // lParam drive
constexpr UINT WM_USER_SHELLDROP = 0x8006;          // named in the message log only
constexpr UINT WM_USER_VT_STARTED = 0x800A;         // named only
constexpr UINT WM_USER_REFRESH_REG = 0x800D;        // reload the settings
constexpr UINT WM_USER_QUIT = 0x0411;               // end the window
constexpr UINT WM_USER_CANCEL = 0x8013;             // named only
constexpr UINT WM_USER_MAKEWRITABLE = 0x8014;       // lParam drive
constexpr UINT WM_USER_UNHIDE = 0x8016;             // bring the window to the front
constexpr UINT WM_USER_CANSHELLFORMAT = 0x8019;     // wParam drive
constexpr UINT WM_USER_FILE_OVERWRITE = 0x8022;     // lParam an overwrite question's record
constexpr UINT WM_USER_SHELL_DROP = 0x8024;         // wParam a drop handle
constexpr UINT WM_USER_ONTOP = 0x8025;              // toggle staying on top
constexpr UINT WM_PYRELLE_IMAPICHECK = 0x8026;      // named only
constexpr UINT WM_USER_MOVEFORVISTA = 0x803C;       // move out of the sidebar
// A drop's or span's thread has the window run the format flow for it: lParam a FormatForJob.
constexpr UINT WM_USER_BEGIN_FORMAT_FOR_JOB = 0x8040;

namespace ui {

// Messages whose parameters carry an address of the sender's: only this process may send them,
// and only by SendMessage (a posted one may outlive what it points to).
bool CarriesAddress(UINT Message);

}  // namespace ui
