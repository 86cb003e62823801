#include "handler.h"

#include <disc/ccilib.h>
#include <disc/main_window.h>
#include <shell32/drop_files.h>

#include <string>
#include <vector>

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
  State().HelpPath = path.substr(0, MAX_PATH - 1);
}

// The names a data object holds as a drop list; false when it holds none.
bool DroppedNames(IDataObject* Items, std::vector<std::string>* Names) {
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  if (FAILED(Items->GetData(&format, &medium))) return false;
  const auto drop = static_cast<HDROP>(medium.hGlobal);
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    char name[MAX_PATH] = "";
    DragQueryFileA(drop, i, name, sizeof name);
    Names->push_back(name);
  }
  ReleaseStgMedium(&medium);
  return true;
}

}  // namespace

IMPLEMENT_DYNCREATE(handler, CCmdTarget)

BEGIN_INTERFACE_MAP(handler, CCmdTarget)
  INTERFACE_PART(handler, IID_ITovShellDispatch, Dispatch)
  INTERFACE_PART(handler, IID_IShellExtInit, ShellExtInit)
  INTERFACE_PART(handler, IID_IContextMenu, ContextMenu)
  INTERFACE_PART(handler, IID_IShellPropSheetExt, PropSheetExt)
  INTERFACE_PART(handler, IID_IShellCopyHookA, CopyHook)
END_INTERFACE_MAP()

handler::handler() {
  State().DropPending = false;
  State().AppWindow = disc::FindMainWindow();
  if (!State().AppWindow || disc::AskMainWindow(State().AppWindow, disc::WM_USER_GETHELPFILEPATH, 0, 0) == 0)
    SetHelpPathBesideLibrary();
  EnableAutomation();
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
  AddRef();
  return S_OK;
}

// A context menu or property sheet of one drive chooses that drive; a drive the system does
// not serve is declined. Drops onto a drive are left to the shell.
HRESULT handler::XShellExtInit::Initialize(LPCITEMIDLIST pidlFolder, IDataObject* pdtobj, HKEY) {
  std::vector<std::string> names;
  if (!pdtobj || State().DropPending || !DroppedNames(pdtobj, &names)) return E_FAIL;
  if (pidlFolder) return E_FAIL;
  if (names.size() != 1) return S_OK;
  const char letter = static_cast<char>(names[0].empty() ? 0 : names[0][0] & ~0x20);
  if (letter < 'A' || letter > 'Z') return E_FAIL;
  if (!EnsureApiSession()) return E_FAIL;
  State().CurrentDrive = letter - 'A';
  // With the identity the drive's status is read, which only a drive of the system has.
  CciDriveIdentity identity = {};
  CciDriveDetails details = {};
  if (CCI_GetDriveDetails(State().CurrentDrive, &identity, &details) != kCciSuccess) return E_FAIL;
  return S_OK;
}

HRESULT handler::XPropSheetExt::AddPages(LPFNADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) {
  AddDrivePages(State().CurrentDrive, pfnAddPage, lParam);
  return S_OK;
}

HRESULT handler::XPropSheetExt::ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) { return E_NOTIMPL; }

// No drop is captured yet, so every copy and move goes on.
UINT handler::XCopyHook::CopyCallback(HWND, UINT, UINT, LPCSTR, DWORD, LPCSTR, DWORD) { return IDYES; }

}  // namespace tovshell
