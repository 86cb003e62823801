/*
 * Prepares a finished blank image for recording from its first block: once the late anchor is
 * found, it writes the recognition records and duplicates that anchor lower down, so it has to run
 * after the image is built.
 */
#include "image/first_track.h"

#include <udf/builders/volume_descriptors.h>
#include <udf/ecma167.h>
#include <udf/primitives.h>

#include <cstring>

namespace bmfs {

namespace {
constexpr ULONG kRecognitionBlock = 16;
}  // namespace

bool AddFirstTrackStructures(BlankImage* Image, USHORT Revision) {
  const UCHAR* late = PeekImageBlock(Image, kLateAnchorBlock);
  if (!late) return false;
  auto* lateTag = reinterpret_cast<const udf::DescriptorTag*>(late);
  if (lateTag->TagIdentifier != udf::TAG_ANCHOR_POINTER) return false;
  for (ULONG record = 0; record < udf::kRecognitionRecords; record++) {
    UCHAR* block = GetImageBlock(Image, kRecognitionBlock + record);
    if (!block) return false;
    udf::BuildRecognitionBlock(block, udf::RecognitionIdentifier(Revision, record));
  }
  UCHAR* first = GetImageBlock(Image, kFirstAnchorBlock);
  if (!first) return false;
  std::memcpy(first, late, kImageBlockBytes);
  auto* tag = reinterpret_cast<udf::DescriptorTag*>(first);
  // The body is unchanged, so its CRC stays valid; only the location, and the checksum over the
  // tag, differ.
  tag->TagLocation = kFirstAnchorBlock;
  tag->TagChecksum = udf::DescriptorChecksum(tag);
  return true;
}

}  // namespace bmfs
