/*
 * Builds the shell handler object and connects its interfaces to the code that serves them.
 * Construction prepares the state shared with the menu, drop and property page code: the
 * application's window, the help path and a cleared pending drop. The shell then reaches the parts
 * through the interface map, and their reference counts all end in the one object.
 * XShellExtInit::Initialize must choose the drive before AddPages uses it.
 */
#include "handler.h"

#include <disc/main_window.h>

#include <string>

#include "pages/property_pages.h"
#include "shell_state.h"
#include "tovshell_app.h"

namespace tovshell {
namespace {

constexpr char kHelpFile[] = "Tovanel.chm";

// The help path when the application does not give one: the library's folder and the file.
void SetHelpPathBesideLibrary() {
  std::string path = CTovShellApp::GetExtensionFolder();
  if (path.empty() || path.back() != '\\') path += '\\';
  path += kHelpFile;
  // The cut leaves room for a closing zero within MAX_PATH characters.
  State().HelpPath = path.substr(0, MAX_PATH - 1);
}

}  // namespace

// Supplies the runtime class through which the class factory in exports.cpp creates handlers.
IMPLEMENT_DYNCREATE(handler, CCmdTarget)

BEGIN_INTERFACE_MAP(handler, CCmdTarget)
  INTERFACE_PART(handler, IID_ITovShellDispatch, Dispatch)
  INTERFACE_PART(handler, IID_IShellExtInit, ShellExtInit)
  INTERFACE_PART(handler, IID_IContextMenu, ContextMenu)
  INTERFACE_PART(handler, IID_IShellPropSheetExt, PropSheetExt)
  INTERFACE_PART(handler, IID_IShellCopyHookA, CopyHook)
END_INTERFACE_MAP()

handler::handler() {
  // Initialize refuses work while a drop is pending, so a new handler must start with this
  // cleared. DropFolder is left alone: it lets a later handler recognise the second stage of an
  // earlier capture.
  State().DropPending = false;
  State().AppWindow = disc::FindMainWindow();
  if (!State().AppWindow || disc::AskMainWindow(State().AppWindow, disc::WM_USER_GETHELPFILEPATH, 0, 0) == 0)
    SetHelpPathBesideLibrary();
  EnableAutomation();
  // Keeps the library loaded while a handler lives; the destructor's unlock must stay paired with
  // it.
  AfxOleLockApp();
}

handler::~handler() { AfxOleUnlockApp(); }

// The parts but the copy hook's answer IUnknown through the object's interface map.
#define FORWARD_UNKNOWN(Part)                                   \
  ULONG handler::X##Part::AddRef() {                            \
    METHOD_PROLOGUE(handler, Part)                              \
    return pThis->ExternalAddRef();                             \
  }                                                             \
  ULONG handler::X##Part::Release() {                           \
    METHOD_PROLOGUE(handler, Part)                              \
    return pThis->ExternalRelease();                            \
  }                                                             \
  HRESULT handler::X##Part::QueryInterface(REFIID iid, LPVOID* ppvObj) { \
    METHOD_PROLOGUE(handler, Part)                              \
    return pThis->ExternalQueryInterface(&iid, ppvObj);         \
  }
// The External calls go to the outer object when the handler is aggregated, and to its own count
// otherwise.
FORWARD_UNKNOWN(ShellExtInit)
FORWARD_UNKNOWN(ContextMenu)
FORWARD_UNKNOWN(PropSheetExt)
#undef FORWARD_UNKNOWN

ULONG handler::XCopyHook::AddRef() {
  METHOD_PROLOGUE(handler, CopyHook)
  return pThis->ExternalAddRef();
}
ULONG handler::XCopyHook::Release() {
  METHOD_PROLOGUE(handler, CopyHook)
  return pThis->ExternalRelease();
}
// The hook answers for itself: IUnknown and its own interface only.
HRESULT handler::XCopyHook::QueryInterface(REFIID iid, LPVOID* ppvObj) {
  if (!ppvObj) return E_POINTER;
  if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IShellCopyHookA)) {
    *ppvObj = nullptr;
    return E_NOINTERFACE;
  }
  *ppvObj = this;
  // The caller receives a counted reference and must release it.
  AddRef();
  return S_OK;
}

HRESULT handler::XPropSheetExt::AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) {
  AddDrivePages(State().CurrentDrive, pfnAddPage, lParam);
  return S_OK;
}

HRESULT handler::XPropSheetExt::ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) { return E_NOTIMPL; }

}  // namespace tovshell
