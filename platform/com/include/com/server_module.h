// What every in-process server library of the machine has: a count of its live objects and
// locks for DllCanUnloadNow, reference-counted objects, class factories, and the registration
// of its classes under its own file name. Header-only, so each library has its own count.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "com/guid_text.h"
#include "com/unknown.h"

namespace com {

// One per server library.
inline std::atomic<long>& ServerUses() {
  static std::atomic<long> uses{0};
  return uses;
}

// Hands out Object as the interface asked for, with a reference, when Known says it is its own.
inline HRESULT GiveInterface(IUnknown* Object, bool Known, void** Out) {
  if (!Out) return E_POINTER;
  *Out = Known ? Object : nullptr;
  if (!Known) return E_NOINTERFACE;
  Object->AddRef();
  return S_OK;
}

// The reference count of a server's object; the object goes with its last reference.
class ServerObject {
 public:
  ServerObject() { ++ServerUses(); }
  virtual ~ServerObject() { --ServerUses(); }
  ServerObject(const ServerObject&) = delete;
  ServerObject& operator=(const ServerObject&) = delete;

 protected:
  ULONG Referenced() { return ++References_; }
  ULONG Released() {
    const ULONG left = --References_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> References_{1};
};

// A factory of one class, living as long as its library; a reference to it keeps the library
// in use.
class ObjectFactory final : public IClassFactory {
 public:
  ObjectFactory(const CLSID& Class, IUnknown* (*Make)()) : Class_(Class), Make_(Make) {}
  const CLSID& Class() const { return Class_; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return GiveInterface(this, IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory), ppv);
  }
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

// DllGetClassObject over a library's factories.
template <size_t N>
HRESULT ClassObjectOf(ObjectFactory (&Factories)[N], REFCLSID Class, REFIID Iid, void** Out) {
  if (!Out) return E_POINTER;
  *Out = nullptr;
  for (ObjectFactory& factory : Factories)
    if (IsEqualGUID(factory.Class(), Class)) return factory.QueryInterface(Iid, Out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Writes HKEY_CLASSES_ROOT\CLSID\{Class}\InprocServer32 = the file of the library holding
// AddressInLibrary. That address must be of something internal to the library: an exported
// name such as DllRegisterServer may resolve to another library's.
inline HRESULT RegisterInprocServer(REFCLSID Class, const void* AddressInLibrary) {
  HMODULE self = nullptr;
  char path[MAX_PATH];
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(AddressInLibrary), &self) ||
      !GetModuleFileNameA(self, path, sizeof path))
    return E_FAIL;
  const std::string name = "CLSID\\" + GuidText(Class) + "\\InprocServer32";
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return E_FAIL;
  const LSTATUS set = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                     static_cast<DWORD>(std::strlen(path) + 1));
  RegCloseKey(key);
  return set == ERROR_SUCCESS ? S_OK : E_FAIL;
}

}  // namespace com
