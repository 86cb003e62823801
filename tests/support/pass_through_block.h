// A program's SCSI pass-through of TEST UNIT READY, as a kernel-mode caller sends it: the header
// with room for the sense after it, in the one buffer the request carries both ways.
#pragma once
#include <nt/scsi.h>

#include <cstddef>

namespace testtools {

struct PassThroughBlock {
  SCSI_PASS_THROUGH Header;
  UCHAR Sense[18];
};

inline PassThroughBlock TestUnitReadyPassThrough() {
  PassThroughBlock b = {};
  b.Header.Length = sizeof(SCSI_PASS_THROUGH);
  b.Header.CdbLength = 6;  // TEST UNIT READY: six zero bytes
  b.Header.SenseInfoLength = sizeof(b.Sense);
  b.Header.SenseInfoOffset = offsetof(PassThroughBlock, Sense);
  b.Header.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
  b.Header.TimeOutValue = 30;
  return b;
}

}  // namespace testtools
