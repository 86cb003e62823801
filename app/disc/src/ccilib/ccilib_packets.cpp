// The packet commands of the drive command library: each fills a frame and hands it to the
// packet transport. No transport carries frames to a drive in this system, so the transport
// answers kCciNotSupported and every packet command reports that, never a success that did
// nothing (a write that wrote nothing, a blank that blanked nothing).
#include <disc/ccilib.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "ccilib_internal.h"

namespace ccilib {
namespace {

constexpr uint32_t kSignature = 0x00494367;
constexpr uint32_t kInProgress = 0x81300035;
constexpr uint32_t kControlStart = 1;
constexpr uint32_t kControlPoll = 1 | 2;
constexpr uint32_t kHeaderSize = 68;
// The parameter and result words after the header, and the frame sizes of the opcodes.
constexpr uint32_t kWord0 = kHeaderSize, kWord1 = kWord0 + 4, kWord2 = kWord1 + 4, kWord3 = kWord2 + 4,
                   kWord4 = kWord3 + 4, kWord5 = kWord4 + 4;
constexpr uint32_t kSessionFrame = 88, kTrackFrame = 116, kReadFrame = 84, kWriteFrame = 92, kFlushFrame = 72,
                   kReserveFrame = 84, kCloseFrame = 72, kFormatFrame = 80, kBlankFrame = 80;

#pragma pack(push, 4)
struct PacketHeader {
  uint32_t Drive;
  uint32_t Opcode;
  uint32_t Control;
  uint32_t Status;
  uint8_t Reserved16[20];
  uint32_t Signature;
  uint8_t Reserved40[28];
};
#pragma pack(pop)
static_assert(sizeof(PacketHeader) == kHeaderSize);

enum Opcode : uint32_t {
  kGetSessionInfo = 3,
  kGetTrackInfo = 6,
  kReadData = 7,
  kWriteData = 8,
  kFlushCache = 9,
  kReserveTrack = 10,
  kCloseTrack = 11,
  kCloseSession = 12,
  kFormatUnit = 23,
  kBlank = 25,
};

// A zeroed frame of Size bytes with its header filled; parameters are words from byte 68.
class Frame {
 public:
  Frame(int Drive, Opcode Code, uint32_t Size) : Bytes_(Size) {
    PacketHeader h{};
    h.Drive = static_cast<uint32_t>(Drive);
    h.Opcode = Code;
    h.Signature = kSignature;
    std::memcpy(Bytes_.data(), &h, sizeof h);
  }
  void Put(uint32_t At, uint32_t Value) { std::memcpy(&Bytes_[At], &Value, sizeof Value); }
  // The parameter words from word 0 on, in order.
  void PutWords(std::initializer_list<uint32_t> Values) {
    uint32_t at = kWord0;
    for (uint32_t v : Values) Put(at, v), at += sizeof v;
  }
  uint32_t Word(uint32_t At) const {
    uint32_t v;
    std::memcpy(&v, &Bytes_[At], sizeof v);
    return v;
  }
  const uint8_t* At(uint32_t Offset) const { return &Bytes_[Offset]; }
  uint32_t Send(uint32_t Control) {
    Put(offsetof(PacketHeader, Control), Control);
    return CCI_SendPacket(Bytes_.data(), static_cast<uint32_t>(Bytes_.size()));
  }
  uint32_t Status() const { return Word(offsetof(PacketHeader, Status)); }

 private:
  std::vector<uint8_t> Bytes_;
};

// Sends the start frame, then polls while the transport says the command is in progress,
// waiting PauseSeconds between polls, at most MaxWaits times. *Waits counts the waits made.
uint32_t StartAndPoll(Frame& F, DWORD PauseSeconds, uint32_t MaxWaits, uint32_t* Waits) {
  uint32_t answer = F.Send(kControlStart);
  if (answer) return answer;
  while ((answer = F.Send(kControlPoll)) != 0) {
    if (F.Status() != kInProgress) return answer;
    if (++*Waits > MaxWaits) return kCciTimedOut;
    Sleep(PauseSeconds * 1000);
  }
  return 0;
}

constexpr DWORD kFormatPauseSeconds = 10, kBlankPauseSeconds = 1;
constexpr uint32_t kLongMaxWaits = 540, kBlankMaxWaits = 600;

}  // namespace
}  // namespace ccilib

using namespace ccilib;

uint32_t CCI_SendPacket(void*, uint32_t) { return kCciNotSupported; }

uint32_t CCI_GetSessionInfo(int Drive, uint32_t Session, void* Result) {
  if (!CCI_CHECK(Result != nullptr)) return kCciInvalidArgument;
  Frame f(Drive, kGetSessionInfo, kSessionFrame);
  f.Put(kWord0, Session);
  const uint32_t answer = f.Send(0);
  if (!answer) std::memcpy(Result, f.At(kWord1), kCciSessionInfoSize);
  return answer;
}

uint32_t CCI_GetTrackInfo(int Drive, uint32_t Track, void* Result) {
  if (!CCI_CHECK(Result != nullptr)) return kCciInvalidArgument;
  Frame f(Drive, kGetTrackInfo, kTrackFrame);
  f.Put(kWord0, Track);
  const uint32_t answer = f.Send(0);
  if (!answer) std::memcpy(Result, f.At(kWord1), kCciTrackInfoSize);
  return answer;
}

uint32_t CCI_ReadData(int Drive, uint32_t Block, uint32_t Count, void* Buffer) {
  if (!CCI_CHECK(Buffer != nullptr) || !CCI_CHECK(Count <= kCciMaxTransferBlocks)) return kCciInvalidArgument;
  Frame f(Drive, kReadData, kReadFrame);
  f.PutWords({Block, Count});
  // The buffer's address (word 2) stays out of the frame: a transport carries the data itself.
  return f.Send(0);
}

uint32_t CCI_WriteData(int Drive, uint32_t Mode, uint32_t Block, uint32_t Count, const void* Buffer,
                       uint32_t* Result) {
  if (!CCI_CHECK(Buffer != nullptr) || !CCI_CHECK(Result != nullptr) || !CCI_CHECK(Count <= kCciMaxTransferBlocks))
    return kCciInvalidArgument;
  Frame f(Drive, kWriteData, kWriteFrame);
  f.PutWords({Block, Count});
  // The buffer's address (word 2) stays out of the frame: a transport carries the data itself.
  f.Put(kWord4, Mode);
  const uint32_t answer = f.Send(0);
  if (!answer) *Result = f.Word(kWord5);
  return answer;
}

uint32_t CCI_FlushCache(int Drive, uint32_t* Result) {
  if (!CCI_CHECK(Result != nullptr)) return kCciInvalidArgument;
  Frame f(Drive, kFlushCache, kFlushFrame);
  const uint32_t answer = f.Send(0);
  if (!answer) *Result = f.Word(kWord0);
  return answer;
}

uint32_t CCI_ReserveTrack(int Drive, uint32_t A, uint32_t B, uint32_t C, uint32_t* Result) {
  if (!CCI_CHECK(Result != nullptr)) return kCciInvalidArgument;
  Frame f(Drive, kReserveTrack, kReserveFrame);
  f.PutWords({A, B, C});
  const uint32_t answer = f.Send(0);
  if (!answer) *Result = f.Word(kWord3);
  return answer;
}

uint32_t CCI_CloseTrack(int Drive) { return Frame(Drive, kCloseTrack, kCloseFrame).Send(0); }

uint32_t CCI_CloseSession(int Drive) { return Frame(Drive, kCloseSession, kCloseFrame).Send(0); }

uint32_t CCI_FormatUnit(int Drive, uint32_t A, uint32_t B, uint32_t C) {
  Frame f(Drive, kFormatUnit, kFormatFrame);
  f.PutWords({A, B, C});
  uint32_t waits = 0;
  return StartAndPoll(f, kFormatPauseSeconds, kLongMaxWaits, &waits);
}

uint32_t CCI_Blank(int Drive, uint32_t BlankType, uint32_t LengthBlocks, uint32_t PacketSize) {
  bool plusRw = false;
  if (BlankType == kCciBlankAll) {
    CciMediaInfo media{};
    if (const uint32_t failed = CCI_GetMediaInfo(Drive, &media)) return failed;
    plusRw = media.Flags & CCI_MEDIA_DVD_PLUS_RW;
  }
  Frame f(Drive, kBlank, kBlankFrame);
  f.PutWords({plusRw ? kCciBlankPlusRw : BlankType, PacketSize, LengthBlocks});
  const bool slow = BlankType == kCciBlankAll;
  const DWORD pause = slow ? kFormatPauseSeconds : kBlankPauseSeconds;
  const uint32_t maxWaits = slow ? kLongMaxWaits : kBlankMaxWaits;
  uint32_t waits = 0;
  if (const uint32_t answer = StartAndPoll(f, pause, maxWaits, &waits)) return answer;
  if (!plusRw) return 0;
  // A DVD+RW formats on after the blank: wait for the media record to say it has finished.
  for (;;) {
    CciMediaInfo media{};
    if (CCI_GetMediaInfo(Drive, &media) == 0 && (media.Flags & CCI_MEDIA_FORMAT_DONE)) return 0;
    if (++waits > kLongMaxWaits) return kCciTimedOut;
    Sleep(kFormatPauseSeconds * 1000);
  }
}

int BlankDisc(int Drive, int Full) {
  return CCI_Blank(Drive, Full ? kCciBlankFull : kCciBlankMinimal, 0, kCciMaxTransferBlocks) == 0;
}
