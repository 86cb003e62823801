// A library that makes setup engines for the tests: loaded from a folder of drive C, it gives
// the engine its module folder there, as the installer DLL does from its own folder.
#include <setup/setup_engine.h>
#include <windows.h>

namespace {
HMODULE OwnModule() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&OwnModule), &self);
  return self;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) SetupEngine* CreateProbeEngine(LPCSTR Target, BOOL* Failed) {
  return CreateSetupEngine(Target, OwnModule(), Failed);
}
