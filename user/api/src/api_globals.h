// Everything the library keeps for the process besides what a call holds on its stack.
#pragma once
#include <atomic>
#include <map>
#include <mutex>

#include "api_instance.h"
#include "op_handle_table.h"

// What a callback handle stands for: the program's function stays in this process; the core
// sees only the handle.
struct CallbackTarget {
  ZEVAPI_CALLBACK Function;
  PVOID Context;
};

struct ApiGlobals {
  // The library's unload stands for the process detach: the instance goes with it.
  ~ApiGlobals() { MekTermInstance(); }

  std::atomic<ApiInstance*> Instance{nullptr};
  std::atomic<bool> Attached{false};  // the process made its instance (or closed it) once
  std::mutex InstanceLock;            // guards making and closing the instance

  OpHandleTable OpHandles;  // guarded by OpHandlesLock
  std::mutex OpHandlesLock;

  std::map<ULONG, CallbackTarget> Callbacks;  // guarded by CallbacksLock
  std::mutex CallbacksLock;
  // Cleared for the rest of the process the first time the core refuses its own delivery.
  std::atomic<bool> CoreDelivery{true};

  std::once_flag CommandPathOnce;
  char CommandPath[MAX_PATH] = {};  // the command processor, built once
  std::once_flag IniPathOnce;
  char IniPath[300] = {};  // the component INI file, built once; empty when it could not be
};
extern ApiGlobals gApi;

// The operation id an operation handle stands for, or 0.
ULONGLONG ApiOperationIdOf(ULONG Handle);
// Destroys the hidden window and unregisters its class when this instance registered it.
void ApiCloseCallbackWindow(ApiInstance* Instance);
// Wakes the instance's callback waiters and waits (bounded) until each has ended.
void ApiEndWaiters(ApiInstance* Instance);
