/*
 * Moves blocks between memory, image files and a disc that is written in packets. WriteUnaligned
 * cuts a run at packet boundaries: a partly covered packet is read, patched and written back by
 * MergePacket, a fully covered one goes straight from the caller's data. ReadData repeats a read
 * while the drive returns one of a few listed statuses. DumpDiscImage and RestoreDiscImage copy
 * packet by packet between disc and file, block 0 lying at file offset 0. Status 0 is success, and
 * a failed packet ends the work with the earlier ones already written.
 */
#include "image/disc_transfers.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "image/engine_status.h"
#include "image/portable_helpers.h"
#include "image/temp_file.h"

namespace image {

namespace {
constexpr uint32_t kBecomingReady[] = {0x81300031, 0x81300032, 0x81300033, 0x81300035};
constexpr int kReadyRetries = 5;
constexpr uint32_t kReadyWaitMs = 500;
constexpr uint32_t kDumpBlocks = 64000;

// Reads the packet at Base, puts Count blocks of Data in at Offset and writes it back.
uint32_t MergePacket(DiscDevice& Device, std::vector<uint8_t>& Packet, uint32_t Base, uint32_t Offset,
                     uint32_t Count, const uint8_t* Data) {
  if (uint32_t s = Device.ReadBlocks(Packet.data(), Base, kPacketBlocks)) return s;
  std::memcpy(Packet.data() + size_t(Offset) * kBlockSize, Data, size_t(Count) * kBlockSize);
  return Device.WriteBlockRun(Base, kPacketBlocks, Packet.data());
}
}  // namespace

void SleepMilliseconds(uint32_t Milliseconds) { Sleep(Milliseconds); }

uint32_t WriteUnaligned(DiscDevice& Device, uint32_t FirstBlock, uint32_t Count, const void* Data) {
  if (!Data) return kStatusMissingArgument;
  const uint8_t* bytes = static_cast<const uint8_t*>(Data);
  const uint32_t offset = FirstBlock % kPacketBlocks;
  // An aligned whole packet needs no merge, and this path returns without the FlushCache that ends
  // the others.
  if (offset == 0 && Count == kPacketBlocks) return Device.WriteBlockRun(FirstBlock, kPacketBlocks, bytes);
  std::vector<uint8_t> packet;
  try {
    packet.resize(kPacketBytes);
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  }
  uint32_t base = FirstBlock - offset;
  if (offset + Count <= kPacketBlocks) {
    if (uint32_t s = MergePacket(Device, packet, base, offset, Count, bytes)) return s;
    return Device.FlushCache();
  }
  // The first packet, partial at its start.
  const uint32_t head = kPacketBlocks - offset;
  // With 32-block packets, 70 blocks from block 40 give offset 8 and base 32: 24 blocks are merged
  // here, one whole packet goes to 64, and the last 14 are merged at 96.
  if (uint32_t s = MergePacket(Device, packet, base, offset, head, bytes)) return s;
  bytes += size_t(head) * kBlockSize;
  Count -= head;
  base += kPacketBlocks;
  // Whole packets straight from the data.
  for (; Count >= kPacketBlocks; Count -= kPacketBlocks, base += kPacketBlocks, bytes += kPacketBytes)
    if (uint32_t s = Device.WriteBlockRun(base, kPacketBlocks, bytes)) return s;
  if (Count == 0) return Device.FlushCache();
  // The last, partial packet: its read must see what was written before it.
  if (uint32_t s = Device.FlushCache()) return s;
  if (uint32_t s = MergePacket(Device, packet, base, 0, Count, bytes)) return s;
  return Device.FlushCache();
}

uint32_t ReadData(DriveCommands& Commands, int Drive, uint32_t FirstBlock, uint32_t Count, void* Buffer,
                  RetryWait Wait) {
  uint32_t s = Commands.ReadData(Drive, FirstBlock, Count, Buffer);
  // Up to five more reads follow the first, 500 ms apart when Wait is given; the last status is
  // returned even if it is still in the list.
  for (int retry = 0; retry < kReadyRetries && std::ranges::find(kBecomingReady, s) != std::end(kBecomingReady);
       ++retry) {
    if (Wait) Wait(kReadyWaitMs);
    s = Commands.ReadData(Drive, FirstBlock, Count, Buffer);
  }
  return s;
}

uint32_t DumpDiscImage(DiscDevice& Device, std::string* Name) {
  std::unique_ptr<TempFile> file = TempFile::Create("image_backup_", ".img");
  if (!file) return kStatusMissingArgument;
  std::vector<uint8_t> packet(kPacketBytes);
  uint32_t status = 0;
  for (uint32_t block = 0; block < kDumpBlocks; block += kPacketBlocks) {
    if ((status = Device.ReadBlocks(packet.data(), block, kPacketBlocks))) break;
    DWORD written = 0;
    if (!WriteFile(file->Handle(), packet.data(), kPacketBytes, &written, nullptr) || written != kPacketBytes) {
      // A short write can leave the last error at 0, so status falls back to a nonzero code and
      // the dump can't pass as complete.
      status = GetLastError() ? GetLastError() : kStatusMissingArgument;
      break;
    }
  }
  // Keep() is called after a failure as well, so Name is filled in whatever the status.
  if (Name) *Name = file->Keep();
  else file->Keep();
  return status;
}

uint32_t RestoreDiscImage(const char* FileName, DiscDevice& Device) {
  if (!FileName) return kStatusMissingArgument;
  HANDLE f = CreateFileA(FileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return GetLastError();
  std::vector<uint8_t> packet(kPacketBytes);
  uint32_t status = 0;
  for (uint32_t block = 0;; block += kPacketBlocks) {
    DWORD got = 0;
    if (!ReadFile(f, packet.data(), kPacketBytes, &got, nullptr) || got != kPacketBytes) break;
    if ((status = Device.WriteBlockRun(block, kPacketBlocks, packet.data()))) break;
  }
  CloseHandle(f);
  return status;
}

}  // namespace image
