// The recorder's internal state and the command handlers that work on it. Each
// recorder_commands_*.cpp holds one group of commands.
#pragma once
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "medium_layout.h"
#include "scsi/scsi_bytes.h"
#include "scsi/sense_codes.h"
#include "storage/recorder.h"

namespace storage {

// Big-endian field helpers for CDBs and returned data.
using scsi::Get16;
using scsi::Get24;
using scsi::Get32;
using scsi::Put16;
using scsi::Put24;
using scsi::Put32;

// Sense codes, shared with the other emulated devices.
using scsi::SenseCode;
namespace sense = scsi::sense;

// A long operation: the drive is not ready until it ends. Sent with the immediate bit, the
// command completes at once; without it, the command completes when the operation ends.
enum class LongOperation : uint8_t { None, Format, Blank, Close, Flush };

// Media event codes of GET EVENT STATUS NOTIFICATION.
enum : uint8_t {
  kMediaEventNone = 0,
  kMediaEventEjectRequest = 1,
  kMediaEventNewMedia = 2,
  kMediaEventRemoval = 3,
};

// Mode page 5 as the host set it.
struct WriteParameters {
  uint8_t WriteType = 1;  // 0 packet/incremental, 1 track at once, 2 session at once
  bool TestWrite = false;
  bool Bufe = false;
  bool LinkSizeValid = false;
  uint8_t MultiSession = 0;  // 0 none (finalise at close), 1 next session not allowed, 3 allowed
  bool FixedPacket = false;
  bool Copy = false;
  uint8_t TrackMode = 4;
  uint8_t DataBlockType = 8;  // 8 Mode 1, 10 Mode 2 Form 1
  uint8_t LinkSize = 7;
  uint8_t HostApplicationCode = 0;
  uint8_t SessionFormat = 0;
  uint32_t PacketSize = 0;
  uint16_t AudioPause = 150;
};

// What the older command sets keep beside the MMC state (vendor_commands.h); it lasts while the
// medium stays in the drive.
struct VendorState {
  // Class 1: a reset met data still in the buffer; the drive waits for its recovery command.
  bool RecoveryNeeded = false;
  // Class 4: the host may write the pregap of a blank disc's first track itself, from -145 on;
  // PregapNext is where it continues. A TDI block at its start declares fixed packets.
  int32_t PregapNext = -145;
  bool PregapPending = false;  // pregap blocks written since the last flush
  uint32_t TdiPacket = 0;      // packet size the TDI block declared, 0 for none
  // Class 4: the end of the track the host defined with 0xB3 (exclusive), when it did.
  bool TrackLimitSet = false;
  int64_t TrackStart = 0, TrackLimit = 0;
  // Class 2: session the next MODE SENSE of page 0x22 describes (0: the last), write mode
  // bits and the track the host chose to write.
  uint8_t SessionSelector = 0;
  uint8_t WriteMode = 0;
  uint8_t TrackToWrite = 0;
  // Class 4: the session parameters of the last 0xC2 flag list.
  bool SessionListSet = false;
  uint8_t SessionFlag = 0, SessionValue = 0;
};

struct RecorderCore {
  explicit RecorderCore(RecorderModel M) : Model(std::move(M)) {}

  RecorderModel Model;
  std::mutex Lock;
  uint32_t LongOperationSpeedup = 1;
  VendorState Vendor;

  std::unique_ptr<Medium> Disc;
  bool TrayOpen = false;
  uint64_t ReadyAtMs = 0;  // becoming ready until then
  std::deque<SenseCode> UnitAttentions;
  SenseCode LastSense = sense::kNoSense;
  uint32_t LastInformation = 0;
  bool LastInformationValid = false;
  bool Prevent = false;
  bool PersistentPrevent = false;
  uint8_t MediaEvent = kMediaEventNone;
  // The eject button was pressed while removal was prevented; the next TEST UNIT READY says so
  // (OPERATOR MEDIUM REMOVAL REQUEST) without holding up other commands.
  bool RemovalRequested = false;
  uint8_t OperationalEvent = 0;
  uint8_t PowerEvent = 0;

  // Mode pages.
  WriteParameters Write;
  uint8_t ErrorRecovery = 0x00;  // page 1 byte 2
  uint8_t ReadRetries = 8;
  bool WriteCache = true;         // page 8 WCE
  bool MrwGaa = false;            // page 3 LBA space
  uint8_t VendorEraseMode = 0;    // page 0x2F byte 2
  // Speeds in kB/s as SET CD SPEED counts them, 0 meaning the fastest.
  uint32_t ReadSpeed = 0, WriteSpeed = 0;

  LongOperation Operation = LongOperation::None;
  uint64_t OperationStartMs = 0, OperationEndMs = 0;
  bool HoldCommand = false;  // the running command completes when the operation ends
  bool PendingFlush = false;  // blocks written since the last flush
  uint32_t CachedBlocks = 0;  // of those, the ones still in the drive's buffer
  uint32_t WritingTrack = 0;  // track of the open packet

  // Faults.
  std::set<uint32_t> MediumErrors;
  uint64_t NotReadyUntilMs = 0;
  uint8_t NotReadyAscq = 1;
  uint32_t BusyCommands = 0;
  // Commands of this opcode wait unanswered until the one clock reaches the time (a hung drive).
  uint8_t UnansweredOpcode = 0;
  uint64_t UnansweredUntilMs = 0;
  uint32_t RemoveAfterBlocks = 0;
  bool RemoveArmed = false;

  RecorderCounters Counters;
  uint32_t HeadLba = 0;

  // Helpers of recorder.cpp.
  const ProfileInfo* Info() const { return Disc ? &Disc->Info() : nullptr; }
  MediumState& State() { return Disc->State(); }
  bool DriveSupports(uint16_t Profile) const;
  uint16_t CurrentProfile() const;  // 0 without a usable medium
  void MediumLoaded();
  void SaveDisc();
  void OpenTray();
  void AccountTransfer(uint32_t Lba, uint32_t Blocks, bool Write);
  uint32_t SpeedKBps(bool Write) const;  // effective speed for the current medium

  // Long operations (long_operations.cpp).
  void FinishOperationIfDue(uint64_t NowMs);
  uint16_t OperationProgress(uint64_t NowMs) const;
  // Starts Op for DurationMs; without Immediate the running command waits for its end.
  void BeginOperation(LongOperation Op, uint64_t DurationMs, bool Immediate);

  // Background formatting of DVD+RW and MRW media (background_format.cpp).
  void AdvanceBackgroundFormat(uint64_t NowMs);
  uint64_t BackgroundFormatLastMs = 0;
};

uint64_t RecorderNowMs();

// States whose sense data differs between the command sets: the MMC answer is given, the
// older sets answer with their own codes (command_set_sense.cpp).
enum class SenseCase : uint8_t {
  BecomingReady,     // spinning up after a load
  UnusableDisc,      // a disc the drive cannot read
  BlankBlock,        // a read of an unrecorded block
  NoToc,             // READ TOC before any session was closed
  NotWritable,       // a write that does not start at a next writable address
  DiscFull,          // a write past the last possible lead-out
  TrackFull,         // a write past the end of a reserved or defined track
  OutOfSequence,     // a vendor command the disc's state does not allow now
};
SenseCode SenseFor(const RecorderCore& C, SenseCase Case, SenseCode Mmc);
inline bool IsMmc(const RecorderCore& C) { return C.Model.Commands == CommandSet::Mmc; }

// Whether the drive can take a medium command now; when not, *Refusal holds the answer (no
// medium, not ready, becoming ready, a long operation, an unusable disc, a recovery pending
// unless the command is the one that recovers).
bool MediumReady(RecorderCore& C, uint64_t NowMs, ScsiResult* Refusal, bool Recovering = false);

// A command's answer under construction.
struct Reply {
  ScsiResult Result;
  RecorderCore* Core = nullptr;
};

ScsiResult Good(uint32_t Transferred = 0);
// Check condition with fixed-format sense; Information goes to bytes 3-6 when Valid.
ScsiResult Check(RecorderCore& C, SenseCode Code, bool InfoValid = false, uint32_t Info = 0,
                 int Progress = -1);
// Copies Length bytes of Answer into the data-in buffer, cut to the allocation length and the
// buffer; returns the GOOD result.
ScsiResult DataIn(const ScsiCommand& Cmd, const uint8_t* Answer, uint32_t Length,
                  uint32_t Allocation);

using Handler = ScsiResult (*)(RecorderCore&, const ScsiCommand&);

// Command groups.
ScsiResult CmdTestUnitReady(RecorderCore&, const ScsiCommand&);
ScsiResult CmdRequestSense(RecorderCore&, const ScsiCommand&);
ScsiResult CmdInquiry(RecorderCore&, const ScsiCommand&);
ScsiResult CmdStartStopUnit(RecorderCore&, const ScsiCommand&);
ScsiResult CmdLoadUnloadMedium(RecorderCore&, const ScsiCommand&);
ScsiResult CmdReadBufferCapacity(RecorderCore&, const ScsiCommand&);
ScsiResult CmdPreventAllow(RecorderCore&, const ScsiCommand&);
ScsiResult CmdModeSense(RecorderCore&, const ScsiCommand&);
ScsiResult CmdModeSelect(RecorderCore&, const ScsiCommand&);
ScsiResult CmdReadCapacity(RecorderCore&, const ScsiCommand&);
ScsiResult CmdRead(RecorderCore&, const ScsiCommand&);
ScsiResult CmdWrite(RecorderCore&, const ScsiCommand&);
ScsiResult CmdVerify(RecorderCore&, const ScsiCommand&);
ScsiResult CmdSynchronizeCache(RecorderCore&, const ScsiCommand&);
ScsiResult CmdGetConfiguration(RecorderCore&, const ScsiCommand&);
ScsiResult CmdGetEventStatus(RecorderCore&, const ScsiCommand&);
ScsiResult CmdReadTocPmaAtip(RecorderCore&, const ScsiCommand&);
ScsiResult CmdReadDiscInformation(RecorderCore&, const ScsiCommand&);
ScsiResult CmdReadTrackInformation(RecorderCore&, const ScsiCommand&);
ScsiResult CmdReadDiscStructure(RecorderCore&, const ScsiCommand&);
ScsiResult CmdReadFormatCapacities(RecorderCore&, const ScsiCommand&);
ScsiResult CmdGetPerformance(RecorderCore&, const ScsiCommand&);
ScsiResult CmdSetCdSpeed(RecorderCore&, const ScsiCommand&);
ScsiResult CmdSendOpc(RecorderCore&, const ScsiCommand&);
ScsiResult CmdReserveTrack(RecorderCore&, const ScsiCommand&);
ScsiResult CmdCloseTrackSession(RecorderCore&, const ScsiCommand&);
ScsiResult CmdBlank(RecorderCore&, const ScsiCommand&);
ScsiResult CmdFormatUnit(RecorderCore&, const ScsiCommand&);
ScsiResult CmdMechanismStatus(RecorderCore&, const ScsiCommand&);

// Sequential recording (write_once_track.cpp).
// Flushes the open packet: link blocks on CD, ECC padding on DVD and BD.
void FlushPacket(RecorderCore& C);
// The track whose next writable address a write must start at; null when Lba is not one.
TrackRecord* WritableTrackAt(MediumState& S, uint32_t Lba);
TrackRecord* InvisibleTrack(MediumState& S);
// Closes a track: it becomes complete at its recorded size; a new invisible track follows when
// it was the invisible one.
void CloseTrack(RecorderCore& C, TrackRecord& T);
// Closes the last session; Finalise forbids further sessions.
void CloseSession(RecorderCore& C, bool Finalise);
// Whether a block holds recorded data that can be read back.
bool BlockReadable(const MediumState& S, uint32_t Lba);
// The last recorded block + 1 over all tracks (0 on a blank disc).
uint32_t RecordedEnd(const MediumState& S);
// Gap between the end of one track and the start of the next.
uint32_t TrackGap(const ProfileInfo& Info);
uint32_t SessionGap(const ProfileInfo& Info, uint32_t SessionNumber);
// Blocks a fresh session may use; 0 when no further session fits.
uint32_t LastPossibleLeadOut(const MediumState& S);
// Where writes into a track must end: its reserved end, or for the invisible track the last
// possible lead-out.
uint32_t WriteLimit(const MediumState& S, const TrackRecord& T);
// Whether a session holds data or a reservation; and its first track (null when none).
bool SessionHasData(const MediumState& S, uint32_t Session);
const TrackRecord* FirstTrackOf(const MediumState& S, uint32_t Session);

// Configuration features (features.cpp): writes the descriptor of Feature into Out (room for
// 132 bytes), returns its length or 0 when the drive does not have it.
uint32_t BuildFeature(const RecorderCore& C, uint16_t Feature, uint8_t* Out);
// The feature numbers the drive lists, in ascending order.
const std::vector<uint16_t>& FeatureList();

// Formats of the medium (format_options.cpp), in the order READ FORMAT CAPACITIES lists them.
struct FormatOption {
  uint8_t Type;
  uint32_t Blocks;     // user blocks of the format (the largest a host may ask)
  uint32_t Parameter;  // type dependent parameter
};
std::vector<FormatOption> FormatOptions(const MediumState& S);
uint32_t MrwUserBlocks(const MediumState& S);
uint32_t MrwSpareBlocks(const MediumState& S);
uint32_t DvdRamPrimarySpare(uint32_t Capacity);
uint32_t DvdRamLargestSpare(uint32_t Capacity);
uint32_t BdReLargestSpare(uint32_t Capacity);

// Time a long operation takes on the current medium at its speed.
uint64_t FullDiscTimeMs(const RecorderCore& C, uint32_t Blocks);
// Time to write Blocks at the current write speed, without the fixed start-up of FullDiscTimeMs.
uint64_t WriteTimeMs(const RecorderCore& C, uint32_t Blocks);
// Time the drive takes to write out Blocks from its cache: a long operation like the others, so
// a sped-up drive takes its share of it.
uint64_t CacheFlushTimeMs(const RecorderCore& C, uint32_t Blocks);
// Holds a command that started a long operation without the immediate bit until the operation
// ends on the clock; the device lock is released meanwhile, so that other callers see the drive
// not ready with progress. Result is the command's own unless the disc went away.
ScsiResult AwaitOperation(RecorderCore& C, std::unique_lock<std::mutex>& Lock, ScsiResult Result);

// Background format (background_format.cpp): READ DISC INFORMATION's status field (0 none,
// 1 stopped, 2 running, 3 complete) and the progress of a running one (0 to 65535).
uint8_t BackgroundFormatStatus(const MediumState& S);
uint16_t BackgroundFormatProgress(const MediumState& S);
// Starts a new background format of Blocks user blocks, or resumes a stopped one.
void StartBackgroundFormat(RecorderCore& C, uint32_t Blocks, bool Resume);

// Defect management (defect_management.cpp).
uint32_t FreeSpareBlocks(const MediumState& S);
bool BlockReplaced(const MediumState& S, uint32_t Lba);
// Moves a bad block to a spare block; false when no spare is left.
bool ReplaceBlock(MediumState& S, uint32_t Lba);
// First injected bad block in [Lba, Lba + Count) that was not replaced, or Lba + Count.
uint32_t FirstBadBlock(const RecorderCore& C, uint32_t Lba, uint32_t Count);

// Minutes, seconds and frames of an LBA (the 150-block offset added).
inline void LbaToMsf(int64_t Lba, uint8_t* M, uint8_t* S, uint8_t* F) {
  int64_t A = Lba + 150;
  if (A < 0) A += 450000;
  *M = uint8_t(A / 4500);
  *S = uint8_t(A / 75 % 60);
  *F = uint8_t(A % 75);
}

}  // namespace storage
