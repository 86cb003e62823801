// The instance, the version handshake and the transport.
#include "api_instance.h"

#include <mutex>

#include "api_globals.h"

namespace {

constexpr char kControlDevice[] = "\\\\.\\ZEVIFS";
// Handshake compares for equality, so a core that reports 49 or 51 is refused like one that does
// not answer.
constexpr ULONG kDriverInterfaceVersion = 50;

bool Handshake(HANDLE Device) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetVersion);
  DWORD returned = 0;
  return DeviceIoControl(Device, IOCTL_ZEVIFS_COMMAND, &p, sizeof p, &p, sizeof p, &returned, nullptr) &&
         returned == sizeof p && p.Result && p.Payload.Word == kDriverInterfaceVersion;
}

// Device stays null when the open or the handshake fails. The instance is kept all the same, and
// ApiSendRequest then turns its commands down.
void ApiInstanceOpen(ApiInstance* Instance) {
  Instance->ProcessId = GetCurrentProcessId();
  HANDLE device = CreateFileA(kControlDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // CreateFileA signals failure with INVALID_HANDLE_VALUE, which is not null: stored in Device, it
  // would pass the null tests there.
  if (device == INVALID_HANDLE_VALUE) return;
  if (Handshake(device))
    Instance->Device = device;
  else
    CloseHandle(device);
}

void ApiInstanceClose(ApiInstance* Instance) {
  // The waiters go first: they use the device and post to the window.
  ApiEndWaiters(Instance);
  ApiCloseCallbackWindow(Instance);
  if (Instance->Device) CloseHandle(Instance->Device);
  Instance->Device = nullptr;
}

// An instance recorded under another process id counts as none.
ApiInstance* CurrentInstance() {
  ApiInstance* instance = gApi.Instance.load(std::memory_order_acquire);
  return instance && instance->ProcessId == GetCurrentProcessId() ? instance : nullptr;
}

// Makes the instance unless it exists; the caller holds InstanceLock.
int MakeInstance() {
  // Set before the allocation can fail: after a failure ApiFindInstance does not try again, only
  // MekInitInstance does.
  gApi.Attached.store(true, std::memory_order_release);
  if (CurrentInstance()) return 1;
  auto* instance = new (std::nothrow) ApiInstance;
  if (!instance) return 0;
  ApiInstanceOpen(instance);
  // Published only once opened: the release store pairs with the acquire load in CurrentInstance,
  // so a thread that skips the lock sees Device filled in.
  gApi.Instance.store(instance, std::memory_order_release);
  return 1;
}

}  // namespace

// The process attaches at its first call into the library rather than at load, so that no
// request goes out while the program's own start-up code has not run yet.
ApiInstance* ApiFindInstance() {
  if (!gApi.Attached.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(gApi.InstanceLock);
    // Another thread may have made the instance while this one waited for the lock.
    if (!gApi.Attached.load(std::memory_order_acquire)) MakeInstance();
  }
  return CurrentInstance();
}

int MekInitInstance() {
  std::lock_guard<std::mutex> hold(gApi.InstanceLock);
  return MakeInstance();
}

void MekTermInstance() {
  std::lock_guard<std::mutex> hold(gApi.InstanceLock);
  // With the mark set, waiters that send requests during the close do not go for InstanceLock,
  // which is held here, and later calls do not bring the instance back unless MekInitInstance is
  // called.
  gApi.Attached.store(true, std::memory_order_release);
  ApiInstance* instance = CurrentInstance();
  if (!instance) return;
  gApi.Instance.store(nullptr, std::memory_order_release);
  ApiInstanceClose(instance);
  delete instance;
}

void ApiInitRequest(CommandPacket* Packet, USHORT Command) {
  std::memset(Packet, 0, sizeof *Packet);
  Packet->Version = COMMAND_PACKET_VERSION;
  Packet->Command = Command;
}

bool ApiSendRequest(CommandPacket* Packet) {
  ApiInstance* instance = ApiFindInstance();
  if (!instance || !instance->Device) return false;
  DWORD returned = 0;
  return DeviceIoControl(instance->Device, IOCTL_ZEVIFS_COMMAND, Packet, sizeof *Packet, Packet, sizeof *Packet,
                         &returned, nullptr) &&
         returned == sizeof *Packet && Packet->Result != 0;
}

bool ApiSetLetter(CommandPacket* Packet, int Letter) {
  if (Letter < 'A' || Letter > 'Z') return false;
  Packet->Letter = static_cast<USHORT>(Letter);
  return true;
}

// Size must be at least 1, since Size - 1 would wrap at 0. With Size 8 and a text of 10
// characters, 7 are copied and the last byte is zeroed.
void ApiCopyField(char* Field, size_t Size, LPCSTR Text) {
  const size_t n = Text ? strnlen(Text, Size - 1) : 0;
  std::memcpy(Field, Text ? Text : "", n);
  std::memset(Field + n, 0, Size - n);
}

// FieldSize bounds the read even if the field has no terminator. With "ABCDEF" and Size 4, n drops
// from 6 to 3 and Out gets "ABC".
void ApiCopyOut(LPSTR Out, DWORD Size, const char* Field, size_t FieldSize) {
  if (!Out || Size == 0) return;
  size_t n = strnlen(Field, FieldSize);
  if (n > Size - 1) n = Size - 1;
  std::memcpy(Out, Field, n);
  Out[n] = '\0';
}

int ApiSendDriveCommand(USHORT Command, int Letter) {
  CommandPacket p;
  ApiInitRequest(&p, Command);
  return ApiSetLetter(&p, Letter) && ApiSendRequest(&p) ? 1 : 0;
}

int ApiSendPlainCommand(USHORT Command) {
  CommandPacket p;
  ApiInitRequest(&p, Command);
  return ApiSendRequest(&p) ? 1 : 0;
}
