// Conversions between the in-memory Extent and the short, long and extended allocation
// descriptors of ECMA-167 4/14.14. The layer writes short and long ones only.
#include <udf/descriptor_reader.h>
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

namespace {
template <typename Descriptor>
Descriptor Load(const UCHAR* Bytes) {
  Descriptor d;
  std::memcpy(&d, Bytes, sizeof(d));
  return d;
}
}  // namespace

// Here rather than beside the other readers: the list it fills lives on the kernel runtime's
// heap, and the descriptor readers are also linked into user-mode code that has none.
DescriptorStatus ReadAllocationDescriptors(const UCHAR* Bytes, ULONG Length, USHORT IcbFlags, SHORT Partition,
                                           ExtentList* Out) {
  ULONG kind = IcbFlags & ICB_FLAG_AD_MASK;
  ULONG size = kind == ICB_FLAG_AD_SHORT ? sizeof(ShortAd)
               : kind == ICB_FLAG_AD_LONG ? sizeof(LongAd)
               : kind == ICB_FLAG_AD_EXTENDED ? sizeof(ExtAd)
                                              : 0;
  if (size == 0) return DESCRIPTOR_WRONG_KIND;
  if (Length % size) return DESCRIPTOR_BAD_LENGTH;
  for (ULONG at = 0; at < Length; at += size) {
    Extent e;
    if (kind == ICB_FLAG_AD_SHORT) {
      e = ExtentFromShortAd(Load<ShortAd>(Bytes + at));
      e.Partition = Partition;
    } else if (kind == ICB_FLAG_AD_LONG) {
      e = ExtentFromLongAd(Load<LongAd>(Bytes + at));
    } else {
      e = ExtentFromExtAd(Load<ExtAd>(Bytes + at));
    }
    if (e.Length() == 0) break;
    if (!Out->PushBack(e)) return DESCRIPTOR_TOO_SHORT;
  }
  return DESCRIPTOR_OK;
}

}  // namespace udf
