// Windows of other programs of the machine: this program's top-level windows are told to the
// host, so that others find them and send them WM_COPYDATA and integer messages, and the host
// its broadcasts; a thread of this program takes what they send and hands it to the window's
// own thread.
#pragma once
#include <string>

#include "win32/window_api.h"

namespace win32 {

// The first window told also starts the thread that takes what other programs send. Nothing
// is told when no host can be reached: the window is then this program's alone.
void AnnounceWindow(HWND Window, DWORD Thread, const std::string& Class, const std::string& Title);
void WithdrawWindow(HWND Window);
// The front top-level window of the desktop of that class and title (either null for any), of
// whichever program; null for none, or when no host answered.
HWND FindDesktopWindow(LPCSTR Class, LPCSTR Title);
// Sends WM_COPYDATA's block to another program's window; false with the error set when it was
// not delivered (ERROR_TIMEOUT once LimitMs, INFINITE for none, has passed).
bool SendCopyDataToOtherProgram(HWND Window, WPARAM WParam, LPARAM LParam, uint32_t LimitMs, LRESULT* Result);
// Sends (or posts) a message that carries integers to another program's window; false with
// the error set when it was not delivered. *Result is the receiver's answer to a send.
bool MessageToOtherProgram(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam, bool Post, uint32_t LimitMs,
                           LRESULT* Result);
// Gives the host this program's answer to a message another program sent.
void AnswerOtherProgram(uint32_t Token, LRESULT Result);
// The thread and process that made another program's window; false when none did.
bool OtherProgramsWindowOwner(HWND Window, DWORD* Thread, DWORD* Process);
// Sends (Post: posts) the message to the top-level windows of the machine's other programs;
// *Denied when one answered BROADCAST_QUERY_DENY to a query. False when it could not be sent.
bool BroadcastToOtherPrograms(UINT Message, WPARAM WParam, LPARAM LParam, bool Query, bool Post, bool* Denied);
// Whether the window registered for session-change notices.
bool WantsSessionNotices(HWND Window);

}  // namespace win32
