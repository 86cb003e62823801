// The one road every descriptor read from the medium takes: its tag is checked, then the
// handler of its identifier takes its values and says how many bytes it used.
#include "reading/descriptor_dispatch.h"

#include <fscore/status.h>
#include <udf/descriptor_reader.h>

#include <cstring>

#include "reading/volume_reads.h"

namespace udfm {

namespace {

using Handler = bool (*)(UdfVolume&, const DispatchInput&, ULONG*);
struct HandlerEntry {
  USHORT Tag;
  Handler Run;
};

// Anchors are read only at the places the anchor search looks (ReadAnchor); pointers to other
// sequences are not followed. Neither has a handler here, so a sequence holding one fails.
constexpr HandlerEntry kHandlers[] = {
    {udf::TAG_PRIMARY_VOLUME, HandlePrimaryVolume},
    {udf::TAG_IMPLEMENTATION_USE_VOLUME, HandleImplementationUse},
    {udf::TAG_PARTITION, HandlePartition},
    {udf::TAG_LOGICAL_VOLUME, HandleLogicalVolume},
    {udf::TAG_UNALLOCATED_SPACE, HandleUnallocatedSpace},
    {udf::TAG_TERMINATING, HandleTerminating},
    {udf::TAG_LOGICAL_VOLUME_INTEGRITY, HandleIntegrity},
    {udf::TAG_FILE_SET, HandleFileSet},
    {udf::TAG_FILE_IDENTIFIER, HandleFileIdentifier},
    {udf::TAG_ALLOCATION_EXTENT, HandleAllocationExtent},
    {udf::TAG_FILE_ENTRY, HandleFileEntry},
    {udf::TAG_EXTENDED_FILE_ENTRY, HandleFileEntry},
};

Handler HandlerOf(USHORT Tag) {
  for (const HandlerEntry& entry : kHandlers)
    if (entry.Tag == Tag) return entry.Run;
  return nullptr;
}

}  // namespace

void NoticeReadFailure(UdfVolume& Volume) {
  if (!Volume.ReadFailureNoticeArmed) return;
  ULONG status2 = 0;
  Volume.Status1(&status2);
  if (!(status2 & (S2_RECOGNIZED | S2_ATTACHED))) return;
  Volume.ReadFailureNoticeArmed = 0;
  NotifyUser(Volume.Drive, NOTIFY_READFAILED);
}

bool DispatchDescriptor(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  *Used = 0;
  ULONG blockBytes = Volume.BlockBytes;
  if (!In.Bytes || !In.Available || !In.Within || !blockBytes) return false;
  ULONG location = In.Within->Block + In.Offset / blockBytes;
  bool ok;
  if (CheckDescriptorTag(Volume, In.Bytes, In.Available, 0, location)) {
    udf::DescriptorTag tag;
    std::memcpy(&tag, In.Bytes, sizeof(tag));
    ULONG used = sizeof(tag) + tag.DescriptorCrcLength;
    Handler handler = HandlerOf(tag.TagIdentifier);
    ok = handler && handler(Volume, In, &used);
    // Whatever a handler says, the reader moves on and stays within the bytes it has.
    *Used = used == 0 ? 1 : used > In.Available ? In.Available : used;
  } else {
    ULONG rest = blockBytes - In.Offset % blockBytes;
    if (rest > In.Available) rest = In.Available;
    if (udf::IsFilledWith(In.Bytes, rest, 0)) {
      *Used = rest;  // an empty area is skipped
      ok = true;
    } else if (Volume.Writer && !Volume.Writer->AcceptsWrites()) {
      *Used = In.Available < 2 ? In.Available : 2;  // a damaged volume is read as far as it goes
      ok = true;
    } else {
      ok = false;
    }
  }
  if (!ok) NoticeReadFailure(Volume);
  return ok;
}

}  // namespace udfm
