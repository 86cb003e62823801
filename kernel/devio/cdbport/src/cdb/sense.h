// The decoding of SCSI sense data into Q result words (records.h).
#pragma once
#include <cdbport/wire/records.h>
#include <ntddk.h>

// Detail bytes of this layer.
#define CDB_DETAIL_SRB 0x21      // SRB execution on the lower device
#define CDB_DETAIL_SENSE 0x23    // decoded sense data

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
