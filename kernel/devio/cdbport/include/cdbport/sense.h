// Q result words and the decoding of SCSI sense data into them.
//
// A Q result word: bits 0-5 the Q error code, bits 6-7 the error class, bits 8-15 the detail
// byte naming the place in the engine that produced it.
#pragma once
#include <ntddk.h>

// Q error codes used by the command layer.
#define CDBQ_SUCCESS 0x00
#define CDBQ_BAD_BLOCK 0x03
#define CDBQ_BLANK_BLOCK 0x04
#define CDBQ_DELETED_BLOCK 0x05
#define CDBQ_FILEMARK_ENCOUNTERED 0x06
#define CDBQ_SEEK_ERROR 0x07
#define CDBQ_FORMAT_FAILED 0x09
#define CDBQ_CTLR_ERROR 0x0B
#define CDBQ_DRIVE_COMM_ERROR 0x0D
#define CDBQ_DRIVE_ERROR 0x0E
#define CDBQ_TIMEOUT 0x0F
#define CDBQ_NOT_READY 0x10
#define CDBQ_DIAG_ERROR 0x12
#define CDBQ_INVALID_MEDIA 0x13
#define CDBQ_NO_MEDIA 0x14
#define CDBQ_NO_DRIVE 0x15
#define CDBQ_NEW_MEDIA 0x16
#define CDBQ_REMOVE_MEDIA 0x17
#define CDBQ_WRITE_PROTECT 0x19
#define CDBQ_BAD_REQUEST 0x1A
#define CDBQ_OUT_OF_RESOURCE 0x1B
#define CDBQ_NO_DMA_BUFFER 0x1D
#define CDBQ_INVALID_COMMAND 0x20
#define CDBQ_DRIVE_UNAVAILABLE 0x21
#define CDBQ_NEAR_END_OF_MEDIA 0x22
#define CDBQ_DATA_COMM_ERROR 0x25
#define CDBQ_END_OF_MEDIA 0x26
#define CDBQ_WRONG_BLOCK_SIZE 0x29
#define CDBQ_ABORTED 0x3E

// Detail bytes of this layer.
#define CDB_DETAIL_SRB 0x21      // SRB execution on the lower device
#define CDB_DETAIL_SENSE 0x23    // decoded sense data

constexpr USHORT CdbQWord(UCHAR Detail, UCHAR Class, UCHAR Error) {
  return static_cast<USHORT>((Detail << 8) | ((Class & 3) << 6) | (Error & 0x3F));
}
constexpr UCHAR CdbQError(USHORT Result) { return Result & 0x3F; }
constexpr UCHAR CdbQClass(USHORT Result) { return (Result >> 6) & 3; }

// What the decoding needs to know of the drive.
struct CdbSenseDrive {
  UCHAR RecorderClass;  // command-set class 0..4 (quirk tables)
  BOOLEAN Tape;         // device class 1
  BOOLEAN GeometryMode; // tape state
  UCHAR DensityCode;    // tape state
  UCHAR AnsiVersion;    // INQUIRY bits 0-2
};

// The outcome of decoding one sense buffer.
struct CdbSenseOutcome {
  USHORT Result;
  BOOLEAN Valid;         // bit 7 of byte 0
  ULONG Information;     // bytes 3-6, big-endian
  ULONG ExtendedDetail;  // ASC << 8 | ASCQ (bytes 8-9 for ANSI version 1)
  BOOLEAN MediaAbsent;   // the drive said there is no medium (ASC 0x3A, or a unit attention)
};

// Decodes Length bytes of sense data; bytes past Length count as 0. Data whose response code is
// not fixed-format (0x70/0x71) decodes as DRIVE_ERROR.
CdbSenseOutcome CdbDecodeSenseData(const CdbSenseDrive& Drive, const UCHAR* Sense, ULONG Length);

#define CDB_SENSE_LENGTH 26
