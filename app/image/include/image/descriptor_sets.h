// The two UDF descriptor sets of a disc prepared for two UDF revisions: set B, of revision B,
// which the anchor at block 512 names, and set A, of revision A, whose main and reserve
// sequences stand directly after set B's and which the anchor at block 256 names. A session
// close keeps set A's identifiers, file set and anchor in step with set B's, or moves the
// anchor at 256 from one set to the other.
#pragma once
#include <cstdint>

#include "image/block_cache.h"

namespace image {

// What SyncUdfVersions and ShiftAnchorSequences answer besides 0.
enum DescriptorSetCode : int {
  kSetsBadFormat = 10,
  kSetsNoLogicalVolume = 11,  // no logical volume descriptor, or one without a revision, by an anchor
};

// Makes the disc's set A match set B through Cache (blocks 256 to 512 read through it):
// set A's file set, primary, logical volume and implementation use descriptors take set B's
// identifiers (and its file set the root's place), and the anchor at 256 names set A. When the
// disc holds two revisions and RevisionA is RevisionB, the anchor at 256 becomes a copy of
// the one at 512 instead and the cache is flushed; otherwise the caller flushes. 0 or a code.
int SyncUdfVersions(BlockCache& Cache, uint16_t RevisionA, uint16_t RevisionB);

// Moves the anchor at 256 to the other revision's sequences, 16 blocks from its own: back to
// the set before a UDF 1.02 one, forward past any other (whose sparing table must have no entry
// in use). The set there must be of TargetRevision; written through Cache, not flushed. 0 or
// kSetsBadFormat.
int ShiftAnchorSequences(BlockCache& Cache, uint16_t TargetRevision, uint16_t CurrentRevision);

}  // namespace image
