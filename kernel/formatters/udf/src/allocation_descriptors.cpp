// Conversions between the in-memory Extent and the short, long and extended allocation
// descriptors of ECMA-167 4/14.14. The layer writes short and long ones only.
#include <udf/primitives.h>

#include <cstring>

namespace udf {

Extent ExtentFromShortAd(const ShortAd& Ad) {
  Extent e;
  e.LengthAndKind = Ad.ExtentLength;
  e.Block = Ad.ExtentPosition;
  e.Partition = kNoPartition;
  return e;
}

namespace {
template <typename Descriptor>
Extent FromLocatedDescriptor(const Descriptor& Ad) {
  Extent e;
  e.LengthAndKind = Ad.ExtentLength;
  e.Block = Ad.ExtentLocation.LogicalBlockNumber;
  e.Partition = SHORT(Ad.ExtentLocation.PartitionReferenceNumber);
  return e;
}
}  // namespace

Extent ExtentFromLongAd(const LongAd& Ad) { return FromLocatedDescriptor(Ad); }

Extent ExtentFromExtAd(const ExtAd& Ad) { return FromLocatedDescriptor(Ad); }

ShortAd ExtentToShortAd(const Extent& E) { return ShortAd{E.LengthAndKind, E.Block}; }

LongAd ExtentToLongAd(const Extent& E) {
  LongAd ad{};
  ad.ExtentLength = E.LengthAndKind;
  ad.ExtentLocation.LogicalBlockNumber = E.Block;
  ad.ExtentLocation.PartitionReferenceNumber = USHORT(E.Partition);
  return ad;
}

void ExtentToAllocationDescriptor(void* Out, const Extent& E, ULONG* SizeOut, ULONG Kind) {
  if (!Out) return;
  if (Kind == AD_SHORT) {
    ShortAd ad = ExtentToShortAd(E);
    std::memcpy(Out, &ad, sizeof(ad));
    if (SizeOut) *SizeOut = sizeof(ad);
  } else if (Kind == AD_LONG) {
    LongAd ad = ExtentToLongAd(E);
    std::memcpy(Out, &ad, sizeof(ad));
    if (SizeOut) *SizeOut = sizeof(ad);
  }
}

ULONG AllocationDescriptorSize(ULONG Kind) {
  return Kind == AD_SHORT ? sizeof(ShortAd) : Kind == AD_LONG ? sizeof(LongAd) : 0;
}

}  // namespace udf
