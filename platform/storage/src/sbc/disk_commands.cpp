// The disk drive's commands: the unit (TEST UNIT READY, REQUEST SENSE, INQUIRY, START STOP
// UNIT, PREVENT ALLOW MEDIUM REMOVAL, SYNCHRONIZE CACHE), capacities and block transfers.
#include <algorithm>

#include "disk_core.h"

namespace storage {
namespace {

// Checks a READ(10)/WRITE(10) range; false with the refusal.
bool Range(DiskCore& C, const ScsiCommand& Cmd, uint32_t* Lba, uint32_t* Count, ScsiResult* Refusal) {
  *Lba = Get32(Cmd.Cdb + 2);
  *Count = Get16(Cmd.Cdb + 7);
  // The sum is taken in 64 bits: block 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits and pass. A
  // range ending exactly at Blocks is accepted, as is a zero count starting there.
  if (uint64_t(*Lba) + *Count > C.State().Blocks) return *Refusal = Check(sense::kLbaOutOfRange), false;
  // Keeps the transfer inside the caller's buffer. The largest request, 65535 blocks of 2048
  // bytes, is 134215680 bytes, so later byte counts fit 32 bits.
  if (uint64_t(*Count) * C.State().BlockSize > Cmd.DataLength) return *Refusal = Check(sense::kInvalidFieldInCdb), false;
  return true;
}

// Gives the first injected error in the range, or the block just past the range when there is
// none. Callers depend on Range having run first: it keeps Lba + Count from wrapping.
uint32_t FirstBad(const DiskCore& C, uint32_t Lba, uint32_t Count) {
  auto It = C.MediumErrors.lower_bound(Lba);
  return It != C.MediumErrors.end() && *It < Lba + Count ? *It : Lba + Count;
}

}  // namespace

ScsiResult DiskTestUnitReady(DiskCore&, const ScsiCommand&) { return Good(); }

ScsiResult DiskRequestSense(DiskCore& C, const ScsiCommand& Cmd) { return C.Sense.Request(Cmd, C.NotReady()); }

ScsiResult DiskInquiry(DiskCore& C, const ScsiCommand& Cmd) { return Inquiry(C.Model.Identity, Cmd); }

ScsiResult DiskStartStopUnit(DiskCore& C, const ScsiCommand& Cmd) {
  const bool LoadEject = Cmd.Cdb[4] & 0x02, Start = Cmd.Cdb[4] & 0x01;
  // Without the load/eject bit the medium stays where it is, so the start bit makes no difference
  // here.
  if (!LoadEject) return C.Loaded() ? Good() : Check(sense::kNoMedium);  // spinning up or down
  if (!C.Removable()) return Check(sense::kInvalidFieldInCdb);
  if (Start) {
    // Tests Medium rather than Loaded(), because an ejected medium still in the slot can be pulled
    // back in.
    if (!C.Medium) return Check(sense::kNoMedium);
    if (C.Ejected) C.BeginLoad();
    return Good();
  }
  // The lock applies to ejecting alone; the loading branch above has already returned.
  if (C.Prevent) return Check(sense::kRemovalPrevented);
  if (C.Medium) C.Eject();
  return Good();
}

ScsiResult DiskPreventAllow(DiskCore& C, const ScsiCommand& Cmd) {
  // A fixed drive accepts the command but keeps Prevent false.
  C.Prevent = C.Removable() && (Cmd.Cdb[4] & 0x01);
  return Good();
}

ScsiResult DiskSynchronizeCache(DiskCore& C, const ScsiCommand&) {
  // Medium can be used without a test because this command's table row lacks kWhenNotReady, so the
  // gates refuse it while nothing is loaded.
  C.Medium->SaveState();
  return Good();
}

ScsiResult DiskReadCapacity(DiskCore& C, const ScsiCommand& Cmd) {
  uint8_t Data[8];
  // The answer is the last block's address, not the count: 131072 blocks give 131071. A zero count
  // would wrap, and the state checks reject it.
  Put32(Data, C.State().Blocks - 1);
  Put32(Data + 4, C.State().BlockSize);
  return DataIn(Cmd, Data, sizeof Data, sizeof Data);
}

ScsiResult DiskReadFormatCapacities(DiskCore& C, const ScsiCommand& Cmd) {
  uint8_t Data[12] = {};
  Data[3] = 8;  // one descriptor: the current capacity of the formatted medium
  Put32(Data + 4, C.State().Blocks);
  Data[8] = 0x02;
  Put24(Data + 9, C.State().BlockSize);
  return DataIn(Cmd, Data, sizeof Data, Get16(Cmd.Cdb + 7));
}

ScsiResult DiskRead(DiskCore& C, const ScsiCommand& Cmd) {
  uint32_t Lba, Count;
  ScsiResult Refusal;
  if (!Range(C, Cmd, &Lba, &Count, &Refusal)) return Refusal;
  const uint32_t Bad = FirstBad(C, Lba, Count);
  const uint32_t Size = C.State().BlockSize;
  // Blocks ahead of the bad one are still read. The call is skipped when the first block is bad or
  // Count is 0, which ends as a good transfer of 0 bytes.
  if (Bad > Lba && !C.Medium->ReadBlocks(Lba, Bad - Lba, Cmd.Data)) return Check(sense::kUnrecoveredReadError, InformationOf(Lba));
  if (Bad < Lba + Count) {
    ScsiResult R = Check(sense::kUnrecoveredReadError, InformationOf(Bad));
    // Tells how much valid data precedes the error: reading 8 blocks from 100 with 103 bad gives 3
    // * 512 = 1536 bytes.
    R.Transferred = (Bad - Lba) * Size;
    return R;
  }
  return Good(Count * Size);
}

ScsiResult DiskWrite(DiskCore& C, const ScsiCommand& Cmd) {
  uint32_t Lba, Count;
  ScsiResult Refusal;
  if (!Range(C, Cmd, &Lba, &Count, &Refusal)) return Refusal;
  // Follows the range check, so an out-of-range write to a protected medium reports the address
  // error.
  if (C.State().WriteProtected) return Check(sense::kWriteProtected);
  const uint32_t Bad = FirstBad(C, Lba, Count);
  const uint32_t Size = C.State().BlockSize;
  if (Bad > Lba && !C.Medium->WriteBlocks(Lba, Bad - Lba, Cmd.Data)) return Check(sense::kWriteError, InformationOf(Lba));
  // As in DiskRead, the blocks before the bad one have been written by now and are counted, while
  // the sense names the bad block.
  if (Bad < Lba + Count) {
    ScsiResult R = Check(sense::kWriteError, InformationOf(Bad));
    R.Transferred = (Bad - Lba) * Size;
    return R;
  }
  return Good(Count * Size);
}

}  // namespace storage
