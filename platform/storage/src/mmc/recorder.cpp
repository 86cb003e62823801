// The recorder device: command table, CDB checks, unit attention and not-ready states, the
// tray and the operator's side, fault injection and counters.
#include <nt/ke.h>

#include "vendor_commands.h"

namespace storage {
namespace {

// Gates a command passes before its handler runs.
enum : uint8_t {
  // A queued attention stays in place for the next command without this flag.
  kNoAttention = 1,  // neither reports nor clears a unit attention
  // Lets Execute skip MediumReady. It does not skip the attention gate: MODE SENSE runs without a
  // disc but still reports a queued attention first.
  kWhenNotReady = 2, // runs without a ready medium
};

// The command sets that know a command: a bit per set, numbered as CommandSet.
enum : uint8_t {
  // The values must stay in step with CommandSet, since FindCommand shifts 1 by the set's number.
  // Bit 0 belongs to no set here.
  kSet1 = 1 << 1,
  kSet2 = 1 << 2,
  kMmc = 1 << 3,
  kSet4 = 1 << 4,
  kAll = kSet1 | kSet2 | kMmc | kSet4,
  // Everything but MMC: kAll is 0x1E and this is 0x16. WRITE (10) uses the split to give MMC and
  // the older sets different handlers.
  kOld = kSet1 | kSet2 | kSet4,
};

// One command as one or more sets understand it. Execute finds the row by opcode and set, checks
// the CDB against Length and Reserved, applies the gates in Flags and then calls Run. Reserved
// entries a row does not list are zero and so refuse nothing.
struct CommandRow {
  uint8_t Opcode;
  uint8_t Length;  // the shortest CDB; some vendor commands also come longer
  uint8_t Flags;
  uint8_t Sets;
  Handler Run;
  // Reserved bits of CDB bytes 1 to Length-1 (byte 1 without the old LUN bits 5-7; the
  // control byte keeps its vendor bits 6-7).
  uint8_t Reserved[11];
};

constexpr uint8_t kControl = 0x07;  // NACA, flag and link: we support none

// An opcode may have a row per set when the sets give it different meanings.
const CommandRow kCommands[] = {
    {scsiop::kTestUnitReady, 6, 0, kAll, CmdTestUnitReady, {0x1F, 0xFF, 0xFF, 0xFF, kControl}},
    {scsiop::kBlocksLeft, 6, 0, kSet1, CmdBlocksLeft, {0x1F, 0xFF, 0xFF, 0x00, kControl}},
    {scsiop::kRequestSense, 6, kNoAttention | kWhenNotReady, kAll, CmdRequestSense,
     {0x1F, 0xFF, 0xFF, 0x00, kControl}},
    {scsiop::kFormatUnit, 6, 0, kMmc, CmdFormatUnit, {0x00, 0x00, 0xFF, 0xFF, kControl}},
    {scsiop::kInquiry, 6, kNoAttention | kWhenNotReady, kAll, CmdInquiry, {0x1E, 0x00, 0x00, 0x00, kControl}},
    {scsiop::kModeSelect6, 6, kWhenNotReady, kAll, CmdModeSelect, {0x0E, 0xFF, 0xFF, 0x00, kControl}},
    {scsiop::kModeSense6, 6, kWhenNotReady, kAll, CmdModeSense, {0x17, 0x00, 0x00, 0x00, kControl}},
    {scsiop::kStartStopUnit, 6, kWhenNotReady, kAll, CmdStartStopUnit, {0x1E, 0xFF, 0xF0, 0x0C, kControl}},
    {scsiop::kPreventAllow, 6, kWhenNotReady, kAll, CmdPreventAllow, {0x1F, 0xFF, 0xFF, 0xFC, kControl}},
    {scsiop::kReadFormatCapacities, 10, 0, kMmc, CmdReadFormatCapacities,
     {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kReadCapacity, 10, 0, kAll, CmdReadCapacity,
     {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kControl}},
    {scsiop::kRead10, 10, 0, kAll, CmdRead, {0x07, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kWrite10, 10, 0, kMmc, CmdWrite, {0x07, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kWrite10, 10, 0, kOld, CmdVendorWrite,
     {0x07, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kVerify10, 10, 0, kAll, CmdVerify, {0x0D, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    // The second class flushes with its own command.
    {scsiop::kSynchronizeCache, 10, 0, kMmc | kSet1 | kSet4, CmdSynchronizeCache,
     {0x1D, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kReadTocPmaAtip, 10, 0, kAll, CmdReadTocPmaAtip,
     {0x1D, 0xF0, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, kControl}},
    {scsiop::kGetConfiguration, 10, kNoAttention | kWhenNotReady, kMmc, CmdGetConfiguration,
     {0x1C, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kGetEventStatus, 10, kNoAttention | kWhenNotReady, kMmc, CmdGetEventStatus,
     {0x1E, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    // The fourth class tells the disc's status the MMC way too.
    {scsiop::kReadDiscInformation, 10, 0, kMmc | kSet4, CmdReadDiscInformation,
     {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kReadTrackInformation, 10, 0, kMmc, CmdReadTrackInformation,
     {0x18, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kReserveTrack, 10, 0, kMmc, CmdReserveTrack,
     {0x1F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, kControl}},
    {scsiop::kSendOpcInformation, 10, 0, kMmc, CmdSendOpc, {0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kModeSelect10, 10, kWhenNotReady, kAll, CmdModeSelect,
     {0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kModeSense10, 10, kWhenNotReady, kAll, CmdModeSense,
     {0x07, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kCloseTrackSession, 10, 0, kMmc, CmdCloseTrackSession,
     {0x1E, 0xF8, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, kControl}},
    {scsiop::kReadBufferCapacity, 10, kWhenNotReady, kMmc, CmdReadBufferCapacity,
     {0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kBlank, 12, 0, kAll, CmdBlank,
     {0x08, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kControl}},
    {scsiop::kLoadUnloadMedium, 12, kWhenNotReady, kMmc, CmdLoadUnloadMedium,
     {0x1E, 0xFF, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, kControl}},
    {scsiop::kRead12, 12, 0, kAll, CmdRead,
     {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, kControl}},
    {scsiop::kWrite12, 12, 0, kMmc, CmdWrite,
     {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, kControl}},
    {scsiop::kGetPerformance, 12, kWhenNotReady, kMmc, CmdGetPerformance,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, kControl}},
    {scsiop::kReadDiscStructure, 12, 0, kMmc, CmdReadDiscStructure,
     {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, kControl}},
    {scsiop::kDefineTrack, 12, 0, kSet4, CmdDefineTrack,
     {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, kControl}},
    {scsiop::kSetCdSpeed, 12, kWhenNotReady, kMmc, CmdSetCdSpeed,
     {0x1C, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kControl}},
    {scsiop::kMechanismStatus, 12, kWhenNotReady, kMmc, CmdMechanismStatus,
     {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, kControl}},
    {scsiop::kSessionList, 10, 0, kSet4, CmdSessionList, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, kControl}},
    {scsiop::kNextWritableQuery, 10, 0, kSet1, CmdNextWritableQuery,
     {0x1F, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, kControl}},
    // The speed query needs no disc; its handler gates the other two forms itself.
    {scsiop::kWriteSetupOrSpeeds, 10, kWhenNotReady, kSet1, CmdWriteSetupOrSpeeds,
     {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, kControl}},
    {scsiop::kWriteOutBuffer, 12, 0, kSet4, CmdWriteOutBuffer,
     {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kControl}},
    {scsiop::kVendorTrackInfo, 10, 0, kSet1, CmdVendorTrackInfo,
     {0x1F, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, kControl}},
    // Both addresses fill the CDB to its last byte: it has no control byte.
    {scsiop::kLinkPosition, 10, 0, kSet4, CmdLinkPosition, {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {scsiop::kCloseOpenTrack, 10, 0, kSet1, CmdCloseOpenTrack,
     {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kControl}},
    {scsiop::kCloseOpenTrack2, 10, 0, kSet2, CmdCloseOpenTrack,
     {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, kControl}},
    // Recovery runs while the drive waits for it; its handler gates the rest itself.
    {scsiop::kRecover, 10, kWhenNotReady, kSet1 | kSet4, CmdRecover,
     {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {scsiop::kFixate4, 10, 0, kSet4, CmdFixateClass4, {0x1F, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, kControl}},
    {scsiop::kFixate2, 10, 0, kSet2, CmdFixateClass2, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, kControl}},
    {scsiop::kFixate1, 10, 0, kSet1, CmdFixateClass1, {0x1F, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, kControl}},
    {scsiop::kWriteOutBuffer2, 10, 0, kSet2, CmdWriteOutBuffer, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kControl}},
};

// Returns the first row with this opcode whose Sets include the drive's set. A set numbered 1
// gives bit 0x02, which misses the kMmc row of WRITE (10) and hits its kOld row. Rows sharing an
// opcode need disjoint Sets, or the later one is hidden. Null means the set does not know the
// opcode.
const CommandRow* FindCommand(CommandSet Set, uint8_t Opcode) {
  const uint8_t Bit = uint8_t(1u << unsigned(Set));
  for (const CommandRow& R : kCommands)
    if (R.Opcode == Opcode && (R.Sets & Bit)) return &R;
  return nullptr;
}

}  // namespace

// The kernel counts interrupt time in units of 100 ns, so 10000 units make a millisecond. Unlike
// the system time it does not jump when the clock is set, so deadlines built on it hold.
uint64_t RecorderNowMs() { return KeQueryInterruptTime() / 10000; }

// ---- core helpers ----

bool RecorderCore::DriveSupports(uint16_t Profile) const {
  for (uint16_t P : Model.Profiles)
    if (P == Profile) return true;
  return false;
}

uint16_t RecorderCore::CurrentProfile() const {
  // An open tray hides a disc that still lies in it, so a null Disc and a true TrayOpen both have
  // to be tested.
  if (!Disc || TrayOpen) return 0;
  uint16_t P = Disc->State().Profile;
  // A disc the drive cannot handle also gives 0: a DVD-R in a CdRecorder model, for example.
  // MediumReady turns that into its unusable-disc refusal.
  return DriveSupports(P) ? P : 0;
}

// Starts afresh for a disc that has just gone in: spin-up time, one medium-change attention, the
// new-media event, and no write settings, buffered blocks or running operation left from the disc
// before. Callers clear TrayOpen first; the previous disc's buffer was dealt with in OpenTray.
void RecorderCore::MediumLoaded() {
  // Until this moment MediumReady answers that the drive is becoming ready.
  ReadyAtMs = RecorderNowMs() + Model.BecomingReadyMs;
  UnitAttentions.push_back(sense::kMediumChanged);
  MediaEvent = kMediaEventNewMedia;
  RemovalRequested = false;
  Write = WriteParameters{};
  PendingFlush = false;
  CachedBlocks = 0;
  Operation = LongOperation::None;
  // RecoveryNeeded lives in here, so a disc change also ends the wait for recovery that Reset may
  // have started.
  Vendor = VendorState{};
  // With the head at 0, a first transfer at address 0 counts no seek.
  HeadLba = 0;
  BackgroundFormatLastMs = RecorderNowMs();
  if (Disc && Disc->State().Format == FormatState::Background) {
    // A drive resumes a background format only when told to.
    Disc->State().Format = FormatState::Stopped;
  }
}

void RecorderCore::SaveDisc() {
  if (Disc) Disc->SaveState();
}

// Brings the disc to rest before it goes out of reach. Disc itself stays set: the medium lies in
// the open tray until RemoveMedium takes it or PressEjectButton closes the tray again. Callers
// hold the lock and queue the medium-change attention themselves where one is due.
void RecorderCore::OpenTray() {
  if (Disc) {
    // Buffered blocks go to the disc before its state is saved, or the saved state would lack
    // them. TrayOpen changes only afterwards, because CurrentProfile answers 0 once it is set.
    if (PendingFlush) FlushPacket(*this);
    // The latest possible time makes a running operation due now, however long it still had to go.
    FinishOperationIfDue(UINT64_MAX);
    SaveDisc();
  }
  TrayOpen = true;
  MediaEvent = kMediaEventRemoval;
  // Both kinds of prevention end here, so neither carries over to the next disc.
  Prevent = false;
  PersistentPrevent = false;
}

// The speed in force, kept between 1x and the profile's maximum. For a CD-R with 176 KB/s at 1x
// and 48x at most, the limit is 8448: a setting of 0 or 10000 gives 8448, 100 gives 176, and 4000
// stays 4000.
uint32_t RecorderCore::SpeedKBps(bool IsWrite) const {
  const ProfileInfo* I = Info();
  // Without profile facts the CD 1x rate stands in, which also keeps the divisor in
  // AccountTransfer above zero.
  if (!I) return 176;
  uint32_t Max = I->OneXKBps * I->MaxSpeedX;
  uint32_t Asked = IsWrite ? WriteSpeed : ReadSpeed;
  if (Asked == 0 || Asked > Max) return Max;
  return Asked < I->OneXKBps ? I->OneXKBps : Asked;
}

// Adds the time a real drive would need to the counters; nothing waits here. A transfer that
// starts where the last one ended costs no seek.
void RecorderCore::AccountTransfer(uint32_t Lba, uint32_t Blocks, bool IsWrite) {
  const ProfileInfo* I = Info();
  if (Lba != HeadLba) {
    ++Counters.Seeks;
    Counters.DeviceTimeUs += 80000;  // average access time of an optical drive
  }
  HeadLba = Lba + Blocks;
  // CD rates count whole raw sectors of 2352 bytes, so the time does too, whatever part of the
  // sector the host sees.
  uint32_t SectorBytes = I && (I->Family == MediumFamily::Cd || I->Family == MediumFamily::Ddcd)
                             ? 2352 : 2048;
  uint64_t BytesPerSecond = uint64_t(SpeedKBps(IsWrite)) * 1000;
  // Multiplying before dividing keeps the microseconds, and the 64-bit cast keeps the product from
  // overflowing. Sixteen CD blocks at 8448 KB/s take 16 * 2352 * 1000000 / 8448000 = 4454 us.
  Counters.DeviceTimeUs += uint64_t(Blocks) * SectorBytes * 1000000 / BytesPerSecond;
  (IsWrite ? Counters.BlocksWritten : Counters.BlocksRead) += Blocks;
}

// ---- the device ----

Recorder::Recorder(RecorderModel Model) : Core_(std::make_unique<RecorderCore>(std::move(Model))) {
  // The first command that does not bypass attentions will be told of the power-on.
  Core_->UnitAttentions.push_back(sense::kPowerOnReset);
}

Recorder::~Recorder() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  if (Core_->Disc) {
    // The same order as in OpenTray: flush, finish, save. The disc goes away with the core, so
    // this is the last chance to store its state.
    if (Core_->PendingFlush) FlushPacket(*Core_);
    Core_->FinishOperationIfDue(UINT64_MAX);
    Core_->SaveDisc();
  }
}

// Lets a caller hold the lock while it works with LoadedMedium, which takes none itself.
std::mutex& Recorder::Mutex() { return Core_->Lock; }
Medium* Recorder::LoadedMedium() { return Core_->TrayOpen ? nullptr : Core_->Disc.get(); }

DeviceIdentity Recorder::Identity() const { return Core_->Model.Identity; }

void Recorder::Reset() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  // The power-on attention replaces all that were queued, so a medium change not yet reported is
  // dropped.
  C.UnitAttentions.clear();
  C.UnitAttentions.push_back(sense::kPowerOnReset);
  C.Prevent = false;  // a reset clears prevention except the persistent kind
  // Only the busy count is cleared. The not-ready and no-answer periods run on to their deadlines.
  C.BusyCommands = 0;
  // The first class loses track of what its buffer held: it waits to be told to recover.
  if (C.Model.Commands == CommandSet::Class1 && C.PendingFlush && C.Disc)
    C.Vendor.RecoveryNeeded = true;
}

// Passes a command through fixed gates: injected silence, injected busy, CDB checks, unit
// attention, readiness. Only then does its handler run. The order decides which refusal the host
// sees, and a command stopped at the CDB checks leaves a queued attention in place.
ScsiResult Recorder::Execute(const ScsiCommand& Cmd) {
  std::unique_lock<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  // Counts refused and busy commands as well.
  ++C.Counters.Commands;
  // The CDB is tested here because the check for a missing one comes later. The condition is
  // evaluated again after each wait, since another caller may have changed the opcode or deadline
  // while the lock was free.
  for (uint64_t now = RecorderNowMs(); Cmd.Cdb && Cmd.CdbLength && Cmd.Cdb[0] == C.UnansweredOpcode &&
                                       now < C.UnansweredUntilMs;
       now = RecorderNowMs()) {
    LARGE_INTEGER delay;
    // A negative value means a relative delay in units of 100 ns: 250 ms left gives -2500000.
    delay.QuadPart = -int64_t(C.UnansweredUntilMs - now) * 10000;
    // Waiting with the lock held would block the operator's side and every other command.
    Lock.unlock();
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    Lock.lock();
  }
  // Busy comes back without sense data, and neither the CDB nor the attention queue is touched.
  if (C.BusyCommands) {
    --C.BusyCommands;
    ScsiResult R;
    R.Status = SCSISTAT_BUSY;
    return R;
  }
  if (!Cmd.Cdb || Cmd.CdbLength == 0) return Check(C, sense::kInvalidOpcode);
  const CommandRow* Row = FindCommand(C.Model.Commands, Cmd.Cdb[0]);
  if (!Row) return Check(C, sense::kInvalidOpcode);
  // Some vendor commands come longer than their row says, so extra bytes are accepted up to 16,
  // the longest CDB taken here.
  if (Cmd.CdbLength < Row->Length || Cmd.CdbLength > 16) return Check(C, sense::kInvalidFieldInCdb);
  // Bits 5-7 of byte 1 are the old LUN field. Only LUN 0 exists, and this has to be tested apart
  // because it has its own sense code.
  if (Cmd.Cdb[1] & 0xE0) return Check(C, sense::kLunNotSupported);
  // Reserved starts at CDB byte 1, hence the index shift. For READ (10), Reserved[5] is 0xFF, so
  // byte 6 must be zero. Bytes past the row's Length are not checked.
  for (uint32_t I = 1; I < Row->Length; ++I)
    if (Cmd.Cdb[I] & Row->Reserved[I - 1]) return Check(C, sense::kInvalidFieldInCdb);
  if (Cmd.Direction != DataDirection::None && Cmd.DataLength && !Cmd.Data)
    return Check(C, sense::kInvalidFieldInCdb);

  // Sense data belongs to the command that failed; the next one (other than REQUEST SENSE
  // itself) makes it stale.
  if (Row->Run != CmdRequestSense) {
    C.LastSense = sense::kNoSense;
    C.LastInformationValid = false;
  }
  uint64_t Now = RecorderNowMs();
  // Time-driven state is brought up to date before the gates, since MediumReady looks at the
  // operation still running.
  C.FinishOperationIfDue(Now);
  C.AdvanceBackgroundFormat(Now);

  if (!(Row->Flags & kNoAttention) && !C.UnitAttentions.empty()) {
    // One attention goes out per command, oldest first, and that command does not run. After
    // power-on and InsertMedium, two TEST UNIT READYs report the reset and the medium change; the
    // third gets as far as the readiness gate.
    SenseCode Ua = C.UnitAttentions.front();
    C.UnitAttentions.pop_front();
    return Check(C, Ua);
  }
  ScsiResult Refusal;
  if (!(Row->Flags & kWhenNotReady) && !MediumReady(C, Now, &Refusal)) return Refusal;
  ScsiResult R = AwaitOperation(C, Lock, Row->Run(C, Cmd));
  // A command that accepts a parameter list (MODE SELECT, FORMAT UNIT ...) takes all of it;
  // only the writes count their blocks themselves.
  if (R.Status == SCSISTAT_GOOD && Cmd.Direction == DataDirection::Out && R.Transferred == 0)
    R.Transferred = Cmd.DataLength;
  return R;
}

// Tests the reasons for refusal in order, and the first that applies is reported: with the tray
// open, neither spin-up nor a running operation is mentioned. Refusal is written only when the
// answer is false. Recovering lifts just the last test, so that recovery can run while the drive
// waits for it.
bool MediumReady(RecorderCore& C, uint64_t Now, ScsiResult* Refusal, bool Recovering) {
  if (!C.Disc || C.TrayOpen) {
    *Refusal = Check(C, sense::kNoMedium);
  } else if (Now < C.NotReadyUntilMs) {
    *Refusal = Check(C, {0x2, 0x04, C.NotReadyAscq});
  } else if (Now < C.ReadyAtMs) {
    *Refusal = Check(C, SenseFor(C, SenseCase::BecomingReady, sense::kBecomingReady));
  } else if (C.Operation == LongOperation::Format) {
    *Refusal = Check(C, sense::kFormatInProgress, false, 0, C.OperationProgress(Now));
  } else if (C.Operation != LongOperation::None) {
    *Refusal = Check(C, sense::kLongWriteInProgress, false, 0, C.OperationProgress(Now));
  } else if (!C.CurrentProfile()) {
    *Refusal = Check(C, SenseFor(C, SenseCase::UnusableDisc, {0x2, 0x30, 0x00}));
  } else if (C.Vendor.RecoveryNeeded && !Recovering) {
    *Refusal = Check(C, sense::kRecoveryNeeded);
  } else {
    return true;
  }
  return false;
}

// ---- the operator's side ----

void Recorder::InsertMedium(std::unique_ptr<Medium> Disc) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  // The old disc has to be flushed and saved before the assignment below destroys it. Prevention
  // is not consulted, unlike in PressEjectButton. A null Disc leaves the tray closed and empty.
  if (C.Disc) C.OpenTray();
  C.Disc = std::move(Disc);
  C.TrayOpen = false;
  if (C.Disc) C.MediumLoaded();
}

std::unique_ptr<Medium> Recorder::RemoveMedium() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  // With nothing to take out, the tray does not move and no attention is queued.
  if (!C.Disc) return nullptr;
  C.OpenTray();
  C.UnitAttentions.push_back(sense::kMediumChanged);
  // The caller now owns the disc. Disc is left null and the tray open, so the drive reports no
  // medium until another is inserted.
  return std::move(C.Disc);
}

void Recorder::PressEjectButton() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  RecorderCore& C = *Core_;
  if (C.Prevent || C.PersistentPrevent) {
    // The host decides: hosts that poll events see the request, hosts that test the unit are
    // told by their next TEST UNIT READY.
    C.MediaEvent = kMediaEventEjectRequest;
    C.RemovalRequested = true;
    return;
  }
  // The button closes an open tray. A disc still lying in it is loaded as if new, spin-up
  // included.
  if (C.TrayOpen) {
    C.TrayOpen = false;
    if (C.Disc) C.MediumLoaded();
    return;
  }
  C.OpenTray();
  if (C.Disc) C.UnitAttentions.push_back(sense::kMediumChanged);
}

bool Recorder::TrayOpen() const { return Core_->TrayOpen; }
bool Recorder::HasMedium() const { return Core_->Disc && !Core_->TrayOpen; }

// Loading another disc does not empty this set; ClearMediumErrors does.
void Recorder::InjectMediumError(uint32_t Lba) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->MediumErrors.insert(Lba);
}
void Recorder::ClearMediumErrors() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->MediumErrors.clear();
}
// The period counts from now and replaces an earlier one, so 0 ms ends it. Ascq becomes the last
// byte of the 02/04 sense that MediumReady reports.
void Recorder::InjectNotReady(uint32_t Milliseconds, uint8_t Ascq) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->NotReadyUntilMs = RecorderNowMs() + Milliseconds;
  Core_->NotReadyAscq = Ascq;
}
// With 3, the next three commands answer busy and the fourth is processed. The number replaces
// what was left, so 0 cancels.
void Recorder::InjectBusy(uint32_t Commands) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->BusyCommands = Commands;
}
// Commands with this opcode are held until the deadline and then processed as usual. There is room
// for one opcode, so a second call replaces the first.
void Recorder::InjectNoAnswer(uint8_t Opcode, uint32_t Milliseconds) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  Core_->UnansweredOpcode = Opcode;
  Core_->UnansweredUntilMs = RecorderNowMs() + Milliseconds;
}
void Recorder::InjectRemovalDuringWrite(uint32_t AfterBlocks) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  // A separate flag arms the removal, so a block count of 0 is not mistaken for none.
  Core_->RemoveArmed = true;
  Core_->RemoveAfterBlocks = AfterBlocks;
}

RecorderCounters Recorder::Counters() const {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  return Core_->Counters;
}
void Recorder::ResetCounters() {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  // HeadLba is not a counter and stays, so a transfer that continues the last one still counts no
  // seek.
  Core_->Counters = RecorderCounters{};
}

void Recorder::SetLongOperationSpeedup(uint32_t Speedup) {
  std::lock_guard<std::mutex> Lock(Core_->Lock);
  // Zero is taken as 1, which keeps the factor from ever being zero.
  Core_->LongOperationSpeedup = Speedup ? Speedup : 1;
}

// ---- drive models ----

RecorderModel RecorderModel::CdRecorder(const DeviceIdentity& Identity) {
  return {Identity, {kProfileCdRw, kProfileCdR, kProfileCdRom}, 2048, 1500};
}

RecorderModel RecorderModel::DvdRecorder(const DeviceIdentity& Identity) {
  return {Identity,
          {kProfileDvdPlusRDl, kProfileDvdPlusR, kProfileDvdPlusRw, kProfileDvdRDl,
           kProfileDvdRDlJump, kProfileDvdRwSequential, kProfileDvdRwRestricted, kProfileDvdRam,
           kProfileDvdR, kProfileDvdRom, kProfileCdRw, kProfileCdR, kProfileCdRom},
          2048,
          1500};
}

RecorderModel RecorderModel::BdRecorder(const DeviceIdentity& Identity) {
  RecorderModel M = DvdRecorder(Identity);
  // Adds the BD profiles in front of the inherited list. DriveSupports ignores the order; it only
  // looks for a match.
  M.Profiles.insert(M.Profiles.begin(), {kProfileBdRe, kProfileBdRRrm, kProfileBdRSrm, kProfileBdRom});
  M.BufferKB = 4096;
  return M;
}

RecorderModel RecorderModel::AllMedia(const DeviceIdentity& Identity) {
  RecorderModel M = BdRecorder(Identity);
  M.Profiles.insert(M.Profiles.begin(), {kProfileHdDvdRw, kProfileHdDvdRam, kProfileHdDvdR,
                                         kProfileHdDvdRom});
  // With these the list holds 24 profiles, one for each row of the profile table. A new row there
  // needs an entry here too if this model is to go on taking every disc.
  M.Profiles.insert(M.Profiles.end(), {kProfileDdcdRw, kProfileDdcdR, kProfileDdcdRom});
  return M;
}

}  // namespace storage
