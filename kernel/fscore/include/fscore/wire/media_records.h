// Records the layers fill for the core's callers through the drive slots: the medium's metrics
// and the mounted formatter's file-system information. They travel in command packets, so they
// carry no addresses and have the same layout on both widths.
#pragma once
#include <fscore/drive_table.h>
#include <fscore/wire/file_system_info.h>

struct MediaMetrics {
  ULONG BlockSize;
  ULONG FrameAddressIncrement;
  ULONG FrameBlocks;
  ULONG TrackFrames;
  ULONG MfmFormatCode;
  ULONG MfmVolumeTableAddress;
  ULONG MfmMediaId;
  ULONG Tracks;
  ULONG FirstDataAddress;
  ULONG FirstDirAddress;
  ULONG DataEndAddress;
  ULONG Reserved[3];
};
static_assert(sizeof(MediaMetrics) == 56);
static_assert(offsetof(MediaMetrics, DataEndAddress) == 40);

