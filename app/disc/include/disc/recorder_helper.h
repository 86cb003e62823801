// The recorder runtime library ("Kelptc.DLL"), loaded by name from the system folder when it is
// there. Each wrapper calls its export only while the library is loaded and the export was
// found; otherwise it answers the export's failure value.
#pragma once
#include <cstdint>

namespace disc {

// A drive's SCSI address as the recorder runtime takes it: unit in byte 0, target in byte 1,
// port in byte 2.
typedef uint32_t RecorderAddress;

// Reference counted: the first call loads the library and binds its exports; true while it is
// loaded.
bool LoadRecorderHelper();
// Drops one reference; at zero the entries are cleared and the library freed.
void ReleaseRecorderHelper();
bool IsRecorderHelperLoaded();

namespace recorder {

constexpr int kCallFailed = -1;
constexpr int kReserveQueryFailed = 0xFF;  // in the low byte
constexpr uint32_t kReserveRecordSize = 100;
constexpr uint32_t kReservedWordAt = 90;  // 16-bit, 1 while a drive is reserved

// Non-zero when found; kCallFailed for a character that is no drive letter.
int SessMgrGetSCSIIdForDriveLetter(char Letter, uint8_t* Port, uint8_t* Target, uint8_t* Lun);
// The low byte is non-zero when done; 0 when the library is missing.
int KWR4VSDStartWriteSession(RecorderAddress Address);
int KWR4VSDCloseWriteSession(RecorderAddress Address);
int KWR4VSDStartSucceedTURs(RecorderAddress Address);
int KWR4VSDStopSucceedTURs(RecorderAddress Address);
// Record: kReserveRecordSize bytes, zeroed by the caller.
int KWR4VSDQueryReserveEx(uint8_t* Record);
int KWR4VSDQueryAutoInsert(uint32_t* On);
int KWR4VSDDisableAutoInsert();
int KWR4VSDEnableAutoInsert();
int KWR4VSDStartCommandLogging(RecorderAddress Address, uint32_t Level, uint32_t Flags, const char* Path);
int KWR4VSDCaptureCurrentCommandLog(RecorderAddress Address);
int KWR4VSDStopCommandLogging(RecorderAddress Address);

// The drive's address through SessMgrGetSCSIIdForDriveLetter; false when it is not known.
bool AddressOfDrive(int Drive, RecorderAddress* Address);

}  // namespace recorder
}  // namespace disc
