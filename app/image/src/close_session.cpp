/*
 * Brings a session to its end on the drive: reads the disc layout, reserves and writes tracks,
 * closes them and then the session. FlushCacheAndGetMediaInfo fills Context.Session, on which
 * WriteBlocks and the closing calls depend, so it has to run before them. Drive failures go
 * through Context.Fail with the step they belong to, and the caller gets false.
 */
#include "image/close_session.h"

#include <algorithm>

#include <win32/message_box_api.h>

#include "image/disc_device.h"
#include "image/disc_transfers.h"

namespace image {

namespace {
constexpr uint32_t kPassedOverSession = 255;
constexpr int64_t kSessionReserve = 300;

uint32_t CeilDiv(uint64_t A, uint64_t B) { return uint32_t((A + B - 1) / B); }

struct ExceptionText {
  uint32_t Code;
  const char* Text;
};
constexpr ExceptionText kExceptionTexts[] = {
    {0, "NoException"},
    {1, "ErrorWritingUdfReader"},
    {2, "ErrorInMakeIsoImage"},
    {3, "ErrorExit"},
    {2000, "ErrorFatal "},
    {2001, "ErrorFatalWritingUdfReader"},
    {2002, "ErrorFatalInitializingDisc"},
    {2003, "ErrorFatalDeviceCommand"},
    {2004, "ErrorFatalMemory"},
    {2005, "ErrorFatalHandle"},
    {2006, "ErrorFatalUdfPopulate"},
    {2007, "ErrorFatalBadIsoTrack"},
    {2008, "ErrorFatalCopyAVDP"},
    {2009, "ErrorFatalAutoInsert"},
    {2010, "ErrorFatalWriteIsoTracks"},
    {2011, "ErrorFatalAddGrvfsEndingBlocks"},
    {2012, "ErrorFatalWriteRWIsoData"},
};
}  // namespace

const char* CloseSessionExceptionText(uint32_t Code) {
  for (const ExceptionText& e : kExceptionTexts)
    if (e.Code == Code) return e.Text;
  return nullptr;
}

// A code without a text shows no box.
void ShowCloseSessionException(uint32_t Code) {
  if (const char* text = CloseSessionExceptionText(Code)) MessageBoxA(nullptr, text, "CloseSessionException", MB_OK);
}

bool FlushCacheAndGetMediaInfo(DriveCommands& Commands, CloseSessionContext& Context) {
  uint32_t next = 0;
  // Flushed first, so that the layout is read after pending writes have reached the disc.
  if (uint32_t s = Commands.FlushCache(Context.Drive, &next)) return Context.Fail(s, DriveStep::FlushCache);
  uint32_t step = 0;
  if (uint32_t s = GetMediaInfo(Commands, Context.Drive, &Context.Session, &step)) return Context.Fail(s, step);
  return true;
}

// For 1000 files and 100 directories k is 63 + 8 + 200 = 271 and n is 1100 + 110 = 1210. With Flag
// the answer is 271 - 176 = 95; without it e is 47, g is 1149, and the answer is 1848.
uint32_t UdfSizeEstimate(uint32_t Files, uint32_t Directories, bool Flag) {
  if (Files == 0 && Directories == 0) return 7500;
  const int64_t f = Files, d = Directories;
  const int64_t k = CeilDiv(f, 16) + 4 * int64_t(CeilDiv(d, 60)) + 2 * d;
  const int64_t n = f + d + CeilDiv(204 * uint64_t(f + d), 2048);
  if (Flag) return k + 48 > 224 ? uint32_t(k - 176) : 0;
  // Trees this small need no extra room, and CloseSession takes the 0 as no objection to an
  // appendable disc.
  if (k <= 224 && n <= 61) return 0;
  const int64_t e = std::max<int64_t>(k - 224, 0), g = std::max<int64_t>(n - 61, 0);
  // 904 is the floor: e + g = 252 is the first sum to take the formula, and it gives 904 too.
  return e + g + 48 > 299 ? uint32_t(e + g + 652) : 904;
}

// Step names the query under way, so after a failure it tells the caller which one failed; it is 0
// on success. Free space and next writable block come from the last track, start and size from the
// first track of that track's session.
uint32_t GetMediaInfo(DriveCommands& Commands, int Drive, SessionLayout* Layout, uint32_t* Step) {
  *Layout = {};
  CciMediaInfo media{};
  *Step = uint32_t(DriveStep::MediaInfo);
  if (uint32_t s = Commands.GetMediaInfo(Drive, &media)) return s;
  CciTrackRecord last{};
  uint32_t lastTrack = media.LastTrack;
  *Step = uint32_t(DriveStep::TrackInfo);
  // A last track that cannot be read, or that the drive marks as passed over, gives way to the
  // one after it.
  if (Commands.GetTrackInfo(Drive, lastTrack, &last) || last.Session == kPassedOverSession)
    if (uint32_t s = Commands.GetTrackInfo(Drive, ++lastTrack, &last)) return s;
  Layout->LastTrack = lastTrack;
  Layout->FreeBlocks = last.Free;
  Layout->NextWritable = last.NextWritable;
  CciSessionRecord session{};
  *Step = uint32_t(DriveStep::SessionInfo);
  if (uint32_t s = Commands.GetSessionInfo(Drive, last.Session, &session)) return s;
  CciTrackRecord first{};
  *Step = uint32_t(DriveStep::TrackInfo);
  if (uint32_t s = Commands.GetTrackInfo(Drive, session.FirstTrack, &first)) return s;
  Layout->FirstTrack = session.FirstTrack;
  Layout->FirstTrackSize = first.Size;
  Layout->SessionStart = first.Start;
  Layout->FirstTrackState = first.State;
  Layout->MediaFlags = media.Flags;
  *Step = 0;
  return 0;
}

bool ReserveTrack(DriveCommands& Commands, CloseSessionContext& Context, uint32_t Size, uint32_t Mode) {
  uint32_t track = 0;
  const uint32_t s = Commands.ReserveTrack(Context.Drive, Mode, Size, 0, &track);
  // A track reserved earlier serves as well, so that status is no failure.
  if (s && s != kTrackAlreadyReserved) return Context.Fail(s, DriveStep::ReserveTrack);
  return true;
}

bool WriteBlocks(DriveCommands& Commands, CloseSessionContext& Context, const void* Data, uint32_t Count,
                 uint32_t* Block) {
  const uint32_t at = Context.Session.NextWritable;
  uint32_t next = 0;
  if (uint32_t s = Commands.WriteData(Context.Drive, 0, at, Count, Data, &next)) return Context.Fail(s, DriveStep::Write);
  if (Block) *Block = at;
  // Moved on by the count written, so successive calls append without asking the drive again; a
  // failed write leaves it unchanged.
  Context.Session.NextWritable = at + Count;
  return true;
}

bool CloseTrack(DriveCommands& Commands, CloseSessionContext& Context, uint32_t Track) {
  if (uint32_t s = Commands.CloseTrack(Context.Drive, Track)) return Context.Fail(s, DriveStep::CloseTrack);
  return true;
}

bool CloseSession(DriveCommands& Commands, CloseSessionContext& Context) {
  // In image mode, or when the nodes cannot be counted, the flag follows Finalise alone.
  uint32_t flag = Context.Finalise == 0 ? 1 : 0;
  uint32_t files = 0, folders = 0;
  if (flag && !Context.ImageMode && GetNodeCounts(Context.Volume, &files, &folders)) {
    // Appendable only when the next session can hold this tree's volume again.
    const uint32_t needed = UdfSizeEstimate(files, folders, false);
    // An estimate of 1848 needs at least 2148 free blocks. Signed 64-bit arithmetic keeps fewer
    // than 300 free blocks from wrapping to a huge number.
    if (needed && int64_t(needed) > int64_t(Context.Session.FreeBlocks) - kSessionReserve) flag = 0;
  }
  for (uint32_t attempt = 0; attempt < kCloseAttempts; ++attempt) {
    const uint32_t s = Commands.CloseSession(Context.Drive, flag);
    if (s == 0) {
      // Clears what earlier attempts recorded, and with it a track failure, which is why
      // CloseTracksAndSession keeps its own copy.
      Context.ErrorCode = Context.FailingStep = 0;
      return true;
    }
    Context.Fail(s, DriveStep::CloseSession);
    if (Context.Wait) Context.Wait(kCloseRetryMilliseconds);
    else SleepMilliseconds(kCloseRetryMilliseconds);
  }
  return false;
}

bool CloseTracksAndSession(DriveCommands& Commands, CloseSessionContext& Context) {
  uint32_t trackStatus = 0;
  // Runs from last to first and keeps only the first failure. The test for t > 0 ends the loop
  // when FirstTrack is 0, where the unsigned counter would wrap.
  for (uint32_t t = Context.Session.LastTrack; t >= Context.Session.FirstTrack && t > 0; --t)
    if (!CloseTrack(Commands, Context, t) && !trackStatus) trackStatus = Context.ErrorCode;
  // Lives until the function returns, so it spans all the retries in CloseSession.
  const AutoInsertPause pause(Context.AutoInsert);
  if (!pause.Paused()) return Context.Fail(kAutoInsertFailed, DriveStep(kAutoInsertStep));
  // The session is closed all the same; a track that would not close is still reported.
  if (!CloseSession(Commands, Context)) return false;
  if (trackStatus) return Context.Fail(trackStatus, DriveStep::CloseTrack);
  return true;
}

}  // namespace image
