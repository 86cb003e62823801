// The second older command set: fixation (0xF1). Its flush (0xF2) and track close (0xE9) are
// shared with the other sets (vendor_recording.cpp); its pages are in vendor_mode_pages.cpp.
#include "vendor_commands.h"

namespace storage {

// Byte 8 = 1 keeps the disc open for a further session, 0 finalises it.
ScsiResult CmdFixateClass2(RecorderCore& C, const ScsiCommand& Cmd) {
  return VendorFixate(C, Cmd.Cdb[8] == 0);
}

}  // namespace storage
