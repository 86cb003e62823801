// The format capabilities the write-once formatter reports for a drive, decided from facts the
// record's GetFormatCaps gathers: the configuration, the medium's class and status, and, with a
// volume attached, where it stands on the medium (its append address synchronised first).
#pragma once
#include <fscore/core.h>
#include <fscore/wire/media_records.h>

#include "driver/medium_class.h"

namespace udfa {

// The whole answer while the configuration does not let write-once media mount.
constexpr ULONG FORMATCAPS_AO_MEDIA_DISABLED = 0x2000;

// Blocks a volume creation needs at the session start, and where the open session must be
// closed first (the difference is what a session close takes).
constexpr ULONG kCreateVolumeBlocks = 1555;
constexpr ULONG kCloseAndCreateBlocks = 12957;
// Blocks a session close needs, its volume write-back included.
constexpr ULONG kCloseSessionBlocks = 16269;
// Below this many blocks the next session should be the last.
constexpr ULONG kFinalSessionBlocks = 32538;

struct AttachedVolumeFacts {
  ULONG NextWritable = 0;
  ULONG Capacity = 0;
  ULONG SessionStart = 0;
  ULONG VatEntries = 0;
  bool OwnVolume = false;
  bool Appendable = false;  // the volume's layout flag, not the medium's class
  MediaMetrics Metrics{};  // the block interface's GetMetricsEx record
};

struct FormatCapsFacts {
  bool MountAoMedia = false;  // configuration item 17
  ULONGLONG Status1 = 0;
  MediumClass Medium;
  bool VolumeAttached = false;
  AttachedVolumeFacts Volume;  // read only when VolumeAttached
};

// False (Caps untouched) for a format name this formatter does not accept; otherwise true with
// the capability word in Caps.
bool DecideFormatCaps(const CHAR* FormatName, const FormatCapsFacts& Facts, ULONG* Caps);

}  // namespace udfa
