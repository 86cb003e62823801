// The drive steps with which a packet-written session is closed: the session's layout, a track
// reserved, blocks appended, tracks and the session closed. Each records the failing status and
// step in the caller's context and answers false.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include <windows.h>

#include "image/auto_insert.h"
#include "image/disc_device.h"
#include "image/drive_commands.h"
#include "image/iso_bridge.h"
#include "image/udf_volume_handle.h"

namespace image {

// The last session as GetMediaInfo reads it.
struct SessionLayout {
  uint32_t FirstTrack = 0, FirstTrackSize = 0, FirstTrackState = 0, SessionStart = 0;
  uint32_t LastTrack = 0, FreeBlocks = 0, NextWritable = 0;
  uint32_t MediaFlags = 0;
};

struct CloseSessionContext {
  int Drive = 0;
  bool Udf102 = false;        // the volume is UDF 1.02
  uint32_t RevisionFlags = 0;  // kRevision200: UDF 2.00 where a newer revision is chosen
  uint8_t Finalise = 0;  // 0: keep the disc appendable when there is room
  uint32_t PacketSize = 32;
  bool ImageMode = false;
  HANDLE ImageFile = INVALID_HANDLE_VALUE;  // the session's image, block 0 first
  uint32_t ImageStartBlock = 0;             // its first block a rewritable disc takes (16 when 0)
  // Runs of the second temporary file that go to the disc.
  HANDLE SecondFile = INVALID_HANDLE_VALUE;
  std::vector<ImageExtent> SecondFileExtents;
  UdfVolumeHandle* Volume = nullptr;  // its counts size the next session
  SessionLayout Session;
  uint32_t ErrorCode = 0, FailingStep = 0;  // a status and its DriveStep
  AutoInsertSwitch* AutoInsert = nullptr;   // null: no recorder runtime

  // Records a failure (step 0: the engine's own, no drive command's); answers false.
  bool Fail(uint32_t Status, uint32_t Step = 0) {
    ErrorCode = Status;
    FailingStep = Step;
    return false;
  }
  bool Fail(uint32_t Status, DriveStep Step) { return Fail(Status, uint32_t(Step)); }
  // The pause between two attempts to close the session; the system's sleep when empty.
  std::function<void(uint32_t Milliseconds)> Wait;
};

constexpr uint32_t kRevision200 = 0xC0000;
constexpr uint32_t kCloseAttempts = 12;
constexpr uint32_t kCloseRetryMilliseconds = 10000;
// A reservation the drive answers with this has been made.
constexpr uint32_t kTrackAlreadyReserved = 0x81500053;

// The blocks a UDF volume for Files and Directories needs beyond the current session.
uint32_t UdfSizeEstimate(uint32_t Files, uint32_t Directories, bool Flag);

// 0 or the failing status, its step in *Step.
uint32_t GetMediaInfo(DriveCommands& Commands, int Drive, SessionLayout* Layout, uint32_t* Step);
bool ReserveTrack(DriveCommands& Commands, CloseSessionContext& Context, uint32_t Size, uint32_t Mode);
// Count (at most a transfer) blocks at the session's next writable block, which then advances.
bool WriteBlocks(DriveCommands& Commands, CloseSessionContext& Context, const void* Data, uint32_t Count,
                 uint32_t* Block);
bool CloseTrack(DriveCommands& Commands, CloseSessionContext& Context, uint32_t Track);
// Up to kCloseAttempts closes, Wait between them (and after the last failure). Appendable when
// Finalise is 0 and the next session has room for the handle's tree.
bool CloseSession(DriveCommands& Commands, CloseSessionContext& Context);
// The drive's cache flushed, then the session's layout read again.
bool FlushCacheAndGetMediaInfo(DriveCommands& Commands, CloseSessionContext& Context);
// The text a close-session failure code shows (null for a code without one), and the message
// box "CloseSessionException" that shows it.
const char* CloseSessionExceptionText(uint32_t Code);
void ShowCloseSessionException(uint32_t Code);
// Ends a write-once session whose VAT entry is at VatBlock: zeros up to the last block of a
// packet (43 blocks in the track at least), a copy of the anchor at session start + 512 there,
// 255 zero blocks, then the VAT entry again, restamped, as the track's last block; then the
// drive flushed and the last track closed. A VAT entry or anchor that fails its checks is
// kStatusMalformedDisc. True when all succeeded.
bool AddGrvfsEndingBlocks(DriveCommands& Commands, CloseSessionContext& Context, uint32_t VatBlock);
// Every track from the last to the session's first, then the session with auto-insert off;
// false (with the first failure) when any of them would not close or auto-insert stayed on.
bool CloseTracksAndSession(DriveCommands& Commands, CloseSessionContext& Context);

}  // namespace image
