// The status words the disc image engine answers. 0 is success; a drive command's own error
// word passes through unchanged; the rest are the engine's.
#pragma once
#include <cstdint>

namespace image {

constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusNoMemory = 8;
constexpr uint32_t kStatusMissingArgument = 13;
// A write would pass the end of the track.
constexpr uint32_t kStatusDiscFull = 0x8000001B;
// The engine will not overwrite the start of a disc that already holds recorded data.
constexpr uint32_t kStatusDiscNotBlank = 0x80000020;
// A length, count or address read from a disc lies outside what the disc or the engine holds.
constexpr uint32_t kStatusMalformedDisc = 0x80000021;

// Drive command answers the engine looks at.
constexpr uint32_t kReadRecoveredData = 0x81200028;  // read as success, data as it was
constexpr uint32_t kReadRetryable = 0x81300032;
constexpr uint32_t kWriteInvalidAddress = 0x81200022;
constexpr uint32_t kWriteIncompatibleMedium = 0x81500051;

}  // namespace image
