// Small system-facing helpers of the disc image engine: trace hooks, byte and path helpers,
// name character tests and calendar arithmetic. Nothing here keeps state but the debug buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace image {

constexpr uint32_t kBlockSize = 2048;

// Formats into the process-wide debug buffer (at most 511 characters) and passes the text to
// the debugger's output; answers the text written.
const char* DebugPrint(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// The engine's trace points call this; it discards what it is given.
void DebugHook(const char* Format, ...);

// Blocks of kBlockSize that Bytes occupy, rounded up.
constexpr uint64_t BlocksOf(uint64_t Bytes) { return (Bytes + kBlockSize - 1) / kBlockSize; }
// Reverses Count bytes in place (big-endian fields); answers Count / 2.
size_t ReverseBytes(void* Buffer, size_t Count);
// Fills Count bytes with Value.
void FillBytes(void* Buffer, uint8_t Value, size_t Count);

// The part of a path after its last backslash (the whole path when it has none).
std::string FileNameOfPath(const std::string& Path);
// The part before the last backslash; empty when there is none or it is the first or second
// character ("\x", "C\x" name no folder of their own).
std::string DirectoryOfPath(const std::string& Path);

bool CharInSet(const char* Set, char Character);
// The characters a short (8.3) or ISO 9660 name may not carry.
bool IsInvalidNameChar(char Character);

// How OpenFile's flag word maps onto the system's open: access, sharing and creation.
struct OpenFileParameters {
  uint32_t Access;       // GENERIC_READ / GENERIC_WRITE bits
  uint32_t Share;        // FILE_SHARE_READ / FILE_SHARE_WRITE bits
  uint32_t Disposition;  // CREATE_ALWAYS, TRUNCATE_EXISTING or OPEN_EXISTING
};
constexpr uint32_t kOpenReadOnly = 0x01;
constexpr uint32_t kOpenWriteOnly = 0x02;
constexpr uint32_t kOpenCreateAlways = 0x08;
constexpr uint32_t kOpenTruncate = 0x10;
constexpr uint32_t kOpenDenyRead = 0x100;   // with kOpenDenyWrite: no sharing at all
constexpr uint32_t kOpenDenyWrite = 0x200;
OpenFileParameters OpenFileParametersOf(uint32_t Flags);

bool IsLeapYear(int Year);
// Leap days of the Gregorian calendar counted from its start; -1 before 1582.
int GregorianLeapDays(int Year);
// The weekday of 1 January (0 = Sunday); -1 before 1582.
int WeekdayOfNewYear(int Year);

}  // namespace image
