// Per-thread initialisation. There is one kind of apartment here: calls are made directly on
// the caller's thread, so initialisation is only counted, as programs pair the calls.
#include "com/com_api.h"

namespace {
thread_local unsigned tInitialised = 0;
}

COMAPI HRESULT CoInitializeEx(LPVOID, DWORD) { return tInitialised++ == 0 ? S_OK : S_FALSE; }
COMAPI HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }
COMAPI VOID CoUninitialize() {
  if (tInitialised > 0) --tInitialised;
}
COMAPI HRESULT OleInitialize(LPVOID pvReserved) { return CoInitialize(pvReserved); }
COMAPI VOID OleUninitialize() { CoUninitialize(); }
COMAPI HRESULT OleRun(IUnknown* pUnknown) { return pUnknown ? S_OK : E_INVALIDARG; }
