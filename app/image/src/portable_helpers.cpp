/*
 * Supplies small standalone helpers: debug text, byte and path handling, translation of open flags
 * into Win32 file parameters, and calendar sums. They share no state except the static buffer that
 * DebugPrint formats into and returns. WeekdayOfNewYear builds on GregorianLeapDays, and
 * IsInvalidNameChar on CharInSet.
 */
#include "image/portable_helpers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace image {

namespace {
// The debug buffer is process-wide as the traces are; a thread's text may be cut by another's.
char DebugBuffer[512];

// The machine has no debugger channel: the text goes to standard error when asked for.
void OutputDebugText(const char* Text) {
  if (std::getenv("ZEV_IMAGE_DEBUG")) std::fprintf(stderr, "%s\n", Text);
}
}  // namespace

// vsnprintf cuts the text at 511 characters. The returned pointer is the shared buffer, so the
// next call overwrites what it points to.
const char* DebugPrint(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  std::vsnprintf(DebugBuffer, sizeof DebugBuffer, Format, args);
  va_end(args);
  OutputDebugText(DebugBuffer);
  return DebugBuffer;
}

void DebugHook(const char*, ...) {}

// Returns the number of swaps, not of bytes: 4 bytes give 2, and so do 5.
size_t ReverseBytes(void* Buffer, size_t Count) {
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  std::reverse(p, p + Count);
  return Count / 2;
}

void FillBytes(void* Buffer, uint8_t Value, size_t Count) { std::memset(Buffer, Value, Count); }

std::string FileNameOfPath(const std::string& Path) {
  const size_t slash = Path.rfind('\\');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string DirectoryOfPath(const std::string& Path) {
  const size_t slash = Path.rfind('\\');
  // A path such as C:\a.txt has its backslash at 2 and yields C: without the backslash; a last
  // backslash at 0 or 1 yields an empty string.
  if (slash == std::string::npos || slash < 2) return std::string();
  return Path.substr(0, slash);
}

bool CharInSet(const char* Set, char Character) {
  // strchr also matches the terminating zero, so a zero Character is turned down first.
  return Set && Character && std::strchr(Set, Character) != nullptr;
}

bool IsInvalidNameChar(char Character) { return CharInSet("\\/:*?\"<>|,[]+=;'", Character); }

OpenFileParameters OpenFileParametersOf(uint32_t Flags) {
  OpenFileParameters p{};
  // Read-only wins when both access flags are set, as create does over truncate below.
  p.Access = (Flags & kOpenReadOnly)    ? GENERIC_READ
             : (Flags & kOpenWriteOnly) ? GENERIC_WRITE
                                        : GENERIC_READ | GENERIC_WRITE;
  const bool denyRead = Flags & kOpenDenyRead, denyWrite = Flags & kOpenDenyWrite;
  p.Share = denyRead && denyWrite ? 0
            : denyWrite           ? FILE_SHARE_READ
            : denyRead            ? FILE_SHARE_WRITE
                                  : FILE_SHARE_READ | FILE_SHARE_WRITE;
  p.Disposition = (Flags & kOpenCreateAlways) ? CREATE_ALWAYS
                  : (Flags & kOpenTruncate)   ? TRUNCATE_EXISTING
                                              : OPEN_EXISTING;
  return p;
}

bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int GregorianLeapDays(int Year) {
  if (Year <= 1581) return -1;
  // Counts the leap years from 1584 to the year before Year: for 2001, 2 + 105 - 5 = 102.
  return (Year - 1201) / 400 + (Year - 1581) / 4 - (Year - 1501) / 100;
}

int WeekdayOfNewYear(int Year) {
  if (Year <= 1581) return -1;
  // 0 is Sunday: for 2001, (102 + 2001 - 1577) % 7 = 1, a Monday.
  return (GregorianLeapDays(Year) + Year - 1577) % 7;
}

}  // namespace image
