// The library's per-process state and the packet transport every export goes through.
#pragma once
#include <api/zevapi.h>

#include <cstring>
#include <mutex>
#include <vector>

// One per process: made when the library is loaded (or by MekInitInstance), gone at unload.
struct ApiInstance {
  HWND HiddenWindow = nullptr;  // the callback window, made by MekInitCallbacks1
  HANDLE Device = nullptr;      // "\\.\ZEVIFS" after a good handshake, else null
  bool ClassRegistered = false;
  HWND Owner = nullptr;         // receives the forwarded WM_CLOSE and WM_ENDSESSION
  DWORD ProcessId = 0;

  // The callback waiter threads run code of this library: the instance's end wakes them with
  // WaiterStop and waits for them, so that the program may unload the library right after.
  std::mutex WaitersLock;
  HANDLE WaiterStop = nullptr;  // manual-reset event, made with the first waiter
  std::vector<HANDLE> Waiters;  // their thread handles; guarded by WaitersLock
  bool Ending = false;          // no waiter starts once set; guarded by WaitersLock
};

// The calling process's instance, or null.
ApiInstance* ApiFindInstance();
// Zeroes the packet and sets the version and the command.
void ApiInitRequest(CommandPacket* Packet, USHORT Command);
// True when the core carried the command out: an open device, a good control request, a whole
// packet back and the result flag set.
bool ApiSendRequest(CommandPacket* Packet);

// A drive-bound packet: the letter goes in as given; a letter outside 'A'..'Z' (after upper-casing
// when Upper) never reaches the core.
bool ApiSetLetter(CommandPacket* Packet, int Letter);

// Copies Text (null: empty) into a field of Size bytes, cut to Size - 1 and terminated.
void ApiCopyField(char* Field, size_t Size, LPCSTR Text);
template <size_t N>
void ApiCopyField(char (&Field)[N], LPCSTR Text) {
  ApiCopyField(Field, N, Text);
}
// Copies a terminated field out to Out (Size bytes), cut and terminated; nothing when either is 0.
void ApiCopyOut(LPSTR Out, DWORD Size, const char* Field, size_t FieldSize);

// The result of the simple exports: the command for the drive, nothing else in or out.
int ApiSendDriveCommand(USHORT Command, int Letter);
int ApiSendPlainCommand(USHORT Command);
