// The shell library as the server of its own classes (the progress dialog and shell links):
// DllGetClassObject, DllCanUnloadNow and DllRegisterServer, which writes the classes'
// InprocServer32 keys with this library's own file name.
#include <windows.h>
#include <com/com_api.h>
#include <com/guid_text.h>

#include <cstring>
#include <string>

#include "server_objects.h"
#include "shell32/progress_dialog.h"
#include "shell32/shell_export.h"
#include "shell32/shell_link.h"

namespace shell {

IUnknown* NewProgressDialog();
IUnknown* NewShellLink();

std::atomic<long>& ServerUses() {
  static std::atomic<long> uses{0};
  return uses;
}

std::string Narrowed(LPCWSTR Text) {
  std::string text;
  for (; Text && *Text; ++Text) text.push_back(*Text < 0x100 ? static_cast<char>(*Text) : '?');
  return text;
}

namespace {

class Factory final : public IClassFactory {
 public:
  Factory(const CLSID& Class, IUnknown* (*Make)()) : Class_(Class), Make_(Make) {}
  const CLSID& Class() const { return Class_; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return GiveInterface(this, IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory), ppv);
  }
  // The factories live as long as the library; a reference to one keeps the library in use.
  ULONG AddRef() override { return static_cast<ULONG>(++ServerUses()); }
  ULONG Release() override { return static_cast<ULONG>(--ServerUses()); }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    IUnknown* made = Make_();
    if (!made) return E_OUTOFMEMORY;
    const HRESULT hr = made->QueryInterface(riid, ppv);
    made->Release();
    return hr;
  }
  HRESULT LockServer(BOOL fLock) override {
    fLock ? ++ServerUses() : --ServerUses();
    return S_OK;
  }

 private:
  CLSID Class_;
  IUnknown* (*Make_)();
};

Factory gFactories[] = {{CLSID_ProgressDialog, NewProgressDialog}, {CLSID_ShellLink, NewShellLink}};

}  // namespace
}  // namespace shell

SHELLAPI HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (shell::Factory& factory : shell::gFactories)
    if (IsEqualGUID(factory.Class(), rclsid)) return factory.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

SHELLAPI HRESULT DllCanUnloadNow() { return shell::ServerUses() == 0 ? S_OK : S_FALSE; }

SHELLAPI HRESULT DllRegisterServer() {
  HMODULE self = nullptr;
  char path[MAX_PATH];
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&DllRegisterServer), &self) ||
      !GetModuleFileNameA(self, path, sizeof path))
    return E_FAIL;
  HRESULT result = S_OK;
  for (const shell::Factory& factory : shell::gFactories) {
    const std::string name = "CLSID\\" + com::GuidText(factory.Class()) + "\\InprocServer32";
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      result = E_FAIL;
      continue;
    }
    if (RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                       static_cast<DWORD>(std::strlen(path) + 1)) != ERROR_SUCCESS)
      result = E_FAIL;
    RegCloseKey(key);
  }
  return result;
}
