// The copy of one drop onto one disc: a writable, mounted disc made sure of (a disc asked for,
// a blank one formatted), then the shell copy of the names.
#pragma once
#include <shell32/drop_files.h>

#include <string>

namespace image {
struct VolumeContext;
}

#include "disc/copy/copy_files.h"
#include "disc/drop/drop_host.h"
#include "disc/drop/dropped_file_scan.h"

namespace image {
struct VolumeContext;
}

namespace disc {

struct CopyJob {
  int Drive = 0;
  HDROP Drop = nullptr;
  HANDLE StartEvent = nullptr;  // signalled at once when set
  bool FromPaste = false;
  bool Move = false;
  bool SameFolder = false;  // the first name already lies in the destination folder
  int ContentInfo = 0;      // the disc content test's answer; 0 when it was not run
  image::VolumeContext* VolumeContext = nullptr;  // what the content test read; the drop frees it
  DropHost* Host = nullptr;
  const ScanInfo* Scan = nullptr;
  std::string Destination;  // empty: the root of the drive
};

// Runs on the drop thread; the drop handle stays with the caller.
CopyFilesResult CopyThread(const CopyJob& Job);

}  // namespace disc
