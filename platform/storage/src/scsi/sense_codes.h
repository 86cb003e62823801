// Sense key, additional sense code and qualifier of the answers the emulated devices give, one
// table for all of them.
#pragma once
#include <cstdint>

namespace storage::scsi {

// Names the key, code and qualifier triples that the tape and disk models report. The constants
// are passed by value to Check, which builds the sense data, or written through a Why pointer by a
// checking function for its caller to report. The key gives the broad class, so the same code and
// qualifier may recur under another key with a different meaning.
struct SenseCode {
  // The order matters: the constants below are initialised by position.
  uint8_t Key, Asc, Ascq;
};

namespace sense {
// Doubles as the "medium is ready" value of the NotReady arguments, and goes out with CHECK
// CONDITION when a tape read meets a block of another length.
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
// Same triple as kCannotWriteIncompatible, so an initiator cannot tell the two apart.
constexpr SenseCode kIncompatibleFormat{0x5, 0x30, 0x05};  // cannot write in this format
constexpr SenseCode kSavingNotSupported{0x5, 0x39, 0x00};
constexpr SenseCode kRemovalPrevented{0x5, 0x53, 0x02};
constexpr SenseCode kMediumChanged{0x6, 0x28, 0x00};
constexpr SenseCode kPowerOnReset{0x6, 0x29, 0x00};
constexpr SenseCode kOperatorRemovalRequest{0x6, 0x5A, 0x01};
constexpr SenseCode kWriteProtected{0x7, 0x27, 0x00};
constexpr SenseCode kEndOfData{0x8, 0x00, 0x05};  // blank check
// Shares code and qualifier with kEndOfPartition. WriteOutcome picks this one when units were left
// unwritten, the other when all fitted but the position is past early warning.
constexpr SenseCode kVolumeOverflow{0xD, 0x00, 0x02};
constexpr SenseCode kNoMediumTrayOpen{0x2, 0x3A, 0x02};
constexpr SenseCode kFormatInProgress{0x2, 0x04, 0x04};
constexpr SenseCode kLongWriteInProgress{0x2, 0x04, 0x08};
constexpr SenseCode kModeParametersChanged{0x6, 0x2A, 0x01};
constexpr SenseCode kInvalidAddressForWrite{0x5, 0x21, 0x02};
constexpr SenseCode kIncompatibleMedium{0x5, 0x30, 0x00};
constexpr SenseCode kCannotReadIncompatible{0x5, 0x30, 0x02};
constexpr SenseCode kCannotWriteIncompatible{0x5, 0x30, 0x05};
constexpr SenseCode kCannotFormatIncompatible{0x5, 0x30, 0x06};
constexpr SenseCode kMediumNotFormatted{0x5, 0x30, 0x10};
constexpr SenseCode kIllegalModeForTrack{0x5, 0x64, 0x00};
constexpr SenseCode kEmptyOrPartialTrack{0x5, 0x72, 0x05};  // no more track reservations
constexpr SenseCode kNoMoreReservations{0x5, 0x72, 0x05};
constexpr SenseCode kSessionFixationError{0x5, 0x72, 0x00};
constexpr SenseCode kNoDefectSpare{0x3, 0x32, 0x00};
constexpr SenseCode kWriteRecoveredReallocated{0x1, 0x0C, 0x01};
constexpr SenseCode kInternalTargetFailure{0x4, 0x44, 0x00};
constexpr SenseCode kRecoveryNeeded{0x2, 0xD0, 0x00};  // first command set: waits for 0xEC
}  // namespace sense

}  // namespace storage::scsi
