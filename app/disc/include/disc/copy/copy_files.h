// The copy of one drop onto a disc's drive letter as one shell file operation; the file system
// driver does the writing.
#pragma once
#include <shell32/drop_files.h>
#include <windows.h>

#include <atomic>
#include <string>

namespace disc {

enum class CopyFilesResult {
  Failed,
  Copied,
  Aborted,  // the operation ended early (cancelled, or parts skipped): never counted as copied
};

struct CopyFilesRequest {
  int Drive = 0;
  std::string Destination;  // empty: the root of the drive
  HDROP Drop = nullptr;
  bool Move = false;
  bool WriteOnce = false;
  bool RenameOnCollision = false;
};

// The running shell operations of the process.
std::atomic<long>& FileCopyCount();

CopyFilesResult CopyFiles(const CopyFilesRequest& Request);

// The dropped names, each zero-terminated and closed by an empty name, in DVD-Video order: the
// names of the video manager and of each title set in the order they lie on a disc, then every
// other name in drop order.
std::string OrderDvdNames(HDROP Drop);

}  // namespace disc
