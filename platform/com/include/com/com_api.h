// The COM calls: per-thread initialisation, activation of classes through the registry's class
// entries (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32), task memory and identifier text.
#pragma once
#include "com/unknown.h"

#if defined(COM_BUILD)
#define COMAPI extern "C" __attribute__((visibility("default")))
#else
#define COMAPI extern "C"
#endif

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

COMAPI HRESULT CoInitialize(LPVOID pvReserved);
COMAPI HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
COMAPI VOID CoUninitialize();
COMAPI HRESULT OleInitialize(LPVOID pvReserved);
COMAPI VOID OleUninitialize();

// Loads the class's in-process server (once per process) and asks its DllGetClassObject.
COMAPI HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
COMAPI HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Unloads the servers whose DllCanUnloadNow answers S_OK.
COMAPI VOID CoFreeUnusedLibraries();
// An in-process object runs as soon as it exists.
COMAPI HRESULT OleRun(IUnknown* pUnknown);

COMAPI LPVOID CoTaskMemAlloc(size_t cb);
COMAPI VOID CoTaskMemFree(LPVOID pv);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and back; StringFromGUID2 answers the characters
// written with the terminator, 0 when the buffer is too small.
COMAPI HRESULT CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid);
COMAPI int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax);
