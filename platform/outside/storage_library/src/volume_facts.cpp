// The UDF volume of the last session: the anchor 256 (or 512) blocks into the session or the
// disc, the main volume descriptor sequence (the reserve one when the main one has no logical
// volume), and the newest integrity descriptor of the logical volume's integrity sequence.
#include "volume_facts.h"

#include <udf/descriptor_reader.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "outside/kq_storage.h"
#include "storage_calls.h"

namespace kq {
namespace {

constexpr UCHAR kRead10 = 0x28, kReadDiscInformation = 0x51, kReadTrackInformation = 0x52;
constexpr UCHAR kTrackNumberAddress = 0x01;
constexpr ULONG kBlockSize = 2048;
constexpr size_t kDiscInformationLength = 34, kTrackInformationLength = 36;
constexpr UCHAR kLastSessionStateShift = 2, kStateMask = 0x03, kSessionComplete = 3, kDiscComplete = 2;
constexpr uint32_t kAnchorOffsets[] = {256, 512};
// A descriptor sequence and an integrity sequence are read no further than a packet.
constexpr uint32_t kMaxSequenceBlocks = 32;

uint32_t Get32(const UCHAR* P) { return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3]; }

template <typename T>
T Load(const UCHAR* Bytes) {
  T value;
  std::memcpy(&value, Bytes, sizeof(value));
  return value;
}

// One block; false with *Outcome when the drive did not give it whole.
bool ReadBlock(HANDLE Drive, uint32_t Block, std::vector<UCHAR>* Out, outside::CommandOutcome* Outcome) {
  Out->assign(kBlockSize, 0);
  *Outcome = outside::RunCommand(
      Drive, {kRead10, 0, UCHAR(Block >> 24), UCHAR(Block >> 16), UCHAR(Block >> 8), UCHAR(Block), 0, 0, 1, 0},
      outside::Way::In, Out->data(), kBlockSize);
  return Outcome->Good() && Outcome->Transferred == kBlockSize;
}

// The first block of the disc's last session, and whether that session is closed.
int LastSession(HANDLE Drive, uint32_t* Start, bool* Closed) {
  UCHAR info[kDiscInformationLength] = {};
  outside::CommandOutcome o = outside::RunCommand(
      Drive, {kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, UCHAR(sizeof(info)), 0}, outside::Way::In, info, sizeof(info));
  if (!o.Good() || o.Transferred < 11) return o.Good() ? KQ_ERROR_DEVICE : CodeOf(o);
  *Closed = (info[2] & kStateMask) == kDiscComplete ||
            ((info[2] >> kLastSessionStateShift) & kStateMask) == kSessionComplete;
  const uint32_t firstTrack = uint32_t(info[10]) << 8 | info[5];
  UCHAR track[kTrackInformationLength] = {};
  o = outside::RunCommand(Drive,
                          {kReadTrackInformation, kTrackNumberAddress, UCHAR(firstTrack >> 24), UCHAR(firstTrack >> 16),
                           UCHAR(firstTrack >> 8), UCHAR(firstTrack), 0, 0, UCHAR(sizeof(track)), 0},
                          outside::Way::In, track, sizeof(track));
  // A drive that cannot say where the session starts leaves the anchors of the disc's start.
  *Start = o.Good() && o.Transferred >= 12 ? Get32(track + 8) : 0;
  return KQ_OK;
}

bool Sound(const std::vector<UCHAR>& Block, uint32_t Location, USHORT Id) {
  return udf::CheckDescriptor(Block.data(), ULONG(Block.size()), Location, Id) == udf::DESCRIPTOR_OK;
}

bool FindAnchor(HANDLE Drive, uint32_t SessionStart, udf::AnchorVolumeDescriptorPointer* Anchor) {
  std::vector<uint32_t> candidates;
  for (uint32_t base : {SessionStart, 0u})
    for (uint32_t offset : kAnchorOffsets)
      if (std::find(candidates.begin(), candidates.end(), base + offset) == candidates.end())
        candidates.push_back(base + offset);
  std::vector<UCHAR> block;
  outside::CommandOutcome o;
  for (uint32_t at : candidates) {
    if (!ReadBlock(Drive, at, &block, &o) || !Sound(block, at, udf::TAG_ANCHOR_POINTER)) continue;
    *Anchor = Load<udf::AnchorVolumeDescriptorPointer>(block.data());
    return true;
  }
  return false;
}

// Hands each block of a sequence (read no further than a packet) to Visit(block, location)
// until it answers false or a block cannot be read.
template <typename Visitor>
void WalkSequence(HANDLE Drive, const udf::ExtentAd& Sequence, Visitor Visit) {
  const uint32_t blocks = std::min(Sequence.Length / kBlockSize, kMaxSequenceBlocks);
  std::vector<UCHAR> block;
  outside::CommandOutcome o;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t at = Sequence.Location + i;
    if (!ReadBlock(Drive, at, &block, &o) || !Visit(block, at)) return;
  }
}

// The logical volume descriptor of a descriptor sequence.
bool FindLogicalVolume(HANDLE Drive, const udf::ExtentAd& Sequence, udf::LogicalVolumeDescriptor* Lvd) {
  bool found = false;
  WalkSequence(Drive, Sequence, [&](const std::vector<UCHAR>& Block, uint32_t At) {
    if (Sound(Block, At, udf::TAG_TERMINATING)) return false;
    if (Sound(Block, At, udf::TAG_LOGICAL_VOLUME)) {
      *Lvd = Load<udf::LogicalVolumeDescriptor>(Block.data());
      found = true;
    }
    return true;
  });
  return found && Lvd->LogicalBlockSize == kBlockSize;
}

// The implementation identifier of the newest integrity descriptor; false when none is sound.
bool IntegrityWriter(HANDLE Drive, const udf::ExtentAd& Sequence, udf::EntityId* Writer) {
  bool found = false;
  WalkSequence(Drive, Sequence, [&](const std::vector<UCHAR>& Block, uint32_t At) {
    udf::IntegrityView view{};
    // The sequence ends at its terminator or at the first block not recorded as a descriptor.
    if (udf::ReadIntegrity(Block.data(), ULONG(Block.size()), At, &view) != udf::DESCRIPTOR_OK) return false;
    if (view.ImplementationUse) {
      std::memcpy(Writer, &view.ImplementationUse->ImplementationId, sizeof(*Writer));
      found = true;
    }
    return true;
  });
  return found;
}

std::string IdentifierText(const udf::EntityId& Id) {
  return std::string(Id.Identifier, strnlen(Id.Identifier, sizeof(Id.Identifier)));
}

}  // namespace

int ReadVolumeFacts(HANDLE Drive, VolumeFacts* Facts) {
  *Facts = VolumeFacts{};
  uint32_t sessionStart = 0;
  if (int code = LastSession(Drive, &sessionStart, &Facts->SessionClosed)) return code;
  udf::AnchorVolumeDescriptorPointer anchor{};
  udf::LogicalVolumeDescriptor lvd{};
  if (!FindAnchor(Drive, sessionStart, &anchor) ||
      (!FindLogicalVolume(Drive, anchor.MainVolumeDescriptorSequence, &lvd) &&
       !FindLogicalVolume(Drive, anchor.ReserveVolumeDescriptorSequence, &lvd)))
    return KQ_ERROR_NOT_FOUND;
  Facts->Revision = Load<udf::DomainIdentifierSuffix>(lvd.DomainIdentifier.IdentifierSuffix).UdfRevision;
  // Without a sound integrity descriptor, the implementation that made the logical volume.
  udf::EntityId writer = lvd.ImplementationIdentifier;
  IntegrityWriter(Drive, lvd.IntegritySequenceExtent, &writer);
  Facts->Implementation = IdentifierText(writer);
  return KQ_OK;
}

uint32_t RevisionBit(uint16_t Revision) {
  switch (Revision) {
    case udf::UDF_REVISION_102: return KQ_UDF_102;
    case udf::UDF_REVISION_250: return KQ_UDF_250;
    case udf::UDF_REVISION_260: return KQ_UDF_260;
    default: break;
  }
  // The other revisions of a series share its bit, as the selectors of a close do.
  if (Revision >> 8 == 1) return KQ_UDF_150;
  if (Revision >> 8 == 2) return KQ_UDF_200;
  return 0;
}

}  // namespace kq
