// An in-process server for the COM and shell tests: a numbered object and a copy hook. Its
// DllRegisterServer writes both classes, and the hook, into the machine's registry.
#include <windows.h>
#include <com/com.h>
#include <shell32/file_operation.h>

#include <atomic>
#include <mutex>
#include <string>

#include "../test_server_ids.h"

// DllGetClassObject hands out one of two static factories, and the factory's CreateInstance makes
// the number object or the hook. Two counters decide how long the library must stay loaded:
// gObjects counts living objects, gLocks counts factory references and server locks together, and
// DllCanUnloadNow agrees only when both are zero. The hook logs its calls in gCalls under
// gCallsLock, and TestCopyHookCalls takes them out again.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> gObjects{0}, gLocks{0};
std::mutex gCallsLock;
std::string gCalls;

// Reference counting and QueryInterface for an object of one interface.
template <typename Interface>
class Counted : public Interface {
 public:
  Counted(const IID& Iid) : Iid_(Iid) { ++gObjects; }
  virtual ~Counted() { --gObjects; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, Iid_)) return E_NOINTERFACE;
    // The reference is taken before the pointer is handed out, since the caller owns it and must
    // release it.
    AddRef();
    *ppv = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++References_; }
  ULONG Release() override {
    // The count is kept in a local because no member may be read once the object has deleted
    // itself.
    const ULONG left = --References_;
    if (left == 0) delete this;
    return left;
  }

 private:
  IID Iid_;
  // Starts at 1, a reference that belongs to whoever called new; CreateInstance gives it up.
  std::atomic<ULONG> References_{1};
};

class NumberObject : public Counted<ITestNumber> {
 public:
  NumberObject() : Counted(IID_ITestNumber) {}
  LONG Number() override { return kTestNumber; }
};

// "C:\\A\\refuse1" gives "refuse1"; a path without a backslash comes back whole, and null or a
// trailing backslash gives an empty name.
std::string LastPart(const char* Path) {
  const std::string path = Path ? Path : "";
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Hook : public Counted<ICopyHookA> {
 public:
  Hook() : Counted(IID_IShellCopyHookA) {}
  UINT CopyCallback(HWND, UINT wFunc, UINT, LPCSTR Source, DWORD, LPCSTR Destination, DWORD) override {
    {
      std::lock_guard<std::mutex> hold(gCallsLock);
      gCalls += std::to_string(wFunc) + " " + (Source ? Source : "") + " -> " + (Destination ? Destination : "") + "\n";
    }
    const std::string name = LastPart(Source);
    // rfind with position 0 matches only at the start: "refuse1" is refused, "norefuse" is not.
    // Case matters.
    if (name.rfind("refuse", 0) == 0) return IDNO;
    if (name.rfind("cancel", 0) == 0) return IDCANCEL;
    return IDYES;
  }
};

// The two factories are static and are never deleted, so Release only counts down.
class Factory : public IClassFactory {
 public:
  explicit Factory(const CLSID& Class) : Class_(Class) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Both factories count in gLocks, so a factory pointer still held anywhere keeps the library
  // loaded, and the number returned is not that of one factory alone.
  ULONG AddRef() override { return ++gLocks; }
  ULONG Release() override { return --gLocks; }
  HRESULT CreateInstance(IUnknown* Outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (Outer) return CLASS_E_NOAGGREGATION;
    IUnknown* made = IsEqualGUID(Class_, CLSID_TestNumber) ? static_cast<IUnknown*>(new NumberObject)
                                                           : static_cast<IUnknown*>(new Hook);
    const HRESULT hr = made->QueryInterface(riid, ppv);
    // Drops the reference from new. After a successful QueryInterface the count goes from 2 to 1,
    // the caller's; after a failed one it goes from 1 to 0 and the object is deleted.
    made->Release();
    return hr;
  }
  HRESULT LockServer(BOOL Lock) override {
    Lock ? ++gLocks : --gLocks;
    return S_OK;
  }

 private:
  CLSID Class_;
};

Factory gNumberFactory(CLSID_TestNumber), gHookFactory(CLSID_TestCopyHook);

bool SetDefault(const std::string& Key, const std::string& Value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, Key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  // The null value name writes the key's default value, and the size includes the terminating
  // zero.
  const LSTATUS set = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                                     static_cast<DWORD>(Value.size() + 1));
  RegCloseKey(key);
  return set == ERROR_SUCCESS;
}

}  // namespace

EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualGUID(rclsid, CLSID_TestNumber)) return gNumberFactory.QueryInterface(riid, ppv);
  if (IsEqualGUID(rclsid, CLSID_TestCopyHook)) return gHookFactory.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

EXPORT HRESULT DllCanUnloadNow() { return gObjects == 0 && gLocks == 0 ? S_OK : S_FALSE; }

EXPORT HRESULT DllRegisterServer() {
  HMODULE self = nullptr;
  char path[MAX_PATH];
  // The address of a static object finds the module this code lies in, whatever its file is
  // called. The reference count is left alone, so no FreeLibrary is owed.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&gNumberFactory), &self) ||
      !GetModuleFileNameA(self, path, sizeof path))
    return E_FAIL;
  bool written = true;
  // &= does not short-circuit: the remaining keys are still written after one fails, and the
  // failure is reported at the end.
  for (const CLSID* id : {&CLSID_TestNumber, &CLSID_TestCopyHook})
    written &= SetDefault("CLSID\\" + com::GuidText(*id) + "\\InprocServer32", path);
  written &= SetDefault("Directory\\shellex\\CopyHookHandlers\\TestHook", com::GuidText(CLSID_TestCopyHook));
  return written ? S_OK : E_FAIL;
}

EXPORT HRESULT DllUnregisterServer() {
  for (const CLSID* id : {&CLSID_TestNumber, &CLSID_TestCopyHook}) {
    const std::string key = "CLSID\\" + com::GuidText(*id);
    // The subkey goes first, as RegDeleteKeyA does not remove a key that still has subkeys.
    // Results are ignored, so unregistering twice also answers S_OK.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
  }
  RegDeleteKeyA(HKEY_CLASSES_ROOT, "Directory\\shellex\\CopyHookHandlers\\TestHook");
  return S_OK;
}

// Each call returns what was logged since the one before. The text lives in a static string, so
// the pointer holds only until the next call.
EXPORT const char* TestCopyHookCalls() {
  static std::string copy;
  std::lock_guard<std::mutex> hold(gCallsLock);
  copy = gCalls;
  gCalls.clear();
  return copy.c_str();
}
