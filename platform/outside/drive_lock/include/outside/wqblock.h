// The drive-lock library ("WqBlock.dll") as the command processor loads it by name: who holds a
// drive, and a lock of its own. A holder is a program with the CD-ROM class driver's exclusive
// access to the drive; every call is recorded for tests.
#pragma once
#include <cstdint>

#define WQBLOCKAPI extern "C" __attribute__((visibility("default")))

constexpr uint32_t WQBLOCK_OWNER_LENGTH = 256;  // with its terminator
constexpr int WQBLOCK_HELD = 0;                 // another program holds the drive
constexpr int WQBLOCK_FREE = 1;
constexpr int WQBLOCK_NO_DRIVE = 2;

// WQBLOCK_HELD with the holder's name in Owner (WQBLOCK_OWNER_LENGTH bytes, may be null),
// WQBLOCK_FREE, or WQBLOCK_NO_DRIVE for a letter without a CD-ROM drive.
WQBLOCKAPI int QueryCd(char Letter, char* Owner);
// Takes (Lock non-zero) or gives back the drive under this library's name; 0 when done.
WQBLOCKAPI int LockUnlockCd(char Letter, int Lock);

WQBLOCKAPI uint32_t WqBlockStandIn_Calls(char* Buffer, uint32_t Size);
WQBLOCKAPI void WqBlockStandIn_ClearCalls();
