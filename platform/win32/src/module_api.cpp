// Libraries and module names. A library is a shared object found by FindModuleFile, so a bare
// name never picks up a file planted in the current folder.
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "process_globals.h"
#include "program_paths.h"
#include "win32/error_codes.h"
#include "win32/process_api.h"

namespace {

// The host file of a loaded module, or of the program for a null module.
bool HostFileOfModule(HMODULE Module, std::string* Path) {
  if (!Module) {
    *Path = win32::OwnProgramFile();
    return !Path->empty();
  }
  link_map* map = nullptr;
  if (dlinfo(Module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return false;
  *Path = map->l_name;
  return true;
}

typedef BOOL (*DllEntry)(HINSTANCE, DWORD, LPVOID);

// The libraries whose DllMain ran at their load, with the loads LoadLibraryA gave out since.
// Recursive: a DllMain may load other libraries.
std::recursive_mutex gAttachedLock;
std::map<void*, unsigned> gAttached;  // guarded by gAttachedLock

// The library's own DllMain: a name dlsym finds in a library it depends on is not its entry.
DllEntry EntryOf(void* Module) {
  void* address = dlsym(Module, "DllMain");
  link_map* map = nullptr;
  Dl_info info = {};
  if (!address || dlinfo(Module, RTLD_DI_LINKMAP, &map) != 0 || !map || !dladdr(address, &info) ||
      !info.dli_fname || std::strcmp(info.dli_fname, map->l_name) != 0)
    return nullptr;
  DllEntry entry;
  static_assert(sizeof(entry) == sizeof(address));
  std::memcpy(&entry, &address, sizeof(entry));
  return entry;
}

}  // namespace

WINBASEAPI HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  std::string path;
  if (!lpLibFileName || !win32::FindModuleFile(lpLibFileName, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> hold(gAttachedLock);
  void* before = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (before) dlclose(before);
  // The path is absolute, so the loader searches nowhere else for the library itself.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  if (auto attached = gAttached.find(module); attached != gAttached.end()) {
    ++attached->second;
  } else if (DllEntry entry = before ? nullptr : EntryOf(module)) {
    if (!entry(module, DLL_PROCESS_ATTACH, nullptr)) {
      dlclose(module);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
    gAttached[module] = 1;
  }
  return module;
}

WINBASEAPI HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  // As a data file the library is read for its resources: found and loaded as LoadLibraryA does.
  if (hFile || (dwFlags != 0 && dwFlags != LOAD_LIBRARY_AS_DATAFILE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryA(lpLibFileName);
}

WINBASEAPI FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // Exports by ordinal (a name "pointer" below 64 K) are not served.
  if (!hModule || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(hModule ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* address = dlsym(hModule, lpProcName);
  if (!address) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC proc;
  static_assert(sizeof(proc) == sizeof(address));
  std::memcpy(&proc, &address, sizeof(proc));
  return proc;
}

WINBASEAPI BOOL FreeLibrary(HMODULE hLibModule) {
  if (hLibModule) {
    std::lock_guard<std::recursive_mutex> hold(gAttachedLock);
    if (auto attached = gAttached.find(hLibModule); attached != gAttached.end() && --attached->second == 0) {
      gAttached.erase(attached);
      if (DllEntry entry = EntryOf(hLibModule)) entry(hLibModule, DLL_PROCESS_DETACH, nullptr);
    }
  }
  if (!hLibModule || dlclose(hLibModule) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

WINBASEAPI HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  std::string path;
  void* module = win32::FindModuleFile(lpModuleName, &path) ? dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Windows hands out no reference here: the one dlopen took is given back.
  dlclose(module);
  return module;
}

WINBASEAPI DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  if (!lpFilename || !HostFileOfModule(hModule, &path)) {
    SetLastError(lpFilename ? ERROR_MOD_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::string name = win32::DosPathOf(path);
  // Cut to fit and still terminated; the full size tells the caller it was cut.
  if (name.size() >= nSize) {
    std::memcpy(lpFilename, name.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, name.c_str(), name.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(name.size());
}

WINBASEAPI BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
  if (phModule) *phModule = nullptr;
  Dl_info info = {};
  if (!phModule || !(dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) || !lpModuleName ||
      !dladdr(lpModuleName, &info) || !info.dli_fname) {
    SetLastError(phModule && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ? ERROR_MOD_NOT_FOUND
                                                                                : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  void* module = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(module);
  *phModule = module;
  return TRUE;
}

WINBASEAPI unsigned int SetErrorMode(unsigned int uMode) { return win32::ErrorMode().exchange(uMode); }
