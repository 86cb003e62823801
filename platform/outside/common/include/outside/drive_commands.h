// SCSI commands sent to a drive through its volume handle, as the vendor libraries send them:
// the buffered pass-through, the sense the drive answered, and the wait for a long operation.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>


namespace outside {

// (status word, percent, unused, context): the status word is 1 while the operation runs.
typedef void (*DriveProgress)(uint32_t* Status, uint32_t Percent, uint32_t Unused, void* Context);

struct CommandOutcome {
  bool Sent = false;  // the request reached the drive (else GetLastError says why)
  UCHAR ScsiStatus = 0;
  UCHAR Key = 0, Asc = 0, Ascq = 0;
  ULONG Transferred = 0;
  bool Good() const { return Sent && ScsiStatus == SCSISTAT_GOOD; }
  // The positive error of the close call: sense key, ASC and ASCQ.
  int SenseWord() const { return (int(Key) << 16) | (int(Asc) << 8) | Ascq; }
};

enum class Way { None, In, Out };

// One command; Data holds Length bytes going In or Out.
CommandOutcome RunCommand(HANDLE Drive, const std::vector<UCHAR>& Cdb, Way Direction, void* Data, ULONG Length);

// Waits while the drive says a long operation is in progress or it is becoming ready, telling
// Progress (when given) the drive's percent; the last answer of TEST UNIT READY.
CommandOutcome WaitUntilReady(HANDLE Drive, DriveProgress Progress, void* Context);

}  // namespace outside
