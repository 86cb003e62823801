// Big-endian fields of CDBs, parameter lists and returned data, for the tape and disk models.
#pragma once
#include <cstdint>

namespace storage::scsi {

inline uint16_t Get16(const uint8_t* P) { return uint16_t(P[0] << 8 | P[1]); }
inline uint32_t Get24(const uint8_t* P) { return uint32_t(P[0]) << 16 | uint32_t(P[1]) << 8 | P[2]; }
inline uint32_t Get32(const uint8_t* P) {
  return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
}
inline void Put16(uint8_t* P, uint32_t V) { P[0] = uint8_t(V >> 8); P[1] = uint8_t(V); }
inline void Put24(uint8_t* P, uint32_t V) { P[0] = uint8_t(V >> 16); Put16(P + 1, V); }
inline void Put32(uint8_t* P, uint32_t V) { Put16(P, V >> 16); Put16(P + 2, V); }

}  // namespace storage::scsi
