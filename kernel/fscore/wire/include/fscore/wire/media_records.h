// Records the layers fill for the core's callers through the drive slots: the medium's metrics
// (the optical layer's GetMetricsEx fills the same record), the volume's space and the mounted
// formatter's file-system information. They travel in command packets, so they carry no
// addresses and have the same layout on both widths.
#pragma once
#include <fscore/wire/file_system_info.h>
#include <shared/base_types.h>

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
  ULONG DataEndAddress;  // the optical layer: the medium's capacity
  ULONG Sessions;        // the optical layer: the session count of the engine's media record
  ULONG Reserved[2];
};
static_assert(sizeof(MediaMetrics) == 56);
static_assert(offsetof(MediaMetrics, FrameBlocks) == 8 && offsetof(MediaMetrics, FirstDataAddress) == 32);
static_assert(offsetof(MediaMetrics, DataEndAddress) == 40 && offsetof(MediaMetrics, Sessions) == 44);

// What the mounted formatter reports of its volume's space, in bytes; the rest is zero.
struct MediaStats {
  ULONGLONG Capacity;   // what the volume can hold
  ULONGLONG Remaining;  // still free for files
  ULONGLONG Used;       // Capacity - Remaining
  ULONGLONG Header;
  ULONGLONG Filler;
  ULONGLONG Directory;
  UCHAR Reserved[16];
};
static_assert(sizeof(MediaStats) == 64);
static_assert(offsetof(MediaStats, Remaining) == 8 && offsetof(MediaStats, Directory) == 40);
