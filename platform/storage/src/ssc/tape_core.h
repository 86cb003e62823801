// The tape drive's internal state and the command handlers that work on it. Each
// tape_commands_*.cpp holds one group of commands.
#pragma once
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "scsi/mode_parameters.h"
#include "scsi/scsi_answers.h"
#include "scsi/scsi_bytes.h"
#include "storage/tape.h"

namespace storage {

using namespace scsi;

// TapeAlert flags the drive raises itself.
enum : uint8_t { kAlertWriteProtect = 9, kAlertNoRemoval = 10 };

// Mode parameters of the drive, set whole by a MODE SELECT that is valid throughout.
struct TapeModeSettings {
  uint32_t BlockLength = 0;  // 0: variable-block mode
  uint8_t BufferedMode = 1;
  uint8_t Speed = 0;
  bool Compression = true, Decompression = true;
  uint32_t CompressionAlgorithm = 0x20, DecompressionAlgorithm = 0x20;
  uint8_t VendorFlags = 0;  // mode page 0x20 byte 8
};

struct TapeCore {
  explicit TapeCore(TapeModel M) : Model(std::move(M)) {}

  TapeModel Model;
  std::mutex Lock;

  std::unique_ptr<TapeCartridge> Cartridge;
  bool Ejected = false;    // unloaded into the slot: not ready until loaded again
  uint64_t ReadyAtMs = 0;  // loading or retensioning until then
  bool HoldCommand = false;  // the running command completes when the drive is ready
  UnitSense Sense;
  bool Prevent = false;

  // The logical position: a partition and the object (block or filemark) at which the next
  // read or write starts.
  uint32_t Partition = 0, Object = 0;

  TapeModeSettings Mode;

  uint64_t TapeAlerts = 0;  // bit n-1: flag n
  std::set<std::pair<uint32_t, uint32_t>> MediumErrors;  // partition, block

  bool Loaded() const { return Cartridge && !Ejected; }
  // What a command that needs the tape gets now: NO SENSE when the tape is ready.
  SenseCode NotReady() const;
  TapeState& State() { return Cartridge->State(); }
  TapePartition& Current() { return Cartridge->State().Partitions[Partition]; }
  void Raise(uint8_t Flag) { TapeAlerts |= uint64_t(1) << (Flag - 1); }

  // A cartridge has just been loaded: loading takes LoadMs from now, at the beginning of
  // partition 0, with the cartridge's block size.
  void BeginLoad();
  // Rewinds, saves and moves the cartridge into the slot.
  void Unload();
  void Save();
  // Keeps the drive busy for Ms; without Immediate the running command waits for the end.
  void BeginBusy(uint64_t Ms, bool Immediate);
  // Holds the running command while the drive is busy, with the device lock released so that
  // the operator's side can act meanwhile; Result unless the cartridge went away.
  ScsiResult AwaitReady(std::unique_lock<std::mutex>& Lock, ScsiResult Result);
};

uint64_t TapeNowMs();

// The early-warning point of a partition: a tape positioned past it (a block written at or
// after it) reports the end of the medium approaching.
uint32_t EarlyWarning(const TapePartition& P);
// Remaining and total capacity of a partition in kilobytes.
uint32_t RemainingKB(const TapeState& S, const TapePartition& P);
uint32_t PartitionKB(const TapeState& S, const TapePartition& P);

// Command groups.
using TapeHandler = ScsiResult (*)(TapeCore&, const ScsiCommand&);
ScsiResult CmdTestUnitReady(TapeCore&, const ScsiCommand&);
ScsiResult CmdRequestSense(TapeCore&, const ScsiCommand&);
ScsiResult CmdInquiry(TapeCore&, const ScsiCommand&);
ScsiResult CmdReadBlockLimits(TapeCore&, const ScsiCommand&);
ScsiResult CmdLoadUnload(TapeCore&, const ScsiCommand&);
ScsiResult CmdPreventAllow(TapeCore&, const ScsiCommand&);
ScsiResult CmdRewind(TapeCore&, const ScsiCommand&);
ScsiResult CmdSpace(TapeCore&, const ScsiCommand&);
ScsiResult CmdLocate(TapeCore&, const ScsiCommand&);
ScsiResult CmdReadPosition(TapeCore&, const ScsiCommand&);
ScsiResult CmdSeekBlock(TapeCore&, const ScsiCommand&);
ScsiResult CmdRequestBlockAddress(TapeCore&, const ScsiCommand&);
ScsiResult CmdRead(TapeCore&, const ScsiCommand&);
ScsiResult CmdWrite(TapeCore&, const ScsiCommand&);
ScsiResult CmdWriteFilemarks(TapeCore&, const ScsiCommand&);
ScsiResult CmdErase(TapeCore&, const ScsiCommand&);
ScsiResult CmdModeSense(TapeCore&, const ScsiCommand&);
ScsiResult CmdModeSelect(TapeCore&, const ScsiCommand&);
ScsiResult CmdLogSense(TapeCore&, const ScsiCommand&);

// Partitions (tape_partitions.cpp): the medium partition page, the partitioning a sent page
// asks for (*Change false when none; false with the sense when it cannot be done), and the
// partitioning itself: all partitions empty, at the beginning of partition 0.
Page MediumPartitionPage(TapeCore& C, PageControl Control);
bool PartitionSizes(TapeCore& C, const Page& Sent, bool* Change, std::vector<uint32_t>* Sizes, SenseCode* Why);
bool Repartition(TapeCore& C, const std::vector<uint32_t>& Sizes);

}  // namespace storage
