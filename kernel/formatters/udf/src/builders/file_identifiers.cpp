// File identifier descriptors from their parts: the entry they point at, the characteristics,
// the name compressed with 8 or 16 bits a character, and an implementation use where asked.
#include <udf/builders/entry_builders.h>

#include <cstring>

namespace udf {

namespace {
constexpr ULONG kTagRoomAtBlockEnd = sizeof(DescriptorTag);

// Rounds up to a multiple of four: 41 becomes 44, and 44 stays 44.
ULONG PadToFour(ULONG Bytes) { return (Bytes + 3) & ~3u; }
}  // namespace

// Returns 0 for a name that does not fit. The extra name byte is the compression ID, so five
// characters take 6 bytes in 8-bit form and 11 in 16-bit form.
ULONG FileIdentifierBytes(ULONG Characters, bool Wide, bool ImplementationUse) {
  ULONG fixed = kIdentifierFixedBytes + (ImplementationUse ? kIdentifierImplementationUseBytes : 0);
  if (Characters == 0) return PadToFour(fixed);
  // Checked before the multiplication, which could wrap for a huge count.
  if (Characters > kMaxIdentifierNameBytes) return 0;
  ULONG nameBytes = Characters * (Wide ? 2 : 1) + 1;
  if (nameBytes > kMaxIdentifierNameBytes) return 0;
  return PadToFour(fixed + nameBytes);
}

ULONG BuildFileIdentifierDescriptor(const VolumeStamp& Stamp, const FileIdentifierValues& Values, UCHAR* Buffer,
                                    ULONG Location) {
  ULONG characters = 0;
  bool wide = false;
  // The count may run one past the limit, so that an overlong name is refused below rather than
  // cut.
  if (Values.Name) {
    while (Values.Name[characters] && characters <= kMaxIdentifierNameBytes) characters++;
    if (!characters) return 0;  // only the parent entry has no name
    wide = NeedsUnicode16(Values.Name);
  }
  ULONG size = FileIdentifierBytes(characters, wide, Values.ImplementationUse);
  if (!size) return 0;
  // Also clears the padding behind the name, which the tag covers.
  std::memset(Buffer, 0, size);
  auto* fid = reinterpret_cast<FileIdentifierDescriptor*>(Buffer);
  fid->FileVersionNumber = kFileVersion;
  fid->FileCharacteristics = Values.Characteristics;
  fid->Icb = Values.Icb;
  ULONG nameAt = kIdentifierFixedBytes;
  if (Values.ImplementationUse) {
    fid->LengthOfImplementationUse = kIdentifierImplementationUseBytes;
    StampImplementationId(Stamp, reinterpret_cast<EntityId*>(Buffer + nameAt));
    nameAt += kIdentifierImplementationUseBytes;
  }
  if (Values.Name) {
    LONG written = CompressUnicode(characters, wide ? kCompression16 : kCompression8, Values.Name, Buffer + nameAt);
    if (written <= 0) return 0;
    fid->LengthOfFileIdentifier = UCHAR(written);
  }
  StampDescriptorTag(Stamp, Buffer, TAG_FILE_IDENTIFIER, Location, size);
  return size;
}

// True when 1 to 15 bytes would remain in the block, too few for the next tag. With 2048-byte
// blocks and offset 2000, 40 bytes leave 8 and need padding, while 32 bytes leave 16 and 48 end
// exactly on the boundary.
bool NeedsBlockEndPadding(ULONGLONG Offset, ULONG Bytes, ULONG BlockBytes) {
  if (!BlockBytes) return false;
  ULONG end = ULONG((Offset + Bytes) % BlockBytes);
  ULONG left = end ? BlockBytes - end : 0;
  return left > 0 && left < kTagRoomAtBlockEnd;
}

}  // namespace udf
