// The shell's progress dialog. Until windows draw it keeps its title, lines and progress and
// records what it shows in the shell's record ("Shell.log").
#pragma once
#include <com/unknown.h>
#include <windows.h>

// {F8383852-FCD3-11D1-A6B9-006097DF5BD4}
inline constexpr CLSID CLSID_ProgressDialog = {0xF8383852, 0xFCD3, 0x11D1, {0xA6, 0xB9, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};
// {EBBC7C04-315E-11D2-B62F-006097DF5BD4}
inline constexpr IID IID_IProgressDialog = {0xEBBC7C04, 0x315E, 0x11D2, {0xB6, 0x2F, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};

// The flags after this one are separate bits and combine with OR: PROGDLG_AUTOTIME |
// PROGDLG_NOMINIMIZE is 0x0000000A. PROGDLG_NORMAL is zero, the absence of the others, so testing
// for it with & can't work.
#define PROGDLG_NORMAL 0x00000000
#define PROGDLG_MODAL 0x00000001
#define PROGDLG_AUTOTIME 0x00000002
#define PROGDLG_NOTIME 0x00000004
#define PROGDLG_NOMINIMIZE 0x00000008
#define PROGDLG_NOPROGRESSBAR 0x00000010

// The order of the methods is the order of their vtable slots, which callers are compiled against;
// moving or inserting one would send existing calls to the wrong method.
struct IProgressDialog : IUnknown {
  virtual HRESULT StartProgressDialog(HWND hwndParent, IUnknown* punkEnableModless, DWORD dwFlags,
                                      LPCVOID pvResevered) = 0;
  virtual HRESULT StopProgressDialog() = 0;
  virtual HRESULT SetTitle(LPCWSTR pwzTitle) = 0;
  virtual HRESULT SetAnimation(HINSTANCE hInstAnimation, UINT idAnimation) = 0;
  // Answers a BOOL, not an HRESULT: SUCCEEDED would be true for TRUE and FALSE alike.
  virtual BOOL HasUserCancelled() = 0;
  virtual HRESULT SetProgress(DWORD dwCompleted, DWORD dwTotal) = 0;
  // For counts past the DWORD limit of 4,294,967,295, such as the bytes of a 5 GB copy.
  virtual HRESULT SetProgress64(ULONGLONG ullCompleted, ULONGLONG ullTotal) = 0;
  virtual HRESULT SetLine(DWORD dwLineNum, LPCWSTR pwzString, BOOL fCompactPath, LPCVOID pvResevered) = 0;
  virtual HRESULT SetCancelMsg(LPCWSTR pwzCancelMsg, LPCVOID pvResevered) = 0;
  virtual HRESULT Timer(DWORD dwTimerAction, LPCVOID pvResevered) = 0;
};
