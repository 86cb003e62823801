// The light look at a disc the content test takes: the last session's anchor and volume
// descriptor sequences, the UDF revision they carry, and whether the disc starts with a bridge
// volume of ours. Status codes, never reader codes.
#pragma once
#include <cstdint>
#include <vector>

#include "image/disc_device.h"

namespace image {

// The descriptors of one recognised volume sequence, each a copy of what the disc held.
struct VolumeDescriptors {
  uint32_t PartitionStart = 0;
  std::vector<uint8_t> Primary, ImplementationUse, Partition, LogicalVolume, UnallocatedSpace, Integrity;
};

// A recorded track of the disc as the content test lists them, latest last.
struct SessionNode {
  uint32_t TrackStart = 0, Session = 0, TrackSize = 0, Blocks = 0, TrackSession = 0;
};

struct VolumeContext {
  int Drive = 0;
  DiscDevice* Device = nullptr;  // the builder's
  std::vector<SessionNode> Sessions;
  VolumeDescriptors Main, Second;
  bool Valid = false;  // the builder finished
  CciMediaInfo Media{};
  CciTrackRecord LastTrack{};
};

constexpr uint32_t kContextNotReady = 6;
constexpr uint32_t kContextNoAnchor = 13;
constexpr uint32_t kSequenceIncomplete = 0x80000010;

// The sequence of ExtentBlocks at Location (at most a packet of it): every descriptor that
// passes its checks is kept; the integrity descriptor its logical volume names is read too.
// 0, or kSequenceIncomplete when RequireAll and one of primary, implementation use, partition,
// logical volume and unallocated space descriptors is missing (without RequireAll: logical
// volume and partition), or a read status.
uint32_t ReadVolumeDescriptorSequence(DiscDevice& Device, uint32_t Location, uint32_t Length,
                                      VolumeDescriptors* Volume, bool RequireAll);
// The anchor at the latest session's start + 256 and its main sequence into Main; with a
// previous session node also the anchor at that start + 512 into Second, whose result is then
// answered. kContextNotReady, kContextNoAnchor, kStatusNoMemory or a sequence status.
uint32_t ReadAnchorVolumeDescriptor(VolumeContext* Context);
// The suffix of the logical volume's domain identifier; 0 without one.
uint16_t UdfRevisionOf(const VolumeDescriptors& Volume);
// Found: Main's or Second's revision is Revision. kContextNotReady or 0.
uint32_t FindPartitionMap(uint16_t Revision, const VolumeContext* Context, bool* Found);
// Block 16 holds an ISO 9660 primary descriptor with an application identifier, and for kind 3
// block 19 "NSR03", for kinds other than 0 "NSR02".
bool DetectDiscFormat(DiscDevice& Device, int Kind);

}  // namespace image
