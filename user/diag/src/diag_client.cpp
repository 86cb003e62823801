/*
 * Talks to the diagnostics device through one shared handle. Each request goes out as a numbered
 * control code with one block that carries the question in and the answer back. The fixed
 * four-word requests share AskWords, while window names and line text build blocks of their own,
 * and a failed request comes back as zero.
 */
#include "diag_client.h"

#include <diag/wire/diag_ioctl.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

HANDLE gDevice = INVALID_HANDLE_VALUE;

// A failed open leaves the invalid value in place, so the next request tries to open the device
// again.
HANDLE Device() {
  if (gDevice == INVALID_HANDLE_VALUE)
    gDevice = CreateFileA("\\\\.\\BQDIAGV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return gDevice;
}

// Copies the bytes rather than casting, since a char block promises no ULONG alignment.
ULONG Word(const void* Block, int I) {
  ULONG v;
  std::memcpy(&v, static_cast<const char*>(Block) + 4 * I, 4);
  return v;
}

// A request whose block is four words in and out.
ULONG AskWords(ULONG N, ULONG W0, ULONG* Out = nullptr) {
  ULONG block[4] = {W0, 0, 0, 0};
  // The block still holds W0 after a failed request; without the clearing the question would be
  // returned as the answer.
  if (!DiagClientSendRequest(N, block, sizeof block)) std::fill(block, block + 4, 0u);
  if (Out) std::copy(block, block + 4, Out);
  return block[0];
}

}  // namespace

DWORD DiagClientSendRequest(ULONG N, void* Block, DWORD Length) {
  if (Length < DIAG_MIN_BLOCK) return 0;
  HANDLE device = Device();
  if (device == INVALID_HANDLE_VALUE) return 0;
  DWORD returned = 0;
  if (!DeviceIoControl(device, DiagControlCode(N), Block, Length, Block, Length, &returned, nullptr)) return 0;
  return returned;
}

ULONG DiagClientGetVersion() { return AskWords(0, 0); }
ULONG DiagClientGetChangeCount() { return AskWords(1, 0); }

ULONG DiagClientGetWindowName(ULONG Index, LPSTR Name, ULONG Size) {
  Size = std::min<ULONG>(Size, 50);
  // Emptied first, so that the caller has a terminated string even when the request fails.
  if (Name && Size) Name[0] = '\0';
  // The answer is the id in four bytes and then the name: Size 50 needs 54 bytes, while Size 0 is
  // raised to the minimum block.
  std::vector<char> block(std::max<ULONG>(Size + 4, DIAG_MIN_BLOCK), 0);
  const ULONG request[2] = {Index, Size};
  std::memcpy(block.data(), request, sizeof request);
  if (!DiagClientSendRequest(2, block.data(), DWORD(block.size()))) return 0;
  const ULONG id = Word(block.data(), 0);
  if (id && Name && Size > 16) {
    std::memcpy(Name, block.data() + 4, Size);
    Name[Size - 1] = '\0';
  }
  return id;
}

ULONG DiagClientOpenReader(ULONG Id) { return AskWords(3, Id); }
void DiagClientCloseReader(ULONG Reader) { AskWords(4, Reader); }

ULONG DiagClientReaderState(ULONG Reader, ULONG* OpenLine, ULONG* OpenLength, ULONG* Closed) {
  ULONG out[4];
  AskWords(5, Reader, out);
  if (OpenLine) *OpenLine = out[1];
  if (OpenLength) *OpenLength = out[2];
  if (Closed) *Closed = out[3];
  return out[0];
}

ULONG DiagClientReadLine(ULONG Reader, ULONG Line, ULONG Column, LPSTR Buffer, ULONG Size) {
  // The caller's buffer carries the request when it is long enough; a short one borrows a block.
  char small[DIAG_MIN_BLOCK];
  char* block = Size > DIAG_MIN_BLOCK ? Buffer : small;
  const ULONG length = std::max<ULONG>(Size, DIAG_MIN_BLOCK);
  const ULONG request[4] = {Reader, Line, Column, Size};
  std::memcpy(block, request, sizeof request);
  // With Size 10 the request still uses a minimum block, so the answer may be longer than the
  // caller's buffer and is cut to 10.
  const ULONG count = std::min<ULONG>(DiagClientSendRequest(6, block, length), Size);
  if (block == small) std::memcpy(Buffer, small, count);
  return count;
}

void DiagClientClose() {
  if (gDevice != INVALID_HANDLE_VALUE) CloseHandle(gDevice);
  gDevice = INVALID_HANDLE_VALUE;
}
