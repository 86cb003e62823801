// The drive-lock library of the recorder software, loaded on first use from the program's
// folder or the system folder: who else holds a drive.
#pragma once
#include <windows.h>

constexpr size_t kDriveOwnerLength = 256;
// TRUE with the holder's name when another program holds the drive; FALSE when none does or
// the library is missing.
BOOL DriveHeldByOther(char Letter, char* Owner);
void ReleaseDriveLockLibrary();
