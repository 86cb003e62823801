// What a drive's medium is to the write-once formatter: one classification, read from the
// drive's status and the write permission, used by the mount entry, the format capabilities,
// the append writer and the session close.
#pragma once
#include <boiom/block_io.h>
#include <fscore/core.h>

namespace udfa {

struct MediumClass {
  bool WriteOnceMedium = false;
  bool HasSessions = false;
  bool Readable = false;
  bool Appendable = false;
  bool NeedsInitialisation = false;
};

// The answers for a drive status word and the write permission (configuration item 2).
MediumClass ClassifyMedium(ULONGLONG Status1, bool AllowWrite);
// The drive's medium as above; returns the drive's block interface (null when it has none).
BlockIoTable* DescribeMedium(DRIVE Drive, MediumClass* Out);

}  // namespace udfa
