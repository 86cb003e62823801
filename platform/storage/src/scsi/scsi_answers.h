// Answers of the tape and disk models: GOOD, CHECK CONDITION with fixed-format sense data
// (with the filemark, end-of-medium and incorrect-length bits and the information field that
// sequential-access devices use), data-in copies cut to the allocation length, and the
// standard INQUIRY data.
#pragma once
#include <cstdint>
#include <deque>

#include <nt/scsi_codes.h>

#include "scsi/sense_codes.h"
#include "storage/scsi_device.h"

namespace storage::scsi {


// What fixed-format sense carries besides the codes.
struct SenseDetail {
  bool InfoValid = false;
  int32_t Info = 0;  // residues are signed: a longer block than asked gives a negative one
  bool Filemark = false;
  bool EndOfMedium = false;
  bool IncorrectLength = false;
};

// Sense data whose information field holds a value: the block address a medium error stands at,
// or the residue of a transfer or motion that stopped short.
inline SenseDetail InformationOf(int64_t Value) {
  SenseDetail D;
  D.InfoValid = true;
  D.Info = int32_t(Value);
  return D;
}

ScsiResult Good(uint32_t Transferred = 0);
ScsiResult Check(SenseCode Code, const SenseDetail& Detail = {});
// Copies Length bytes of Answer into the data-in buffer, cut to the allocation length and the
// buffer; the GOOD result.
ScsiResult DataIn(const ScsiCommand& Cmd, const uint8_t* Answer, uint32_t Length, uint32_t Allocation);

// INQUIRY (standard data, and the vital product data pages 0x00 and 0x80).
ScsiResult Inquiry(const DeviceIdentity& Identity, const ScsiCommand& Cmd);

// Unit attentions waiting to be reported and the sense of the last command that failed.
struct UnitSense {
  std::deque<SenseCode> Attentions;
  ScsiResult Last;  // GOOD when nothing is pending

  // Notes a command's answer: a CHECK CONDITION becomes the pending sense, anything else
  // makes the pending one stale.
  void Note(const ScsiResult& Answer) { Last = Answer.Status == SCSISTAT_CHECK_CONDITION ? Answer : ScsiResult{}; }
  // REQUEST SENSE: what a CHECK CONDITION would say now (a unit attention, taken; then the
  // NotReady state of a medium access, NO SENSE when ready; else the pending sense), after which
  // nothing is pending. Extra holds bytes 18 on of the answer (sequential devices add their
  // own); the additional length covers them.
  ScsiResult Request(const ScsiCommand& Cmd, SenseCode NotReady, const uint8_t* Extra = nullptr,
                     uint32_t ExtraLength = 0);
};

// The shape of a command: its CDB length and the bits that must be zero in bytes 1 to
// Length-1 (byte 1 without the old LUN bits 5-7), and when it may run.
enum : uint8_t {
  kNoAttention = 1,   // neither reports nor clears a unit attention
  kWhenNotReady = 2,  // runs without a ready medium
};
struct CommandShape {
  uint8_t Opcode;
  uint8_t Length;
  uint8_t Flags;
  uint8_t Reserved[15];
};
constexpr uint8_t kControl = 0x07;  // NACA, flag and link: none is supported

// Checks a CDB against its shape (length, LUN bits, reserved bits, a data buffer where data
// moves); false with the sense to report.
bool CheckCdb(const ScsiCommand& Cmd, const CommandShape& Shape, SenseCode* Why);

// The gates a command passes before it runs: a known opcode (Shape not null) with a well-formed
// CDB, then a pending unit attention, then a ready medium where the command needs one
// (NotReady: what a medium access gets now, NO SENSE when the medium is ready). False with the
// answer when a gate stops it.
bool PassGates(const ScsiCommand& Cmd, const CommandShape* Shape, UnitSense& Sense, SenseCode NotReady,
               ScsiResult* Refusal);

}  // namespace storage::scsi
