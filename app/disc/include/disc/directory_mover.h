// The directory mover: moves a whole folder tree under another folder on a worker thread,
// creating the folders it needs and removing the emptied source folders, and reports its
// progress to a window. The job is made, started and freed by its owner; the progress can be
// read while the thread runs.
#pragma once
#include <windows.h>

#include <cstdint>

#include <disc/app_messages.h>

namespace disc {

// Results.
constexpr int kMoveDirStarted = 0;
constexpr int kMoveDirNoThread = 10;
constexpr int kMoveDirNotAJob = 13;
// Errors of the move (ExMovDir).
constexpr int kMoveDirCannotSearch = 1001;
constexpr int kMoveDirNotAFolder = 1002;
constexpr int kMoveDirOutOfMemory = 1003;
constexpr int kMoveDirCannotCreateOrRemove = 1004;

#pragma pack(push, 4)
struct MoveDirProgress {
  uint64_t TotalBytes;  // of the files found so far
  uint64_t FileSize;    // of the file being moved
  uint64_t BytesMoved;
  char FileName[MAX_PATH];
  uint32_t FoldersFound;
  uint32_t FoldersRemoved;
  uint32_t FilesFound;
};
#pragma pack(pop)
static_assert(sizeof(MoveDirProgress) == 296);

struct MoveDirJob;

// A new job reporting to Window; null when out of memory.
MoveDirJob* CreateMoveDirJob(HWND Window);
// Moves everything under Source to the same place under Destination on a new thread.
int StartMoveDir(const char* Destination, const char* Source, MoveDirJob* Job, DWORD* ThreadId);
// Counts what a move of Source would move; 0.
int ScanMoveDir(const char* Source, DWORD* Folders, DWORD* Files, ULONGLONG* Bytes);
// A copy of the job's progress; kMoveDirNotAJob when Job or Progress is null or Job is no job.
int GetMoveDirProgress(const MoveDirJob* Job, MoveDirProgress* Progress);
// Waits for the job's thread to end, then frees the job.
void FreeMoveDirJob(MoveDirJob* Job);

}  // namespace disc
