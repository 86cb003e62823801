// The shell library as the server of its own classes (the progress dialog and shell links).
#include <com/server_module.h>

#include "server_objects.h"
#include "shell32/progress_dialog.h"
#include "shell32/shell_export.h"
#include "shell32/shell_link.h"

namespace shell {

std::string Narrowed(LPCWSTR Text) {
  std::string text;
  for (; Text && *Text; ++Text) text.push_back(*Text < 0x100 ? static_cast<char>(*Text) : '?');
  return text;
}

namespace {
com::ObjectFactory gFactories[] = {{CLSID_ProgressDialog, NewProgressDialog}, {CLSID_ShellLink, NewShellLink}};
}

}  // namespace shell

SHELLAPI HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return com::ClassObjectOf(shell::gFactories, rclsid, riid, ppv);
}

SHELLAPI HRESULT DllCanUnloadNow() { return com::ServerUses() == 0 ? S_OK : S_FALSE; }

// Writes the classes' InprocServer32 keys with this library's own file name.
SHELLAPI HRESULT DllRegisterServer() {
  HRESULT result = S_OK;
  for (const com::ObjectFactory& factory : shell::gFactories)
    if (FAILED(com::RegisterInprocServer(factory.Class(), &shell::gFactories)))
      result = E_FAIL;
  return result;
}
