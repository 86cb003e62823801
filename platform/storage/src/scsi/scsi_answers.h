// Answers of the tape and disk models: GOOD, CHECK CONDITION with fixed-format sense data
// (with the filemark, end-of-medium and incorrect-length bits and the information field that
// sequential-access devices use), data-in copies cut to the allocation length, and the
// standard INQUIRY data.
#pragma once
#include <cstdint>
#include <deque>

#include "storage/scsi_device.h"

namespace storage::scsi {

// Sense key, additional sense code and qualifier.
struct SenseCode {
  uint8_t Key, Asc, Ascq;
};

namespace sense {
constexpr SenseCode kNoSense{0x0, 0x00, 0x00};
constexpr SenseCode kFilemarkDetected{0x0, 0x00, 0x01};
constexpr SenseCode kEndOfPartition{0x0, 0x00, 0x02};
constexpr SenseCode kBeginningOfPartition{0x0, 0x00, 0x04};
constexpr SenseCode kNoMedium{0x2, 0x3A, 0x00};
constexpr SenseCode kBecomingReady{0x2, 0x04, 0x01};
constexpr SenseCode kUnrecoveredReadError{0x3, 0x11, 0x00};
constexpr SenseCode kWriteError{0x3, 0x0C, 0x00};
constexpr SenseCode kParameterLengthError{0x5, 0x1A, 0x00};
constexpr SenseCode kInvalidOpcode{0x5, 0x20, 0x00};
constexpr SenseCode kLbaOutOfRange{0x5, 0x21, 0x00};
constexpr SenseCode kInvalidFieldInCdb{0x5, 0x24, 0x00};
constexpr SenseCode kLunNotSupported{0x5, 0x25, 0x00};
constexpr SenseCode kInvalidFieldInParameters{0x5, 0x26, 0x00};
constexpr SenseCode kCommandSequenceError{0x5, 0x2C, 0x00};
constexpr SenseCode kIncompatibleFormat{0x5, 0x30, 0x05};  // cannot write in this format
constexpr SenseCode kSavingNotSupported{0x5, 0x39, 0x00};
constexpr SenseCode kRemovalPrevented{0x5, 0x53, 0x02};
constexpr SenseCode kMediumChanged{0x6, 0x28, 0x00};
constexpr SenseCode kPowerOnReset{0x6, 0x29, 0x00};
constexpr SenseCode kWriteProtected{0x7, 0x27, 0x00};
constexpr SenseCode kEndOfData{0x8, 0x00, 0x05};  // blank check
constexpr SenseCode kVolumeOverflow{0xD, 0x00, 0x02};
}  // namespace sense

// What fixed-format sense carries besides the codes.
struct SenseDetail {
  bool InfoValid = false;
  int32_t Info = 0;  // residues are signed: a longer block than asked gives a negative one
  bool Filemark = false;
  bool EndOfMedium = false;
  bool IncorrectLength = false;
};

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
  void Note(const ScsiResult& Answer) { Last = Answer.Status == kStatusCheckCondition ? Answer : ScsiResult{}; }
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
