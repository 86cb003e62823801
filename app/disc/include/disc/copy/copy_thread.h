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

namespace disc {

struct CopyJob {
  int Drive = 0;
  HDROP Drop = nullptr;
  HANDLE StartEvent = nullptr;  // signalled at once when set
  bool FromPaste = false;
  bool Move = false;
  bool SameFolder = false;  // the first name already lies in the destination folder
  // The disc content test of the drop: whether a closed disc's content can be kept when it is
  // made writable again, and the volume the test read (the drop's caller frees it).
  bool ContentTest = false;
  image::VolumeContext* VolumeContext = nullptr;
  DropHost* Host = nullptr;
  const ScanInfo* Scan = nullptr;
  std::string Destination;  // empty: the root of the drive
};

// Runs on the drop thread; the drop handle stays with the caller.
CopyFilesResult CopyThread(const CopyJob& Job);

}  // namespace disc
