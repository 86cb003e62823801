// Feeds one block of bytes to every reader its tag calls for and touches every part the
// reader vouches for, so that a reader that lets a bad length through reads past the bytes
// (which the sanitizers report). Shared by the fuzz target and its regression test.
#pragma once
#include <udf/descriptor_reader.h>

#include <cstring>
#include <vector>

namespace udf::fuzz {

// A sum of the bytes the readers hand out, so the compiler cannot drop the reads.
inline ULONG Touch(const void* Bytes, ULONGLONG Length) {
  ULONG sum = 0;
  const UCHAR* p = static_cast<const UCHAR*>(Bytes);
  // The index is 64 bits wide like Length, so a product of count and entry size computed by the
  // caller arrives uncut. With a length of 0 the pointer is not read at all.
  for (ULONGLONG i = 0; i < Length; i++) sum += p[i];
  return sum;
}

inline ULONG TouchDescriptors(const UCHAR* Bytes, ULONG Length, USHORT Flags) {
  ExtentList list;
  ULONG sum = 0;
  if (ReadAllocationDescriptors(Bytes, Length, Flags, 0, &list) == DESCRIPTOR_OK)
    for (ExtentNode* n = list.Head; n; n = n->Next) sum += n->Value.Block + n->Value.Length();
  // Cleared whatever the status was, so the list's nodes do not outlive the call.
  list.Clear();
  return sum;
}

// Checks the tag first and lets its identifier choose the reader. A part is touched only after its
// reader returned DESCRIPTOR_OK, with the length taken from the view. Tags without a case give 0.
inline ULONG DecodeAnyDescriptor(const UCHAR* Bytes, ULONG Length) {
  if (Length < sizeof(DescriptorTag)) return CheckDescriptor(Bytes, Length, kAnyLocation, kAnyTag);
  // The tag's own location is handed to the readers, so their location check cannot turn the
  // record away before its lengths are tested. The size test above makes this read possible.
  ULONG location = reinterpret_cast<const DescriptorTag*>(Bytes)->TagLocation;
  if (CheckDescriptor(Bytes, Length, kAnyLocation, kAnyTag) != DESCRIPTOR_OK) return 0;
  ULONG sum = 0;
  WCHAR name[256];
  switch (reinterpret_cast<const DescriptorTag*>(Bytes)->TagIdentifier) {
    case TAG_PRIMARY_VOLUME: {
      // No further reader is needed for the fixed fields: CheckDescriptor has already refused a
      // buffer shorter than the whole record its tag announces.
      auto* pvd = reinterpret_cast<const PrimaryVolumeDescriptor*>(Bytes);
      sum += ReadDstring(pvd->VolumeIdentifier, sizeof(pvd->VolumeIdentifier), name, 256);
      sum += ReadDstring(pvd->VolumeSetIdentifier, sizeof(pvd->VolumeSetIdentifier), name, 256);
      sum += ULONG(TimestampToUnixTime(&pvd->RecordingDateAndTime));
      break;
    }
    case TAG_LOGICAL_VOLUME: {
      auto* lvd = reinterpret_cast<const LogicalVolumeDescriptor*>(Bytes);
      PartitionMapView maps[kMaxPartitionMaps];
      ULONG count = 0;
      if (ReadPartitionMaps(lvd, Length, maps, &count) == DESCRIPTOR_OK)
        for (ULONG i = 0; i < count; i++) sum += Touch(maps[i].Map, maps[i].Map[1]);
      sum += ReadDstring(lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier), name, 256);
      break;
    }
    case TAG_UNALLOCATED_SPACE: {
      UnallocatedSpaceView view;
      if (ReadUnallocatedSpace(Bytes, Length, location, &view) == DESCRIPTOR_OK)
        sum += Touch(view.Extents, ULONGLONG(view.Count) * sizeof(ExtentAd));
      break;
    }
    case TAG_LOGICAL_VOLUME_INTEGRITY: {
      IntegrityView view;
      if (ReadIntegrity(Bytes, Length, location, &view) == DESCRIPTOR_OK) {
        for (ULONG i = 0; i < view.Lvid->NumberOfPartitions; i++)
          sum += IntegrityWord(view.FreeSpaceTable, i) + IntegrityWord(view.SizeTable, i);
        // The pointer can be null although the record was accepted, so it is tested first.
        if (view.ImplementationUse) sum += Touch(view.ImplementationUse, sizeof(LvidImplementationUse));
      }
      break;
    }
    case TAG_FILE_IDENTIFIER: {
      // A directory's data: identifiers one after another.
      ULONG at = 0;
      FileIdentifierView view;
      // The step is the total length with padding. The reader refuses an identifier that runs past
      // the remaining bytes, so at cannot pass Length and the subtraction cannot wrap.
      while (at < Length && ReadFileIdentifier(Bytes + at, Length - at, location, &view) == DESCRIPTOR_OK) {
        sum += FileIdentifierName(view, name, 256);
        sum += Touch(view.Fid, view.TotalLength);
        at += view.TotalLength;
      }
      break;
    }
    case TAG_ALLOCATION_EXTENT: {
      AllocationExtentView view;
      // This record does not say which kind of descriptor it holds, so all three are tried; a
      // length that does not divide evenly, such as 24 bytes for long ones of 16, is refused and
      // adds 0.
      if (ReadAllocationExtent(Bytes, Length, location, &view) == DESCRIPTOR_OK)
        for (USHORT kind : {ICB_FLAG_AD_SHORT, ICB_FLAG_AD_LONG, ICB_FLAG_AD_EXTENDED})
          sum += TouchDescriptors(view.AllocationDescriptors, view.Length, kind);
      break;
    }
    case TAG_FILE_ENTRY:
    case TAG_EXTENDED_FILE_ENTRY: {
      FileEntryView view;
      if (ReadFileEntry(Bytes, Length, location, &view) == DESCRIPTOR_OK) {
        sum += Touch(view.ExtendedAttributes, view.ExtendedAttributesLength);
        sum += Touch(view.AllocationDescriptors, view.AllocationDescriptorsLength);
        // Here the ICB flags name the kind. Data stored in the entry itself is refused as
        // descriptors, but its bytes were already touched above.
        sum += TouchDescriptors(view.AllocationDescriptors, view.AllocationDescriptorsLength, view.Icb->Flags);
        sum += ULONG(TimestampToUnixTime(view.ModificationTime));
      }
      break;
    }
    case TAG_SPACE_BITMAP: {
      SpaceBitmapView view;
      // Bits are rounded up to bytes, 129 giving 17, in 64 bits so that adding 7 cannot wrap.
      if (ReadSpaceBitmap(Bytes, Length, location, &view) == DESCRIPTOR_OK)
        sum += Touch(view.Bitmap, (ULONGLONG(view.Bits) + 7) / 8);
      break;
    }
    // Sparing tables carry tag identifier 0; the reader tells them from other records by their
    // entity identifier.
    case 0: {
      SparingTableView view;
      if (ReadSparingTable(Bytes, Length, location, &view) == DESCRIPTOR_OK)
        sum += Touch(view.Entries, ULONGLONG(view.Count) * sizeof(SparingMapEntry));
      break;
    }
  }
  return sum;
}

}  // namespace udf::fuzz
