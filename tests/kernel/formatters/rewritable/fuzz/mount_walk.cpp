/*
 * Turns a byte string into a medium in memory, mounts it through the formatter, and lists and
 * reads its tree within fixed limits. Start must succeed first, since it sets up the drive the
 * other methods work on. MountAndWalk then decodes, mounts, walks, flushes, unmounts and detaches
 * for one input, under the system lock. FormattedSeed goes the other way: it formats an empty
 * medium, fills it with a few files and encodes its blocks. RepairTags works on bare bytes and
 * needs no harness.
 */
#include "mount_walk.h"

#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <fscore/path_record.h>
#include <nt/clock.h>
#include <udf/ecma167.h>
#include <udf/primitives.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/formatter.h"
#include "control/drive.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING);

namespace udfm::fuzz {

namespace {

constexpr ULONG kLetter = 'E';
// An unmount that gives the drive back whatever state the volume is in.
constexpr ULONG kUnmountForced = 0x80;
// Creation time given to the files and folders of a seed.
constexpr LONG kTime = 0x5F000000;
// The walk stops at this depth, after this many entries, and reads this much of the files.
constexpr int kMaxDepth = 8;
constexpr size_t kMaxEntries = 4000;
// 8 MiB, counted over the files of one walk together, not for each file.
constexpr size_t kMaxReadBytes = 8u << 20;
constexpr ULONG kReadChunk = 64 * 1024;
constexpr ULONG kNameChars = 256;
constexpr ULONG kShortNameChars = 16;
constexpr size_t kFidFixedBytes = sizeof(udf::FileIdentifierDescriptor);

// The top byte is widened before the shift, because a value of 0x80 or more would otherwise be
// shifted into the sign bit of an int. Bytes 10 27 00 00 give 0x2710.
uint32_t LoadLe32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }
void StoreLe32(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; i++) P[i] = uint8_t(V >> (8 * i));
}

// A path record of the name (a null one when the name does not fit a record).
struct SlotPath {
  explicit SlotPath(const std::u16string& Name) {
    // The length is passed in bytes: the five characters of \docs make 10.
    if (!ParsePathName(&Record, Name.c_str(), ULONG(Name.size() * sizeof(WCHAR)))) Valid = false;
  }
  PathRecord Record{};
  bool Valid = true;
};

}  // namespace

// Gives null only when the header is incomplete. The kind is taken modulo the count and the size
// is clamped, so other header values still yield a medium. An incomplete record at the end is
// ignored, and of two records with the same address the later one wins.
std::unique_ptr<MemoryMedium> DecodeImage(const uint8_t* Data, size_t Size) {
  if (Size < sizeof(ImageHeader)) return nullptr;
  ImageHeader header;
  std::memcpy(&header, Data, sizeof(header));
  uint32_t blocks = std::clamp(header.Blocks, kMinMediumBlocks, kMaxMediumBlocks);
  auto medium = std::make_unique<MemoryMedium>(MediumKind(header.Kind % uint8_t(MediumKind::Count)), blocks,
                                                (header.Flags & IMAGE_WRITABLE) != 0);
  for (size_t at = sizeof(header); at + kRecordBytes <= Size; at += kRecordBytes)
    medium->Put(LoadLe32(Data + at), Data + at + 4);
  return medium;
}

// Kind has to be the one the medium was made with, because decoding derives the packet size from
// it. Records come out in ascending address order, as the map keeps them.
std::vector<uint8_t> EncodeImage(const MemoryMedium& Medium, uint8_t Kind, uint8_t Flags) {
  ImageHeader header{Kind, Flags, 0, Medium.Capacity()};
  std::vector<uint8_t> out(sizeof(header));
  std::memcpy(out.data(), &header, sizeof(header));
  for (const auto& [address, bytes] : Medium.Blocks()) {
    // A block of zeros needs no record, since a missing block reads as zeros too.
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t B) { return B == 0; })) continue;
    size_t at = out.size();
    out.resize(at + kRecordBytes);
    StoreLe32(out.data() + at, address);
    std::memcpy(out.data() + at + 4, bytes.data(), bytes.size());
  }
  return out;
}

// Recomputes the CRC and checksum of the descriptor at the start of the block. File identifiers
// lie one after another, so the loop goes on to the next one; another descriptor type ends it
// after one step, and an unknown identifier ends it with that tag unchanged.
void RepairTags(uint8_t* Block, size_t Length) {
  size_t at = 0;
  while (at + sizeof(udf::DescriptorTag) <= Length) {
    auto* tag = reinterpret_cast<udf::DescriptorTag*>(Block + at);
    USHORT id = tag->TagIdentifier;
    const bool volumeTag = id >= udf::TAG_PRIMARY_VOLUME && id <= udf::TAG_LOGICAL_VOLUME_INTEGRITY;
    if (!volumeTag && (id < udf::TAG_FILE_SET || id > udf::TAG_EXTENDED_FILE_ENTRY)) return;
    size_t room = Length - at - sizeof(udf::DescriptorTag);
    // The CRC goes first, because the checksum covers the tag's CRC field. When the stated length
    // runs past the block, the CRC stays as it is and only the checksum is renewed.
    if (tag->DescriptorCrcLength <= room) tag->DescriptorCrc = udf::UdfCrc16(tag + 1, tag->DescriptorCrcLength);
    tag->TagChecksum = udf::DescriptorChecksum(tag);
    if (id != udf::TAG_FILE_IDENTIFIER || at + kFidFixedBytes > Length) return;
    auto* fid = reinterpret_cast<const udf::FileIdentifierDescriptor*>(Block + at);
    size_t length = kFidFixedBytes + fid->LengthOfImplementationUse + fid->LengthOfFileIdentifier;
    // Identifiers are padded to four bytes: a length of 47 moves on by 48.
    at += (length + 3) & ~size_t(3);
  }
}

// Both driver entries must succeed before a drive is attached. The lock is taken only after them
// and covers the configuration change and the attach.
bool MountHarness::Start() {
  NtClockUseVirtual(TRUE);
  if (DriverEntry(nullptr, nullptr) != STATUS_SUCCESS) return false;
  if (UdfDriverEntry(nullptr, nullptr) != STATUS_SUCCESS) return false;
  SystemLockScope lock;
  // Writing allowed, as an installed system's configuration has it.
  SetPCLongValue(PC_ALLOWWRITE, 1);
  Drive = AttachDrive(kLetter, 0);
  return Drive != nullptr;
}

// The inner scope ends the lock before CoreTeardown runs, and the drive is released before that.
void MountHarness::Stop() {
  {
    SystemLockScope lock;
    SetPCLongValue(PC_ALLOWWRITE, 0);
    if (Drive) ReleaseDrive(Drive);
    Drive = nullptr;
  }
  CoreTeardown();
}

// The medium is attached first, because the mount reaches it through the drive's slots. It stays
// attached when the mount fails, so detaching is left to the caller or the medium's destructor.
bool MountHarness::MountMedium(MemoryMedium& Medium, bool Format) {
  Medium.Attach(Drive);
  ULONG flags = Format ? ULONG(OPFLAG_MOUNT_FORMAT) : 0;
  ULONG answer = g_UdfFormatterRecord.Mount(Drive, Format ? "UDF" : nullptr, u"SEED", &flags, 0, nullptr);
  return answer == FORMATTER_ATTACHED;
}

void MountHarness::Unmount() {
  // Calls the slot only if the drive carries a volume and the slot is still this formatter's own.
  if (VolumeOf(Drive) && Drive->Unmount == UdfUnmount) Drive->Unmount(Drive, kUnmountForced);
}

// The size comes from the image and may be huge, so the loop is also bounded by the byte budget
// shared through Result. A file of 150000 bytes is read as 65536, 65536 and 18928. A failed read
// ends the loop, but the file is still closed.
void MountHarness::ReadFile(const std::u16string& Path, WalkResult* Result) {
  SlotPath path(Path);
  if (!path.Valid) return;
  DRIVE_FILE file = Drive->Open(Drive, &path.Record);
  if (!file) return;
  ULONGLONG size = Drive->GetSize(Drive, file);
  std::vector<uint8_t> buffer(kReadChunk);
  for (ULONGLONG offset = 0; offset < size && Result->Bytes < kMaxReadBytes; offset += kReadChunk) {
    ULONG count = ULONG(std::min<ULONGLONG>({kReadChunk, size - offset, kMaxReadBytes - Result->Bytes}));
    if (!Drive->Read(Drive, file, ULONG(offset), ULONG(offset >> 32), buffer.data(), count)) break;
    Result->Bytes += count;
  }
  Drive->Close(Drive, file, nullptr);
}

// The root is passed as an empty string, so a child becomes \name with a single backslash. A
// folder at depth 8 is still listed but its subfolders are not entered, which ends the recursion
// even if a damaged tree loops back on itself.
void MountHarness::Walk(const std::u16string& Folder, int Depth, WalkResult* Result) {
  SlotPath path(Folder.empty() ? u"\\" : Folder);
  ULONG low = 0, high = 0;
  if (!path.Valid || !Drive->InitFind(Drive, &path.Record, &low, &high)) return;
  struct Entry {
    std::u16string Name;
    bool Folder;
  };
  // Entries are gathered before any is opened, so the find position is not shared with nested
  // finds or file reads.
  std::vector<Entry> entries;
  WCHAR name[kNameChars], shortName[kShortNameChars];
  ULONG attributes = 0;
  LONG modified = 0;
  ULONGLONG size = 0;
  while (Result->Entries < kMaxEntries &&
         Drive->FindNext(Drive, &low, &high, name, kNameChars, shortName, &attributes, 0, &modified, &size)) {
    // The name is turned into a string up to its first zero, so one is forced at the end of the
    // buffer.
    name[kNameChars - 1] = 0;
    Result->Entries++;
    entries.push_back({name, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  }
  for (const Entry& e : entries) {
    std::u16string child = Folder + u"\\" + e.Name;
    if (!e.Folder)
      ReadFile(child, Result);
    else if (Depth < kMaxDepth)
      Walk(child, Depth + 1, Result);
  }
}

// Detaches whether or not the mount worked. A failed mount leaves the entry and byte counts
// untouched.
WalkResult MountHarness::MountAndWalk(const uint8_t* Data, size_t Size) {
  WalkResult result;
  std::unique_ptr<MemoryMedium> medium = DecodeImage(Data, Size);
  if (!medium) return result;
  SystemLockScope lock;
  result.Mounted = MountMedium(*medium, false);
  if (result.Mounted) {
    Walk(u"", 0, &result);
    if (Drive->Flush) Drive->Flush(Drive);
    Unmount();
  }
  medium->Detach();
  return result;
}

// Gives an empty vector when the format fails.
std::vector<uint8_t> MountHarness::FormattedSeed(MediumKind Kind, uint32_t Blocks) {
  MemoryMedium medium(Kind, Blocks, true);
  SystemLockScope lock;
  if (!MountMedium(medium, true)) return {};
  auto create = [&](const std::u16string& Name, size_t Bytes) {
    SlotPath path(Name);
    DRIVE_FILE file = Drive->Create(Drive, &path.Record, kTime);
    if (!file) return;
    std::vector<uint8_t> data(Bytes);
    // The size is mixed into the pattern so files differ: the 100-byte file starts 100, 107, 114.
    for (size_t i = 0; i < Bytes; i++) data[i] = uint8_t(i * 7 + Bytes);
    // The core sizes a file before it writes past its end.
    if (Bytes) Drive->SetSize(Drive, file, ULONG(Bytes), 0);
    if (Bytes) Drive->Write(Drive, file, 0, 0, data.data(), ULONG(Bytes), 0);
    Drive->Close(Drive, file, nullptr);
  };
  // Parents come first: docs before deep, and both before the files inside them.
  SlotPath docs(u"\\docs"), deep(u"\\docs\\deep");
  Drive->CreateDir(Drive, &docs.Record, kTime);
  Drive->CreateDir(Drive, &deep.Record, kTime);
  create(u"\\empty.txt", 0);
  create(u"\\small.txt", 100);  // embedded in its entry
  create(u"\\docs\\page.bin", 5000);
  create(u"\\docs\\deep\\large.bin", 40000);
  Drive->Flush(Drive);
  // Unmounting comes before encoding, so that blocks written by the unmount are part of the seed.
  Unmount();
  medium.Detach();
  return EncodeImage(medium, uint8_t(Kind), IMAGE_WRITABLE);
}

}  // namespace udfm::fuzz
