// One-shot callbacks: the core keeps the registration under a handle, a waiter thread of the
// library waits in the core until it fires and posts WM_ZEVAPI_CALLBACK to the hidden window,
// and the window's procedure calls the program's function on the window's thread.
#include "api_globals.h"

namespace {

constexpr UINT kWmEndSession = 0x0016;
// The pause after every wait request, so that a wait the core ends at once (a drive not
// attached) does not turn into a busy loop.
constexpr DWORD kWaitPauseMs = 500;
constexpr size_t kRecordMessageOffset = 24;  // where the record names the message it posts

// How long the instance's end waits for its waiters all together: each one wakes at once and
// at most finishes the request it is making.
constexpr DWORD kWaitersEndLimitMs = 5000;

struct WaiterStart {
  ULONG Handle;
  HWND Window;
  HANDLE Stop;  // the instance's WaiterStop
};

bool ApiGetCallbackRecord(ULONG Handle, CallbackRecord* Record) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetCallbackRecord);
  p.Payload.Word = Handle;
  if (!ApiSendRequest(&p)) return false;
  if (Record) *Record = p.Payload.Callback;
  return true;
}

bool ApiCancelCallback(ULONG Handle) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekCancelCallback);
  p.Payload.Word = Handle;
  const bool ok = ApiSendRequest(&p);
  std::lock_guard<std::mutex> hold(gApi.CallbacksLock);
  gApi.Callbacks.erase(Handle);
  return ok;
}

// Waits until the record fired; false once the core no longer knows the handle (cancelled, or
// the instance closed) or the instance ends, so that the waiter ends then. The core marks a
// record fired when its condition comes true, so reading the mark every pause sees every
// change; a request that blocked in the core would hold up the process's other requests on its
// one connection.
bool ApiWaitCallback(ULONG Handle, HANDLE Stop) {
  for (;;) {
    CallbackRecord record;
    if (!ApiGetCallbackRecord(Handle, &record)) return false;
    if (WaitForSingleObject(Stop, kWaitPauseMs) != WAIT_TIMEOUT) return false;
    if (record.Fired) return true;
  }
}

DWORD ApiCallbackWaiter(LPVOID Parameter) {
  const WaiterStart start = *static_cast<WaiterStart*>(Parameter);
  delete static_cast<WaiterStart*>(Parameter);
  if (ApiWaitCallback(start.Handle, start.Stop) && ApiGetCallbackRecord(start.Handle, nullptr))
    PostMessageA(start.Window, WM_ZEVAPI_CALLBACK, 0, static_cast<LPARAM>(start.Handle));
  return 0;
}

bool Ended(HANDLE Thread) { return WaitForSingleObject(Thread, 0) == WAIT_OBJECT_0; }

bool ApiStartWaiter(ApiInstance* Instance, ULONG Handle) {
  std::lock_guard<std::mutex> hold(Instance->WaitersLock);
  if (Instance->Ending) return false;
  if (!Instance->WaiterStop) Instance->WaiterStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!Instance->WaiterStop) return false;
  // Waiters whose callback fired or was cancelled have ended: their handles go now.
  auto& waiters = Instance->Waiters;
  for (auto it = waiters.begin(); it != waiters.end();) {
    if (Ended(*it)) {
      CloseHandle(*it);
      it = waiters.erase(it);
    } else {
      ++it;
    }
  }
  auto* start = new (std::nothrow) WaiterStart{Handle, Instance->HiddenWindow, Instance->WaiterStop};
  if (!start) return false;
  // Stack size 0: the platform's own, never less than its minimum.
  HANDLE thread = CreateThread(nullptr, 0, ApiCallbackWaiter, start, 0, nullptr);
  if (!thread) {
    delete start;
    return false;
  }
  waiters.push_back(thread);
  return true;
}

// The record the core keeps: it never holds the program's function or context.
CallbackRecord ApiInitCallbackRecord(USHORT Kind) {
  CallbackRecord r;
  std::memset(&r, 0, sizeof r);
  r.Kind = Kind;
  const ULONG message = WM_ZEVAPI_CALLBACK;
  std::memcpy(reinterpret_cast<UCHAR*>(&r) + kRecordMessageOffset, &message, sizeof message);
  return r;
}

// The core's handle for the record, or 0; *NeedsWaiter when the library must wait for it.
ULONG ApiRegisterCallback(CallbackRecord* Record, bool* NeedsWaiter) {
  *NeedsWaiter = false;
  CommandPacket p;
  if (gApi.CoreDelivery.load()) {
    constexpr USHORT kModeCoreDelivers = 1;
    ApiInitRequest(&p, core::MekRegisterCallback);
    Record->Mode = kModeCoreDelivers;
    p.Payload.Callback = *Record;
    if (ApiSendRequest(&p) && p.Payload.Word != 0) return p.Payload.Word;
  }
  ApiInitRequest(&p, core::MekRegisterCallback);
  Record->Mode = CALLBACK_MODE_WAITER;
  p.Payload.Callback = *Record;
  if (!ApiSendRequest(&p)) return 0;
  gApi.CoreDelivery.store(false);
  *NeedsWaiter = true;
  return p.Payload.Word;
}

ULONG Register(CallbackRecord* Record, ZEVAPI_CALLBACK Function, PVOID Context) {
  ApiInstance* instance = ApiFindInstance();
  // Without the hidden window nothing could ever be delivered.
  if (!instance || !instance->HiddenWindow) return 0;
  bool needsWaiter = false;
  const ULONG handle = ApiRegisterCallback(Record, &needsWaiter);
  if (handle == 0) return 0;
  {
    std::lock_guard<std::mutex> hold(gApi.CallbacksLock);
    gApi.Callbacks[handle] = {Function, Context};
  }
  if (needsWaiter && !ApiStartWaiter(instance, handle)) {
    ApiCancelCallback(handle);
    return 0;
  }
  return handle;
}

LRESULT ApiWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_ZEVAPI_CALLBACK) {
    const ULONG handle = static_cast<ULONG>(LParam);
    CallbackTarget target = {};
    bool known = false;
    {
      std::lock_guard<std::mutex> hold(gApi.CallbacksLock);
      auto it = gApi.Callbacks.find(handle);
      if (it != gApi.Callbacks.end()) {
        target = it->second;
        known = true;
      }
    }
    // A registration cancelled meanwhile cannot be read any more: nothing is called.
    if (known && ApiGetCallbackRecord(handle, nullptr)) {
      if (target.Function) target.Function(target.Context);
      ApiCancelCallback(handle);
    }
  } else if (Message == WM_CLOSE || Message == kWmEndSession) {
    // Only this program's own windows are owners (MekInitCallbacks1), and only WM_COPYDATA
    // reaches a window from another program, so what is forwarded came from this program.
    ApiInstance* instance = ApiFindInstance();
    if (instance && instance->Owner) SendMessageA(instance->Owner, Message, WParam, LParam);
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

bool IsOwnWindow(HWND Window) {
  DWORD process = 0;
  return GetWindowThreadProcessId(Window, &process) != 0 && process == GetCurrentProcessId();
}

}  // namespace

void ApiEndWaiters(ApiInstance* Instance) {
  std::lock_guard<std::mutex> hold(Instance->WaitersLock);
  Instance->Ending = true;
  if (!Instance->WaiterStop) return;
  SetEvent(Instance->WaiterStop);
  const DWORD start = GetTickCount();
  bool allEnded = true;
  for (HANDLE thread : Instance->Waiters) {
    const DWORD spent = GetTickCount() - start;
    const DWORD left = spent < kWaitersEndLimitMs ? kWaitersEndLimitMs - spent : 0;
    allEnded = WaitForSingleObject(thread, left) == WAIT_OBJECT_0 && allEnded;
  }
  // A waiter still running past the limit keeps its handles: it may yet read the event.
  if (!allEnded) return;
  for (HANDLE thread : Instance->Waiters) CloseHandle(thread);
  Instance->Waiters.clear();
  CloseHandle(Instance->WaiterStop);
  Instance->WaiterStop = nullptr;
}

void ApiCloseCallbackWindow(ApiInstance* Instance) {
  if (Instance->HiddenWindow) DestroyWindow(Instance->HiddenWindow);
  Instance->HiddenWindow = nullptr;
  if (Instance->ClassRegistered) UnregisterClassA(ZEVAPI_WINDOW_CLASS, nullptr);
  Instance->ClassRegistered = false;
  Instance->Owner = nullptr;
}

int MekInitCallbacks1(HWND Owner) {
  ApiInstance* instance = ApiFindInstance();
  if (!instance) return 0;
  instance->Owner = Owner && IsOwnWindow(Owner) ? Owner : nullptr;
  if (!instance->Device) return 0;
  if (!instance->ClassRegistered) {
    WNDCLASSA c = {};
    c.lpfnWndProc = ApiWindowProc;
    c.lpszClassName = ZEVAPI_WINDOW_CLASS;
    instance->ClassRegistered = RegisterClassA(&c) != 0;
  }
  if (!instance->HiddenWindow)
    instance->HiddenWindow =
        CreateWindowExA(0, ZEVAPI_WINDOW_CLASS, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return instance->HiddenWindow ? 1 : 0;
}

ULONG MekCallOnDriveStatusChange2(int Letter, ULONG Status1Low, ULONG Status1High, ULONG Status2, ULONG Status3,
                                  ULONG MediaInstance, ULONG Mask1Low, ULONG Mask1High, ULONG Mask2, ULONG Mask3,
                                  ZEVAPI_CALLBACK Function, PVOID Context) {
  if (Letter < 'A' || Letter > 'Z') return 0;
  CallbackRecord r = ApiInitCallbackRecord(CallbackKindDriveStatus);
  r.Letter = static_cast<USHORT>(Letter);
  r.Watch.Masks = {Mask1Low, Mask1High, Mask2, Mask3};
  r.Snapshot.Status = {Status1Low, Status1High, Status2, Status3, MediaInstance};
  return Register(&r, Function, Context);
}

ULONG MekCallOnDriveStatusChange(int Letter, ULONG Status1Low, ULONG Status2, ULONG Status3, ULONG MediaInstance,
                                 ULONG Mask1Low, ULONG Mask2, ULONG Mask3, ZEVAPI_CALLBACK Function, PVOID Context) {
  return MekCallOnDriveStatusChange2(Letter, Status1Low, 0, Status2, Status3, MediaInstance, Mask1Low, 0, Mask2, Mask3,
                                     Function, Context);
}

ULONG MekCallOnDriveStatusChange1(int Letter, ULONG Status1Low, ULONG Status2, ULONG Status3, ULONG MediaInstance,
                                  ULONG Mask1Low, ULONG Mask2, ULONG Mask3, ZEVAPI_CALLBACK Function, PVOID Context) {
  return MekCallOnDriveStatusChange(Letter, Status1Low, Status2, Status3, MediaInstance, Mask1Low, Mask2, Mask3,
                                    Function, Context);
}

ULONG MekCallOnUserNotification(ZEVAPI_CALLBACK Function, PVOID Context) {
  CallbackRecord r = ApiInitCallbackRecord(CallbackKindUserNotification);
  return Register(&r, Function, Context);
}

ULONG ZEVOperationCallback(ULONG IdLow, ULONG, const OperationStatus* Snapshot, ZEVAPI_CALLBACK Function,
                           PVOID Context) {
  if (IdLow == 0) return 0;
  CallbackRecord r = ApiInitCallbackRecord(CallbackKindOpStatus);
  r.Watch.OperationHandle = IdLow;  // the core's handle is the id's low half
  if (Snapshot) r.Snapshot.Operation = *Snapshot;
  return Register(&r, Function, Context);
}

ULONG MekCallOnOpStatusChange(ULONG Handle, const OperationStatus* Snapshot, ZEVAPI_CALLBACK Function,
                              PVOID Context) {
  const ULONGLONG id = ApiOperationIdOf(Handle);
  return ZEVOperationCallback(static_cast<ULONG>(id), static_cast<ULONG>(id >> 32), Snapshot, Function, Context);
}

int MekCancelCallback(ULONG Handle) { return ApiCancelCallback(Handle) ? 1 : 0; }

int MekGetUserNotificationCode(ULONG* Letter, ULONG* Code) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetUserNotificationCode);
  if (!ApiSendRequest(&p)) return 0;
  if (Letter) *Letter = p.Letter;
  if (Code) *Code = p.Payload.Half;
  return 1;
}
