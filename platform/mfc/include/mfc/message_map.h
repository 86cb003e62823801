// Message maps: each class's static table of the window messages and commands it handles, and
// the handler for each. A message not in a class's table is looked for in its base class's
// table, and so on up to the window's default procedure.
#pragma once
#include <windows.h>

#include <type_traits>

class CCmdTarget;
class CWnd;

// A handler as the map keeps it: a call of the class's member with the message's parameters as
// that member takes them (the member's signature is checked when the map is compiled).
typedef LRESULT (*AFX_PMSG)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_COMMAND for commands and control notifications
  UINT nCode;     // a command's notification code
  UINT nID;       // first and last command id
  UINT nLastID;
  AFX_PMSG pfn;   // null ends the table
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();  // null for the root class
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// The notification code of a plain command (menu, accelerator, button click).
#define CN_COMMAND 0
// A control's WM_NOTIFY handed back to the control's own object (its code in nCode).
#define WM_REFLECT_BASE 0xBC00
#define AFX_WM_REFLECTED_NOTIFY (WM_REFLECT_BASE + 0x004E)
struct NMHDR;

namespace afx {

template <typename Member>
struct MemberOf;
template <typename Class, typename Function>
struct MemberOf<Function Class::*> {
  using ClassType = Class;
  using FunctionType = Function;
};

// The object the member belongs to, and a check that the member has the handler's signature.
template <auto Member, typename Function>
typename MemberOf<decltype(Member)>::ClassType* Self(CCmdTarget* Target) {
  static_assert(std::is_same_v<typename MemberOf<decltype(Member)>::FunctionType, Function>,
                "the handler's signature is not the one its map entry calls");
  return static_cast<typename MemberOf<decltype(Member)>::ClassType*>(Target);
}

template <typename Function>
struct ResultOf;
template <typename Result, typename... Args>
struct ResultOf<Result(Args...)> {
  using Type = Result;
};

// Calls the member with the arguments; its answer as the message's result (0 for none).
template <auto Member, typename Function, typename... Args>
LRESULT Invoke(CCmdTarget* Target, Args... Arguments) {
  if constexpr (std::is_void_v<typename ResultOf<Function>::Type>) {
    (Self<Member, Function>(Target)->*Member)(Arguments...);
    return 0;
  } else {
    return static_cast<LRESULT>((Self<Member, Function>(Target)->*Member)(Arguments...));
  }
}

template <auto M>
LRESULT Call_v(CCmdTarget* T, WPARAM, LPARAM) {
  return Invoke<M, void()>(T);
}
template <auto M>
LRESULT Call_vId(CCmdTarget* T, WPARAM W, LPARAM) {
  return Invoke<M, void(UINT)>(T, static_cast<UINT>(W));
}
template <auto M>
LRESULT Call_lwl(CCmdTarget* T, WPARAM W, LPARAM L) {
  return Invoke<M, LRESULT(WPARAM, LPARAM)>(T, W, L);
}
// A notice's handler answers through its result pointer.
template <auto M>
LRESULT Call_Notify(CCmdTarget* T, WPARAM, LPARAM L) {
  LRESULT result = 0;
  Invoke<M, void(NMHDR*, LRESULT*)>(T, reinterpret_cast<NMHDR*>(L), &result);
  return result;
}

}  // namespace afx

#define DECLARE_MESSAGE_MAP()                          \
 protected:                                            \
  static const AFX_MSGMAP* GetThisMessageMap();        \
  const AFX_MSGMAP* GetMessageMap() const override;    \
                                                       \
 private:

// The table lives in a function of the class, so that handlers may be protected or private.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                           \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }      \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                      \
    typedef theClass ThisClass;                                                          \
    typedef baseClass TheBaseClass;                                                      \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                                         \
  {0, 0, 0, 0, nullptr}                                                                           \
  }                                                                                               \
  ;                                                                                               \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                             \
  }

#define AFX_CALL(call, memberFxn) &afx::call<&ThisClass::memberFxn>

#define ON_COMMAND(id, memberFxn) {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(id), AFX_CALL(Call_v, memberFxn)},
// The handler gets the command's id.
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(idLast), AFX_CALL(Call_vId, memberFxn)},
#define ON_CONTROL(wNotifyCode, id, memberFxn) \
  {WM_COMMAND, (UINT)(wNotifyCode), (UINT)(id), (UINT)(id), AFX_CALL(Call_v, memberFxn)},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
// A control's own notice (WM_NOTIFY with the code), reflected back from its parent.
#define ON_NOTIFY_REFLECT(wNotifyCode, memberFxn) \
  {AFX_WM_REFLECTED_NOTIFY, (UINT)(wNotifyCode), 0, 0, AFX_CALL(Call_Notify, memberFxn)},
#define ON_MESSAGE(message, memberFxn) {(UINT)(message), 0, 0, 0, AFX_CALL(Call_lwl, memberFxn)},

// The window messages by their handlers' usual names (the calls are in window.h).
#define ON_WM_CREATE() {WM_CREATE, 0, 0, 0, AFX_CALL(Call_Create, OnCreate)},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, AFX_CALL(Call_v, OnDestroy)},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, AFX_CALL(Call_v, OnClose)},
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, AFX_CALL(Call_Timer, OnTimer)},
#define ON_WM_SHOWWINDOW() {WM_SHOWWINDOW, 0, 0, 0, AFX_CALL(Call_ShowWindow, OnShowWindow)},
#define ON_WM_COPYDATA() {WM_COPYDATA, 0, 0, 0, AFX_CALL(Call_CopyData, OnCopyData)},
#define ON_WM_DEVICECHANGE() {WM_DEVICECHANGE, 0, 0, 0, AFX_CALL(Call_DeviceChange, OnDeviceChange)},
#define ON_WM_POWERBROADCAST() {WM_POWERBROADCAST, 0, 0, 0, AFX_CALL(Call_PowerBroadcast, OnPowerBroadcast)},
#define ON_WM_QUERYENDSESSION() {WM_QUERYENDSESSION, 0, 0, 0, AFX_CALL(Call_QueryEndSession, OnQueryEndSession)},
#define ON_WM_ENDSESSION() {WM_ENDSESSION, 0, 0, 0, AFX_CALL(Call_EndSession, OnEndSession)},
#define ON_WM_WTSSESSION_CHANGE() {WM_WTSSESSION_CHANGE, 0, 0, 0, AFX_CALL(Call_SessionChange, OnSessionChange)},
#define ON_WM_ACTIVATE() {WM_ACTIVATE, 0, 0, 0, AFX_CALL(Call_Activate, OnActivate)},

// The entry of a map chain for the message (for WM_COMMAND: its code and id); null when none.
const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* pMap, UINT nMessage, UINT nCode, UINT nID);
