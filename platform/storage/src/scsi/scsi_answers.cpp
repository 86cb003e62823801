// Answers shared by the tape and disk models.
#include "scsi_answers.h"

#include <algorithm>
#include <cstring>

#include "scsi_bytes.h"

namespace storage::scsi {
namespace {

// Turns command outcomes into SCSI answers and holds the checks a command passes before its
// handler runs. Refusals go through Check, which encodes fixed-format sense, and returned data
// goes through DataIn, which limits it to the buffer. PassGates and UnitSense::Request share the
// attention queue: whichever comes first takes the front entry, so one attention is reported once.
// Request also empties the stored sense it delivers.
void PadCopy(uint8_t* Out, const std::string& Text, size_t Width) {
  for (size_t I = 0; I < Width; ++I) {
    char C = I < Text.size() ? Text[I] : ' ';
    Out[I] = uint8_t(C >= 0x20 && C < 0x7F ? C : ' ');
  }
}

}  // namespace

ScsiResult Good(uint32_t Transferred) {
  ScsiResult R;
  R.Transferred = Transferred;
  return R;
}

ScsiResult Check(SenseCode Code, const SenseDetail& Detail) {
  ScsiResult R;
  R.Status = SCSISTAT_CHECK_CONDITION;
  R.SenseLength = sizeof R.Sense;
  // Fixed-format current sense is 0x70; the valid bit makes it 0xF0 when the information bytes
  // carry a value.
  R.Sense[0] = uint8_t(0x70 | (Detail.InfoValid ? 0x80 : 0));
  R.Sense[2] = uint8_t((Detail.Filemark ? 0x80 : 0) | (Detail.EndOfMedium ? 0x40 : 0) |
                       (Detail.IncorrectLength ? 0x20 : 0) | (Code.Key & 0x0F));
  if (Detail.InfoValid) Put32(R.Sense + 3, uint32_t(Detail.Info));
  // The additional length counts the bytes after byte 7, hence the 8 subtracted.
  R.Sense[7] = sizeof R.Sense - 8;
  R.Sense[12] = Code.Asc;
  R.Sense[13] = Code.Ascq;
  return R;
}

ScsiResult DataIn(const ScsiCommand& Cmd, const uint8_t* Answer, uint32_t Length, uint32_t Allocation) {
  // A short allocation or buffer truncates the answer without an error, as SCSI expects. Zero
  // copies nothing and still succeeds.
  uint32_t N = std::min({Length, Allocation, Cmd.DataLength});
  if (N && Cmd.Data) std::memcpy(Cmd.Data, Answer, N);
  return Good(Cmd.Data ? N : 0);
}

ScsiResult Inquiry(const DeviceIdentity& Id, const ScsiCommand& Cmd) {
  const bool Evpd = Cmd.Cdb[1] & 1;
  const uint8_t Page = Cmd.Cdb[2];
  const uint32_t Allocation = Get16(Cmd.Cdb + 3);
  uint8_t Data[96] = {};
  Data[0] = Id.PeripheralType & 0x1F;
  if (!Evpd) {
    // A page code without the EVPD bit has no meaning, so it is refused.
    if (Page) return Check(sense::kInvalidFieldInCdb);
    Data[1] = Id.Removable ? 0x80 : 0;
    Data[2] = 0x05;  // SPC-3
    Data[3] = 0x02;  // response data format 2
    // Counts the bytes after byte 4: 96 - 5 = 91.
    Data[4] = sizeof Data - 5;
    PadCopy(Data + 8, Id.Vendor, 8);
    PadCopy(Data + 16, Id.Product, 16);
    PadCopy(Data + 32, Id.Revision, 4);
    return DataIn(Cmd, Data, sizeof Data, Allocation);
  }
  Data[1] = Page;
  if (Page == 0x00) {  // the pages we have
    // Two codes follow: 0x00, already in byte 4 from the zeroed buffer, and 0x80.
    Data[3] = 2;
    Data[5] = 0x80;
    return DataIn(Cmd, Data, 6, Allocation);
  }
  if (Page == 0x80) {  // unit serial number
    Data[3] = 8;
    PadCopy(Data + 4, "00000001", 8);
    return DataIn(Cmd, Data, 12, Allocation);
  }
  return Check(sense::kInvalidFieldInCdb);
}

ScsiResult UnitSense::Request(const ScsiCommand& Cmd, SenseCode NotReady, const uint8_t* Extra,
                              uint32_t ExtraLength) {
  // A pending attention comes first, then the not-ready state; either replaces the stored sense.
  // With neither, the last noted error is reported.
  if (!Attentions.empty()) {
    Last = Check(Attentions.front());
    Attentions.pop_front();
  } else if (NotReady.Key != 0) {
    Last = Check(NotReady);
  }
  ScsiResult Now = Last.Status == SCSISTAT_CHECK_CONDITION ? Last : Check(sense::kNoSense);
  // Sense is handed over once: a repeated request with nothing new pending answers NO SENSE.
  Last = ScsiResult{};
  uint8_t Data[sizeof Now.Sense + 32] = {};
  // Caps the extra bytes at the 32 reserved for them in Data.
  ExtraLength = std::min<uint32_t>(ExtraLength, 32);
  std::memcpy(Data, Now.Sense, sizeof Now.Sense);
  if (ExtraLength) std::memcpy(Data + sizeof Now.Sense, Extra, ExtraLength);
  Data[7] = uint8_t(sizeof Now.Sense + ExtraLength - 8);
  return DataIn(Cmd, Data, sizeof Now.Sense + ExtraLength, Cmd.Cdb[4]);
}

bool CheckCdb(const ScsiCommand& Cmd, const CommandShape& Shape, SenseCode* Why) {
  if (Cmd.CdbLength < Shape.Length || Cmd.CdbLength > 16) return *Why = sense::kInvalidFieldInCdb, false;
  // Tested before the reserved masks, so the old LUN bits give their own sense code.
  if (Cmd.Cdb[1] & 0xE0) return *Why = sense::kLunNotSupported, false;
  for (uint32_t I = 1; I < Shape.Length; ++I)
    if (Cmd.Cdb[I] & Shape.Reserved[I - 1]) return *Why = sense::kInvalidFieldInCdb, false;
  if (Cmd.Direction != DataDirection::None && Cmd.DataLength && !Cmd.Data)
    return *Why = sense::kInvalidFieldInCdb, false;
  return true;
}

bool PassGates(const ScsiCommand& Cmd, const CommandShape* Shape, UnitSense& Sense, SenseCode NotReady,
               ScsiResult* Refusal) {
  SenseCode Why = sense::kInvalidOpcode;
  // Why keeps the invalid-opcode code unless CheckCdb ran and replaced it. A malformed command is
  // refused here without using up an attention.
  if (!Cmd.Cdb || Cmd.CdbLength == 0 || !Shape || !CheckCdb(Cmd, *Shape, &Why)) {
    *Refusal = Check(Why);
    return false;
  }
  if (!(Shape->Flags & kNoAttention) && !Sense.Attentions.empty()) {
    *Refusal = Check(Sense.Attentions.front());
    // Taking the attention off the queue lets the host's retry get through once the queue is
    // empty.
    Sense.Attentions.pop_front();
    return false;
  }
  // Comes last, so a medium change is reported before the drive's present readiness.
  if (!(Shape->Flags & kWhenNotReady) && NotReady.Key != 0) {
    *Refusal = Check(NotReady);
    return false;
  }
  return true;
}

}  // namespace storage::scsi
