// What the drive command library's files share: the drive letter of an index, the argument
// check that reports to the debugger, and a SCSI command that gives back the status byte.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

namespace ccilib {

constexpr int kDriveCount = 26;
inline bool IsDriveIndex(int Drive) { return Drive >= 0 && Drive < kDriveCount; }
inline char LetterOf(int Drive) { return static_cast<char>('A' + Drive); }

// Big-endian numbers of a drive's answer; 0 past its end.
inline uint32_t BigEndian16(const std::vector<uint8_t>& D, size_t At) {
  return At + 2 <= D.size() ? (uint32_t(D[At]) << 8) | D[At + 1] : 0;
}
inline uint32_t BigEndian32(const std::vector<uint8_t>& D, size_t At) {
  return At + 4 <= D.size() ? (BigEndian16(D, At) << 16) | BigEndian16(D, At + 2) : 0;
}

// False (after the assertion line with Line) when Condition does not hold.
bool ArgumentHolds(bool Condition, int Line);
#define CCI_CHECK(condition) ::ccilib::ArgumentHolds((condition), __LINE__)

// Sends one command on the drive's volume: kCciVolumeNotOpened, kCciNoBuffer, kCciFailed when
// the request itself failed, else 0 with the SCSI status in *Status.
uint32_t SendScsi(int Drive, uint32_t Direction, uint32_t Length, void* Data, uint32_t CdbLength, const uint8_t* Cdb,
                  UCHAR* Status);

}  // namespace ccilib
