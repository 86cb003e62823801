// Files, directories and volumes of the machine's drives. C: is the machine folder's drive_c;
// the other drive letters are volumes the machine's file systems mounted. Paths are full
// ("C:\dir\name", "E:/name"): "." and ".." are taken as Windows takes them and never climb
// above a drive's root. Every handle is synchronous; the file pointer is the handle's own.
#pragma once
#include "win32/base_types.h"
#include "win32/file_api.h"

#include <shared/file_notify.h>

#include <cstddef>

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
typedef ULARGE_INTEGER* PULARGE_INTEGER;
typedef unsigned int UINT;

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
// Recorded for the machine host's next boot, which carries it out before any driver loads (a
// null new name deletes the file). Only names on C:, never with MOVEFILE_COPY_ALLOWED, and only
// by administrators (ERROR_ACCESS_DENIED otherwise).
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u

#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_CDROM 5

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

WINBASEAPI BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                         LPOVERLAPPED lpOverlapped);
WINBASEAPI BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
WINBASEAPI DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
WINBASEAPI BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                                 DWORD dwMoveMethod);
WINBASEAPI BOOL SetEndOfFile(HANDLE hFile);
WINBASEAPI BOOL FlushFileBuffers(HANDLE hFile);
WINBASEAPI DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
WINBASEAPI BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
WINBASEAPI BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                            LPFILETIME lpLastWriteTime);
WINBASEAPI BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                            const FILETIME* lpLastWriteTime);
WINBASEAPI BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
                         DWORD nNumberOfBytesToLockLow, DWORD nNumberOfBytesToLockHigh);
// Synchronous: lpOverlapped carries the offset only; without LOCKFILE_FAIL_IMMEDIATELY the call
// waits until the range is free.
WINBASEAPI BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                           DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
WINBASEAPI BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
                           DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh);

WINBASEAPI DWORD GetFileAttributesA(LPCSTR lpFileName);
WINBASEAPI BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                     LPVOID lpFileInformation);
WINBASEAPI BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
WINBASEAPI BOOL DeleteFileA(LPCSTR lpFileName);
WINBASEAPI BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
WINBASEAPI BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
WINBASEAPI BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);

// A copy that tells the routine of its progress (first as the stream starts, then after each
// chunk) and stops, leaving no destination, when the routine answers PROGRESS_CANCEL or
// PROGRESS_STOP or *pbCancel turns TRUE (ERROR_REQUEST_ABORTED); PROGRESS_QUIET goes on without
// further calls. Flags: COPY_FILE_FAIL_IF_EXISTS, COPY_FILE_ALLOW_DECRYPTED_DESTINATION (nothing
// here is encrypted).
typedef DWORD (*LPPROGRESS_ROUTINE)(LARGE_INTEGER TotalFileSize, LARGE_INTEGER TotalBytesTransferred,
                                    LARGE_INTEGER StreamSize, LARGE_INTEGER StreamBytesTransferred,
                                    DWORD dwStreamNumber, DWORD dwCallbackReason, HANDLE hSourceFile,
                                    HANDLE hDestinationFile, LPVOID lpData);
#define COPY_FILE_FAIL_IF_EXISTS 0x00000001u
#define COPY_FILE_ALLOW_DECRYPTED_DESTINATION 0x00000008u
#define CALLBACK_CHUNK_FINISHED 0x00000000u
#define CALLBACK_STREAM_SWITCH 0x00000001u
#define PROGRESS_CONTINUE 0u
#define PROGRESS_CANCEL 1u
#define PROGRESS_STOP 2u
#define PROGRESS_QUIET 3u
WINBASEAPI BOOL CopyFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine,
                            LPVOID lpData, LPBOOL pbCancel, DWORD dwCopyFlags);
WINBASEAPI BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
WINBASEAPI BOOL RemoveDirectoryA(LPCSTR lpPathName);

typedef void (*LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD dwErrorCode, DWORD dwNumberOfBytesTransfered,
                                                LPOVERLAPPED lpOverlapped);
// Synchronous only (no overlapped request, no completion routine), on a directory of a system
// drive opened with FILE_FLAG_BACKUP_SEMANTICS: waits for the next change. The program's other
// calls that go to the host wait behind it. On C: a change comes without records (0 bytes): the
// caller looks at the folder again.
WINBASEAPI BOOL ReadDirectoryChangesW(HANDLE hDirectory, LPVOID lpBuffer, DWORD nBufferLength, BOOL bWatchSubtree,
                                      DWORD dwNotifyFilter, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped,
                                      LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);

// The short form of an existing file's or folder's name: the name itself, as the machine's
// drives keep no 8.3 names. The length without the terminator, or the size needed with it when
// cchBuffer is too small; 0 with the open's error for a name that does not exist.
WINBASEAPI DWORD GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer);
// A handle signalled when the folder (with bWatchSubtree, a folder below it) changes in a way
// dwNotifyFilter (FILE_NOTIFY_CHANGE_*) asks for; waited for with WaitForSingleObject and armed
// again with FindNextChangeNotification. Changes between two waits are not lost. On C: a change
// is seen within a tenth of a second. INVALID_HANDLE_VALUE with the open's error.
WINBASEAPI HANDLE FindFirstChangeNotificationA(LPCSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter);
WINBASEAPI BOOL FindNextChangeNotification(HANDLE hChangeHandle);
WINBASEAPI BOOL FindCloseChangeNotification(HANDLE hChangeHandle);

WINBASEAPI HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
WINBASEAPI BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
WINBASEAPI BOOL FindClose(HANDLE hFindFile);

WINBASEAPI BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                      LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                      LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                      DWORD nFileSystemNameSize);
// Names the volume of the drive lpRootPathName ("E:\\") lpVolumeName (null or "" takes the
// label away), as its file system takes the name; C: keeps its own (ERROR_NOT_SUPPORTED).
WINBASEAPI BOOL SetVolumeLabelA(LPCSTR lpRootPathName, LPCSTR lpVolumeName);
// The volume's sizes in clusters (GetDiskFreeSpaceExA's in bytes), each count at most 0xFFFFFFFF;
// the free clusters are those the caller may use.
WINBASEAPI BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                                  LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters);
WINBASEAPI BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                    PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
WINBASEAPI UINT GetDriveTypeA(LPCSTR lpRootPathName);
WINBASEAPI DWORD GetLogicalDrives();
