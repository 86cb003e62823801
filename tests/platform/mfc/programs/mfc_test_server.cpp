// A library built on the class framework as the shell extension is: an application object whose
// InitInstance registers the factories, and one COM class (a command target) whose interface
// map holds the dispatch part, a forwarding part and a copy-hook part that answers QueryInterface
// itself. Its InitInstance refuses when the environment has MFC_TEST_REFUSE; ExitInstance sets
// MFC_TEST_EXITED.
#include <com/server_module.h>
#include <mfc/mfc.h>
#include <shell32/file_operation.h>

#include <cstdlib>

#include "../../com/test_server_ids.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

// {6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F10}
static constexpr CLSID CLSID_MfcHandler = {0x6A1F0C52, 0x2E7B, 0x4C0A, {0x9B, 0x1E, 0x5D, 0x2A, 0x7C, 0x3E, 0x9F, 0x10}};
// {6A1F0C52-2E7B-4C0A-9B1E-5D2A7C3E9F11}
static constexpr IID IID_MfcHandlerDispatch = {0x6A1F0C52, 0x2E7B, 0x4C0A, {0x9B, 0x1E, 0x5D, 0x2A, 0x7C, 0x3E, 0x9F, 0x11}};

class CTestApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    if (std::getenv("MFC_TEST_REFUSE")) return FALSE;
    COleObjectFactory::RegisterAll();
    return TRUE;
  }
  int ExitInstance() override {
    setenv("MFC_TEST_EXITED", "1", 1);
    return 0;
  }
};
CTestApp theApp;

class handler : public CCmdTarget {
  DECLARE_DYNCREATE(handler)
 public:
  handler() {
    EnableAutomation();
    AfxOleLockApp();
  }
  ~handler() override { AfxOleUnlockApp(); }

  BEGIN_INTERFACE_PART(Number, ITestNumber)
    LONG Number() override { return kTestNumber; }
  END_INTERFACE_PART(Number)
  BEGIN_INTERFACE_PART(CopyHook, ICopyHookA)
    UINT CopyCallback(HWND, UINT, UINT, LPCSTR, DWORD, LPCSTR, DWORD) override { return IDNO; }
  END_INTERFACE_PART(CopyHook)
  DECLARE_INTERFACE_MAP()
};

IMPLEMENT_DYNCREATE(handler, CCmdTarget)

BEGIN_INTERFACE_MAP(handler, CCmdTarget)
  INTERFACE_PART(handler, IID_MfcHandlerDispatch, Dispatch)
  INTERFACE_PART(handler, IID_ITestNumber, Number)
  INTERFACE_PART(handler, IID_IShellCopyHookA, CopyHook)
END_INTERFACE_MAP()

ULONG handler::XNumber::AddRef() {
  METHOD_PROLOGUE(handler, Number)
  return pThis->ExternalAddRef();
}
ULONG handler::XNumber::Release() {
  METHOD_PROLOGUE(handler, Number)
  return pThis->ExternalRelease();
}
HRESULT handler::XNumber::QueryInterface(REFIID iid, LPVOID* ppvObj) {
  METHOD_PROLOGUE(handler, Number)
  return pThis->ExternalQueryInterface(&iid, ppvObj);
}
ULONG handler::XCopyHook::AddRef() {
  METHOD_PROLOGUE(handler, CopyHook)
  return pThis->ExternalAddRef();
}
ULONG handler::XCopyHook::Release() {
  METHOD_PROLOGUE(handler, CopyHook)
  return pThis->ExternalRelease();
}
// Answered by the part itself: only IUnknown and the hook's own interface, as its own pointer.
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

static COleObjectFactory gFactory(CLSID_MfcHandler, RUNTIME_CLASS(handler), FALSE, "MFCTEST.HANDLER");

EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) { return AfxDllGetClassObject(rclsid, riid, ppv); }
EXPORT HRESULT DllCanUnloadNow() { return AfxDllCanUnloadNow(); }
EXPORT HRESULT DllRegisterServer() { return com::RegisterInprocServer(CLSID_MfcHandler, &gFactory); }
// Whether the loader ran InitInstance with this library's handle.
EXPORT BOOL TestAppStarted(HMODULE Self) { return theApp.m_hInstance == Self && gFactory.IsRegistered(); }
