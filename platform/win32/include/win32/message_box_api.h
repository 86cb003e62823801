// Message boxes and the scripted responder that answers every modal point. No one sits at the
// screen: a modal asks the responder first (an in-process queue a test fills, then the file
// "gui_answers" in the machine folder); every modal shown goes to a transcript with its answer.
//
// A line of "gui_answers": kind | match | answer [| after=MS], for instance
//   messagebox | caption=Format Disc | yes
//   dialog | id=101 | ok | after=500
// The kind is "messagebox", "dialog", "propertysheet", "popupmenu", "filedialog" or
// "fontdialog"; the match "id=N", "caption=PATTERN", "text=PATTERN" (patterns with * and ?,
// ignoring case) or "*"; the answer a button's name (ok, cancel, abort, retry, ignore, yes, no,
// close) or a number. Each line answers one modal, the first unused line that matches; "after"
// keeps the modal up that long on the one clock before the answer acts. A line "strict" makes
// an unanswered modal a failure: it is cancelled and reported, and the transcript says so.
// Without strict, an unanswered modal takes its default answer.
#pragma once
#include "win32/window_tree_api.h"

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFMASK 0x00000F00L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8

// The box is a top-level window of the dialog class while it is up (top-most with MB_TOPMOST
// or MB_SYSTEMMODAL), owned by hWnd, which is disabled meanwhile. Answers the button chosen.
WINBASEAPI int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// ---- The stand-in's own: the responder, for modal points and tests ----
struct GUI_MODAL {
  LPCSTR Kind;     // "messagebox", "dialog", ...
  int Id;          // a dialog's template id; 0 for none
  LPCSTR Caption;
  LPCSTR Text;
};

// What a modal point asks: TRUE with the answer (its text) and how long to stay up, or FALSE
// when no answer matches. Nothing is written to the transcript yet.
WINBASEAPI BOOL GuiResponderAsk(const GUI_MODAL* Modal, LPSTR Answer, DWORD AnswerSize, LPDWORD AfterMs);
// Writes the modal and the answer it took to the transcript. An unanswered modal is written
// with Answered FALSE: in strict mode it counts as a failure and is reported.
WINBASEAPI VOID GuiResponderRecord(const GUI_MODAL* Modal, LPCSTR Answer, BOOL Answered);
WINBASEAPI BOOL GuiResponderIsStrict(void);
// For tests: empties the queue and the in-process transcript and sets strict mode; answers
// queued come before the machine's file.
WINBASEAPI VOID GuiResponderReset(BOOL Strict);
WINBASEAPI BOOL GuiResponderQueueAnswer(LPCSTR Kind, LPCSTR Match, LPCSTR Answer, DWORD AfterMs);
// The transcript of this program so far, one modal a line: "kind|id|caption|text|answer";
// answers the length it needs (the buffer may be null).
WINBASEAPI DWORD GuiResponderTranscript(LPSTR Buffer, DWORD Size);
// Modals that went unanswered in strict mode since the last reset.
WINBASEAPI DWORD GuiResponderUnanswered(void);
