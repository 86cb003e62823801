// What the library reads of the UDF volume on a disc for the volume properties: the revision
// its domain names, the identifier of the implementation that last wrote its integrity, and
// whether its session is closed. Read from the disc's last session with the drive's own
// commands; every record is checked before it is used.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace kq {

struct VolumeFacts {
  uint16_t Revision = 0;        // the domain identifier's suffix: 0x0102 for UDF 1.02 ...
  std::string Implementation;   // the identifier's characters up to its first zero byte
  bool SessionClosed = false;   // the session holding the volume takes no more writes
};

// KQ_OK and *Facts; KQ_ERROR_NOT_FOUND when the disc holds no UDF volume, or the library's
// code of a command the drive did not carry out.
int ReadVolumeFacts(HANDLE Drive, VolumeFacts* Facts);

// The revision bit of the volume state word (KQ_UDF_*), 0 for a revision no bit stands for.
uint32_t RevisionBit(uint16_t Revision);

}  // namespace kq
