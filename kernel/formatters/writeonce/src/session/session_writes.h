// What the session writers share: the volume's values for its descriptors and the writes of
// whole blocks at fixed places through the append writer.
#pragma once
#include "session/volume_structures.h"
#include "volume/udfa_volume.h"

namespace udfa {

// The label (the root node's name), at most Characters - 1 characters.
void VolumeLabel(UdfaVolume& Volume, WCHAR* Out, ULONG Characters);
// The volume's values for its descriptors; Label must outlive them.
VolumeValues ValuesOf(UdfaVolume& Volume, const WCHAR* Label);
// One block at an absolute block; Data null writes zeros.
bool WriteAbsoluteBlock(UdfaVolume& Volume, ULONG Block, const UCHAR* Data, ULONG Kind);
// An anchor at an absolute block, naming the volume's descriptor sequences.
bool WriteAnchorAt(UdfaVolume& Volume, ULONG Block);
// Writes every block of a new session's start, from its first block to the partition.
bool WriteSessionStart(UdfaVolume& Volume, const SessionLayout& Plan);
// The recognition sequence of a session that starts at Start (32 blocks).
bool WriteRecognitionSequence(UdfaVolume& Volume, ULONG Start);

}  // namespace udfa
