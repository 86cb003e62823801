/*
 * Reads one block of the disc, waits for it and checks it for an anchor tag. DiscHoldsVolume
 * starts the read and blocks its thread; ProbeDone leaves the outcome in the ProbeWait both share
 * and wakes that thread. No memory, a refused read mode or a failed read all answer false, the
 * same as a disc without an anchor.
 */
#include "driver/disc_probe.h"

#include <nt/ex.h>
#include <runtime/thread.h>
#include <udf/ecma167.h>

#include <cstring>

namespace bmfs {

namespace {
constexpr ULONG kAnchorBlock = 256;
constexpr ULONG kProbeTag = TAG4('B', 'm', 'P', 'r');

struct ProbeWait {
  SystemContext* Waiter;
  volatile LONG Ended;
  BOOLEAN Success;
};

VOID ProbeDone(PVOID Context, ULONG, BOOLEAN Success, BOOLEAN) {
  auto* wait = static_cast<ProbeWait*>(Context);
  // Stored before Ended is raised, since the waiter reads Success as soon as it sees Ended.
  wait->Success = Success;
  InterlockedExchange(&wait->Ended, 1);
  ThreadUnblock(wait->Waiter);
}
}  // namespace

bool DiscHoldsVolume(OpticalIoTable* Table, OpioDrive* Context, ULONG BlockSize) {
  if (!Table || !Table->Read || !Table->EnterReadMode || !BlockSize) return false;
  auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, BlockSize, kProbeTag));
  if (!block) return false;
  std::memset(block, 0, BlockSize);
  bool holds = false;
  if (Table->EnterReadMode(Context)) {
    ProbeWait wait = {ThreadActive(), 0, 0};
    OpticalRequest request;
    std::memset(&request, 0, sizeof(request));
    Table->Read(Context, kAnchorBlock, 1, block, &request, ProbeDone, &wait);
    while (!wait.Ended) ThreadBlock(0);
    // Left only after the read has completed; unlike EnterReadMode, this entry may be absent.
    if (Table->ExitReadMode) Table->ExitReadMode(Context);
    holds = wait.Success && reinterpret_cast<const udf::DescriptorTag*>(block)->TagIdentifier == udf::TAG_ANCHOR_POINTER;
  }
  ExFreePoolWithTag(block, kProbeTag);
  return holds;
}

}  // namespace bmfs
