// Long operations (format, blank, close, cache flush): how long they take at the medium's
// speed, their progress, and the wait of a command sent without the immediate bit.
#include <nt/ke.h>

#include "recorder_core.h"

namespace storage {
namespace {

uint32_t SectorBytes(const RecorderCore& C) {
  const ProfileInfo* I = C.Info();
  return I && (I->Family == MediumFamily::Cd || I->Family == MediumFamily::Ddcd) ? 2352 : 2048;
}

// A drive set to speed its long operations up takes this share of their real time.
uint64_t SpedUpMs(const RecorderCore& C, uint64_t RealMs) {
  return C.LongOperationSpeedup > 1 && RealMs ? RealMs / C.LongOperationSpeedup + 1 : RealMs;
}

}  // namespace

uint64_t WriteTimeMs(const RecorderCore& C, uint32_t Blocks) {
  uint64_t BytesPerSecond = uint64_t(C.SpeedKBps(true)) * 1000;
  return uint64_t(Blocks) * SectorBytes(C) * 1000 / BytesPerSecond;
}

uint64_t FullDiscTimeMs(const RecorderCore& C, uint32_t Blocks) {
  return SpedUpMs(C, WriteTimeMs(C, Blocks) + 1000);  // spin-up, calibration, lead-in
}

uint64_t CacheFlushTimeMs(const RecorderCore& C, uint32_t Blocks) {
  return SpedUpMs(C, WriteTimeMs(C, Blocks));
}

void RecorderCore::BeginOperation(LongOperation Op, uint64_t DurationMs, bool Immediate) {
  if (DurationMs == 0) return;
  Operation = Op;
  OperationStartMs = RecorderNowMs();
  OperationEndMs = OperationStartMs + DurationMs;
  HoldCommand = !Immediate;
}

void RecorderCore::FinishOperationIfDue(uint64_t NowMs) {
  if (Operation != LongOperation::None && NowMs >= OperationEndMs) {
    Operation = LongOperation::None;
    SaveDisc();
  }
}

uint16_t RecorderCore::OperationProgress(uint64_t NowMs) const {
  if (OperationEndMs <= OperationStartMs) return 0;
  uint64_t Done = NowMs > OperationStartMs ? NowMs - OperationStartMs : 0;
  uint64_t P = Done * 65536 / (OperationEndMs - OperationStartMs);
  return uint16_t(P > 65535 ? 65535 : P);
}

ScsiResult AwaitOperation(RecorderCore& C, std::unique_lock<std::mutex>& Lock, ScsiResult Result) {
  if (!C.HoldCommand) return Result;
  C.HoldCommand = false;
  const Medium* Disc = C.Disc.get();
  for (;;) {
    if (C.Disc.get() != Disc || C.TrayOpen) return Check(C, sense::kNoMedium);
    uint64_t Now = RecorderNowMs();
    C.FinishOperationIfDue(Now);
    if (C.Operation == LongOperation::None) return Result;
    LARGE_INTEGER Delay;
    Delay.QuadPart = -int64_t(C.OperationEndMs - Now) * 10000;
    Lock.unlock();
    KeDelayExecutionThread(KernelMode, FALSE, &Delay);
    Lock.lock();
  }
}

}  // namespace storage
