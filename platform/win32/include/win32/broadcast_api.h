// What the system tells every program's top-level windows: volumes that arrive and go (the
// query before a disc is taken, which a window may deny), power, the end of the session and
// session changes; and the broadcasts programs make themselves.
#pragma once
#include "win32/window_api.h"

#define WM_QUERYENDSESSION 0x0011
#define WM_ENDSESSION 0x0016
#define WM_POWERBROADCAST 0x0218
#define WM_DEVICECHANGE 0x0219
#define WM_WTSSESSION_CHANGE 0x02B1

#define ENDSESSION_LOGOFF 0x80000000

#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEQUERYREMOVE 0x8001
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002
#define DBT_DEVICEREMOVEPENDING 0x8003
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVTYP_VOLUME 0x00000002
#define DBTF_MEDIA 0x0001
#define DBTF_NET 0x0002

#define PBT_APMQUERYSUSPEND 0x0000
#define PBT_APMQUERYSUSPENDFAILED 0x0002
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMPOWERSTATUSCHANGE 0x000A
#define PBT_APMRESUMEAUTOMATIC 0x0012

#define WTS_SESSION_LOGON 0x5
#define WTS_SESSION_LOGOFF 0x6
#define WTS_SESSION_LOCK 0x7
#define WTS_SESSION_UNLOCK 0x8
#define NOTIFY_FOR_THIS_SESSION 0
#define NOTIFY_FOR_ALL_SESSIONS 1

// A window denies a query (a volume's removal, a suspend) by answering this.
#define BROADCAST_QUERY_DENY 0x424D5144

#define BSF_QUERY 0x00000001
#define BSF_IGNORECURRENTTASK 0x00000002
#define BSF_POSTMESSAGE 0x00000010
#define BSM_ALLCOMPONENTS 0x00000000
#define BSM_APPLICATIONS 0x00000008
#define BSM_ALLDESKTOPS 0x00000010

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
typedef DEV_BROADCAST_HDR* PDEV_BROADCAST_HDR;

struct DEV_BROADCAST_VOLUME {
  DWORD dbcv_size;
  DWORD dbcv_devicetype;
  DWORD dbcv_reserved;
  DWORD dbcv_unitmask;  // bit 0 for A:
  WORD dbcv_flags;      // DBTF_MEDIA: the disc changed, not the drive
};
typedef DEV_BROADCAST_VOLUME* PDEV_BROADCAST_VOLUME;

// Sends the message to the top-level windows of this program and then of the machine's other
// programs (posts it with BSF_POSTMESSAGE); of another program's windows only messages that
// carry integers. With BSF_QUERY a window that answers BROADCAST_QUERY_DENY stops it: 0 then.
// Answers a positive number when it went to all, -1 when it could not be sent.
WINBASEAPI long BroadcastSystemMessageA(DWORD dwFlags, LPDWORD lpInfo, UINT Msg, WPARAM wParam, LPARAM lParam);

// The session-change stand-in: a window registered gets WM_WTSSESSION_CHANGE.
WINBASEAPI BOOL WTSRegisterSessionNotification(HWND hWnd, DWORD dwFlags);
WINBASEAPI BOOL WTSUnRegisterSessionNotification(HWND hWnd);
