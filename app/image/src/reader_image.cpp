/*
 * Builds a small ISO 9660 image from a few named files and carries images to a file, the disc or
 * the device's RAM copy. MakeReaderImage adds the files first, since their directory records are
 * gathered on the way, then writes the descriptors, path tables and two root directories. The
 * second root gives block numbers shifted by the link blocks that PhysicalOfLogical counts between
 * packets. WriteImageFileToDisc and LoadImageFileIntoRam read an image file back packet by packet;
 * blocks kept in RAM reach the disc through FlushRamImage.
 */
#include "image/reader_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "image/descriptor_library.h"
#include "image/iso9660_records.h"
#include "image/iso_record_writer.h"
#include "image/portable_helpers.h"
#include "image/temp_file.h"

namespace image {

namespace {
constexpr uint32_t kLinkBlocks = 7;
// The two roots are tied by the link blocks: with packets of 32, PhysicalOfLogical turns logical
// 34 into 34 + 7 = 41, so both are found at 41, one by logical and the other by physical count.
constexpr uint32_t kRootBlock = 41, kPacketRootBlock = 34, kFirstFileBlock = 42;
// Likewise 32 and 33 become 39 and 40, which lets one pair of path table addresses in the
// descriptor serve both counts.
constexpr uint32_t kLPathBlock = 39, kMPathBlock = 40, kPathCopyBlocks[] = {32, 33};
constexpr uint32_t kRootDataLength = 214;
constexpr uint32_t kVolumeBlocks = 255;
constexpr size_t kMaxRecordName = 31;
constexpr uint32_t kImageBlocks = kFirstFileBlock;  // blocks before the files
// Media that take the image straight away.
constexpr uint32_t kMediaTakesImage = 0x20 | 0x1C0;
// 100-ns steps of a FILETIME from 1601 to 1970.
constexpr uint64_t kFileTimeToUnix = 116444736000000000ull;

// MakeReaderImage adds these in list order without sorting; the names stand in byte order, with U
// before a before u.
const char* const kKind1Files[] = {"Udvcheck.exe", "autorun.inf", "udvinst.zl"};
const char* const kKind2Files[] = {"MRW\\Autorun.inf", "MRW\\Rainset.exe"};

struct FileCloser {
  void operator()(HANDLE H) const {
    // unique_ptr skips a null pointer by itself, but CreateFileA reports failure with
    // INVALID_HANDLE_VALUE, which isn't null.
    if (H != INVALID_HANDLE_VALUE) CloseHandle(H);
  }
};
using FileHandle = std::unique_ptr<void, FileCloser>;

iso::DirectoryRecord Record(uint32_t Block, uint32_t Length, uint8_t Flags, const tm& When, int8_t Zone) {
  return MakeDirectoryRecord(Block, Length, Flags, RecordDateOf(When, Zone));
}

void Append(std::vector<uint8_t>* To, const iso::DirectoryRecord& R, const std::string& Name) {
  AppendRecord(To, R, Name.data(), Name.size());
}

std::vector<uint8_t> PrimaryDescriptor(int Kind, const std::vector<uint8_t>& Root, const tm& Now, int8_t Zone) {
  std::vector<uint8_t> d(kBlockSize, 0);
  d[0] = iso::kPrimaryDescriptor;
  std::memcpy(&d[1], iso::kStandardIdentifier, 5);
  d[6] = 1;
  PutText(&d[8], 32, "CD-RTOS CD-BRIDGE");
  PutText(&d[40], 32, Kind == 1 ? "UDFREADER" : "VE_Rovara");
  PutBoth32(&d[80], kVolumeBlocks);
  PutBoth16(&d[120], 1);
  PutBoth16(&d[124], 1);
  PutBoth16(&d[128], uint16_t(kBlockSize));
  // A path table of the root alone takes 10 bytes: 8 fixed, a 1-byte name and a pad byte.
  PutBoth32(&d[132], 10);
  const uint32_t l = kLPathBlock, m = __builtin_bswap32(kMPathBlock);
  std::memcpy(&d[140], &l, 4);
  std::memcpy(&d[148], &m, 4);
  std::memcpy(&d[156], Root.data(), 34);  // the "." record of the root
  PutText(&d[190], 128, "");
  PutText(&d[318], 128, "");
  PutText(&d[446], 128, "");
  char app[64];
  snprintf(app, sizeof app, "%s %s %d.%d.%d", "Korvane", "Tovanel", 9, 1, 48);
  PutText(&d[574], 128, app);
  PutText(&d[702], 37, "");
  PutText(&d[739], 37, "");
  PutText(&d[776], 37, "");
  PutDescriptorDate(&d[813], Now, Zone);
  PutDescriptorDate(&d[830], Now, Zone);
  PutUnsetDate(&d[847]);
  PutUnsetDate(&d[864]);
  d[881] = 1;
  snprintf(reinterpret_cast<char*>(&d[883]), 512, "Version %d.%d(%d)", 1, 0, 48);
  return d;
}

// The one record of a path table of the root alone.
std::vector<uint8_t> PathTable(bool BigEndian) {
  std::vector<uint8_t> t(kBlockSize, 0);
  t[0] = 1;
  const uint32_t location = BigEndian ? __builtin_bswap32(kRootBlock) : kRootBlock;
  std::memcpy(&t[2], &location, 4);
  // The parent number is a 16-bit 1, so its low byte sits at 7 in big-endian order and at 6 in
  // little-endian.
  t[BigEndian ? 7 : 6] = 1;
  return t;
}

std::string ExecutableFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut, so it counts as a failure like 0, and the caller
  // gets an empty folder.
  return n && n < MAX_PATH ? DirectoryOfPath(path) : std::string();
}
}  // namespace

PhysicalRun PhysicalOfLogical(uint32_t Block, uint32_t Count, uint32_t Packet) {
  // Block 42 with packets of 32 lies in packet 1: it moves to 42 + 7 = 49, and the run is cut to
  // the 64 - 42 = 22 blocks left in that packet. Packet must not be 0.
  const uint32_t packet = Block / Packet;
  return {Block + kLinkBlocks * packet, std::min(Count, Packet * (packet + 1) - Block)};
}

uint32_t AddFileToImage(const std::string& FileName, HANDLE Image, ReaderRecords* Records, uint32_t FirstBlock,
                        uint32_t* Blocks, uint32_t Packet) {
  if (GetFileAttributesA(FileName.c_str()) == INVALID_FILE_ATTRIBUTES) return kReaderFileMissing;
  FileHandle file(CreateFileA(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return kReaderNoFile;
  const DWORD size = GetFileSize(file.get(), nullptr);
  if (size == INVALID_FILE_SIZE) return kReaderRead;
  FILETIME created{};
  time_t when = time(nullptr);
  if (GetFileTime(file.get(), &created, nullptr, nullptr)) {
    const uint64_t ticks = uint64_t(created.dwHighDateTime) << 32 | created.dwLowDateTime;
    if (ticks > kFileTimeToUnix) when = time_t((ticks - kFileTimeToUnix) / 10000000);
  }
  int8_t zone;
  const tm date = LocalTimeWithZone(when, &zone);
  std::string name = FileNameOfPath(FileName).substr(0, kMaxRecordName);
  // *Blocks counts what earlier files took, so files lie one after another; it moves on only after
  // a successful write.
  const uint32_t first = FirstBlock + *Blocks;
  const uint32_t blocks = uint32_t(BlocksOf(size));
  Append(&Records->Logical, Record(first, size, 0, date, zone), name);
  // The packet copy: one record per piece of the file within a packet.
  uint32_t done = 0;
  // An empty file passes once, to get a record of length 0, and leaves by the break.
  while (done < blocks || (blocks == 0 && done == 0)) {
    const PhysicalRun run = PhysicalOfLogical(first + done, std::max(blocks - done, 1u), Packet);
    const bool last = done + run.Count >= blocks;
    // A 50-block file at 42 in packets of 32 becomes 22 blocks at 49 and 28 at 78. The first piece
    // counts whole blocks and carries the multi-extent flag; the last takes the remaining bytes,
    // without the flag.
    const uint32_t length = last ? size - done * kBlockSize : run.Count * kBlockSize;
    Append(&Records->Packet, Record(run.Block, length, last ? 0 : iso::kRecordMultiExtent, date, zone), name);
    done += run.Count;
    if (blocks == 0) break;
  }
  std::vector<uint8_t> data;
  try {
    data.assign(size_t(blocks) * kBlockSize, 0);
  } catch (const std::bad_alloc&) {
    return kReaderNoMemory;
  }
  DWORD read = 0;
  if (size && (!ReadFile(file.get(), data.data(), size, &read, nullptr) || read != size)) return kReaderRead;
  if (blocks)
    if (uint32_t s = WriteImageBlocks(Image, first, data.data(), uint32_t(data.size()))) return s;
  *Blocks += blocks;
  return 0;
}

uint32_t MakeReaderImage(DiscDevice& Device, const ReaderImageRequest& Request, std::string* ImagePath) {
  if (Request.Kind != 1 && Request.Kind != 2) return kReaderBadKind;
  if (!Request.Packet) return kReaderBadKind;
  const std::string folder = Request.ApplicationFolder.empty() ? ExecutableFolder() : Request.ApplicationFolder;
  if (folder.empty()) return kReaderNoFile;
  // On an early return this pointer's destructor closes and deletes the temp file; a handle given
  // in Request stays with the caller.
  std::unique_ptr<TempFile> created;
  HANDLE image = Request.Image;
  if (image == INVALID_HANDLE_VALUE) {
    const std::string prefix = std::string(1, char('A' + Device.Drive())) + "_IMAGE_";
    created = TempFile::Create(prefix.c_str(), ".ISO");
    if (!created) return kReaderNoFile;
    image = created->Handle();
  }

  int8_t zone;
  const tm now = LocalTimeWithZone(time(nullptr), &zone);
  ReaderRecords records;
  // Each name is a single byte, 0 or 1, so the length is passed explicitly; a plain C string would
  // lose the 0. Both records point at the root, which is its own parent.
  for (const char* dot : {"\0", "\1"}) {
    Append(&records.Logical, Record(kRootBlock, kRootDataLength, iso::kRecordDirectory, now, zone), std::string(dot, 1));
    Append(&records.Packet, Record(kRootBlock, kRootDataLength, iso::kRecordDirectory, now, zone), std::string(dot, 1));
  }
  uint32_t blocks = 0;
  const auto& files = Request.Kind == 1 ? std::vector<const char*>(std::begin(kKind1Files), std::end(kKind1Files))
                                        : std::vector<const char*>(std::begin(kKind2Files), std::end(kKind2Files));
  for (const char* f : files)
    if (uint32_t s = AddFileToImage(folder + "\\" + f, image, &records, kFirstFileBlock, &blocks, Request.Packet))
      return s;
  if (records.Logical.size() > kBlockSize || records.Packet.size() > kBlockSize) return kReaderNoMemory;
  records.Logical.resize(kBlockSize, 0);
  records.Packet.resize(kBlockSize, 0);

  const std::vector<uint8_t> zeros(size_t(iso::kFirstDescriptorSector) * kBlockSize, 0);
  const std::vector<uint8_t> lPath = PathTable(false), mPath = PathTable(true);
  // Data is a reference; the brace initialisation keeps the temporary vectors alive as long as
  // writes itself.
  const struct {
    uint32_t Block;
    const std::vector<uint8_t>& Data;
  } writes[] = {
      {0, zeros},
      {16, PrimaryDescriptor(Request.Kind, records.Logical, now, zone)},
      {17, RecognitionBlock(iso::kSetTerminator, iso::kStandardIdentifier)},
      {18, RecognitionBlock(0, "BEA01")},
      {19, RecognitionBlock(0, Request.Nsr03 ? "NSR03" : "NSR02")},
      {20, RecognitionBlock(0, "TEA01")},
      {kLPathBlock, lPath},
      {kMPathBlock, mPath},
      {kPathCopyBlocks[0], lPath},
      {kPathCopyBlocks[1], mPath},
      {kRootBlock, records.Logical},
      {kPacketRootBlock, records.Packet},
  };
  for (const auto& w : writes)
    if (uint32_t s = WriteImageBlocks(image, w.Block, w.Data.data(), uint32_t(w.Data.size()))) return s;
  // The image ends with its last file, or after the root when there is none.
  if (blocks == 0)
    if (uint32_t s = WriteImageBlocks(image, kImageBlocks - 1, zeros.data(), kBlockSize)) return s;

  if (!created) return 0;
  // The temp file was opened without sharing, so Keep must close it before WriteImageFileToDisc
  // can open it by name.
  const std::string path = created->Keep();
  if (Device.Media().Flags & kMediaTakesImage) {
    if (uint32_t s = WriteImageFileToDisc(Device, path, Request.Packet)) {
      // Keep ended the automatic removal, so a failed write deletes the file here.
      DeleteFileA(path.c_str());
      return s;
    }
  }
  if (ImagePath) *ImagePath = path;
  return 0;
}

namespace {
// Calls Use (packet number, data) for each packet of the image file, the last one padded with
// zeros; 0, kReaderNoFile, kReaderRead or Use's first failure.
template <typename UsePacket>
uint32_t ForEachImagePacket(const std::string& ImagePath, uint32_t Packet, UsePacket Use) {
  if (!Packet || Packet > kMaxTransferBlocks) return kReaderBadKind;
  FileHandle file(CreateFileA(ImagePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return kReaderNoFile;
  std::vector<uint8_t> packet(size_t(Packet) * kBlockSize);
  for (uint32_t n = 0;; ++n) {
    // The buffer is reused, so it is cleared before each read: an image of 100 blocks in packets
    // of 32 gives four calls, the last with 4 blocks of data and 28 of zeros. Use must be done
    // with the data when it returns.
    std::fill(packet.begin(), packet.end(), 0);
    DWORD read = 0;
    if (!ReadFile(file.get(), packet.data(), DWORD(packet.size()), &read, nullptr)) return kReaderRead;
    if (read == 0) break;
    if (uint32_t s = Use(n, packet.data())) return s;
    if (read < packet.size()) break;
  }
  return 0;
}
}  // namespace

uint32_t WriteImageFileToDisc(DiscDevice& Device, const std::string& ImagePath, uint32_t Packet) {
  if (uint32_t s = ForEachImagePacket(ImagePath, Packet, [&](uint32_t N, const uint8_t* Data) {
        return Device.WriteBlockRun(N * Packet, Packet, Data);
      }))
    return s;
  return (Device.Media().Flags & kMediaNoCacheFlush2) ? 0 : Device.FlushCache();
}

// Whole packets are stored, the padded last one included, so 100 blocks in packets of 32 raise
// RamImageEnd to at least 128.
uint32_t LoadImageFileIntoRam(DiscDevice& Device, const std::string& ImagePath, uint32_t Packet) {
  return ForEachImagePacket(ImagePath, Packet, [&](uint32_t N, const uint8_t* Data) {
    return StoreImageBlocks(Device, N * Packet, Packet, Data);
  });
}

// *Step names the step in progress, so after a failure it tells where things stopped; it ends as 0
// on success. Step must not be null.
uint32_t CloseFirstTrackAndSession(DriveCommands& Commands, int Drive, AutoInsertSwitch* AutoInsert, uint32_t* Step) {
  *Step = uint32_t(DriveStep::CloseTrack);
  if (uint32_t s = Commands.CloseTrack(Drive, 1)) return s;
  const AutoInsertPause pause(AutoInsert);
  *Step = kAutoInsertStep;
  if (!pause.Paused()) return kAutoInsertFailed;
  *Step = uint32_t(DriveStep::CloseSession);
  if (uint32_t s = Commands.CloseSession(Drive, 0)) return s;
  *Step = 0;
  return 0;
}

uint32_t StoreImageBlocks(DiscDevice& Device, uint32_t FirstBlock, uint32_t Count, const void* Data) {
  // Adding in 64 bits keeps a large FirstBlock from wrapping past the test.
  if (uint64_t(FirstBlock) + Count > kRamImageBlocks) return kRamImageFull;
  std::vector<uint8_t>& ram = Device.RamImage();
  if (ram.empty()) {
    try {
      // The buffer is made at full size on first use and zeroed, so blocks not stored yet read as
      // zeros.
      ram.assign(size_t(kRamImageBlocks) * kBlockSize, 0);
    } catch (const std::bad_alloc&) {
      return kReaderNoMemory;
    }
  }
  std::memcpy(ram.data() + size_t(FirstBlock) * kBlockSize, Data, size_t(Count) * kBlockSize);
  Device.RamImageEnd() = std::max(Device.RamImageEnd(), FirstBlock + Count);
  return 0;
}

uint32_t FlushRamImage(DiscDevice& Device, uint32_t TrackStart, uint32_t FromBlock, uint32_t Packet) {
  const std::vector<uint8_t>& ram = Device.RamImage();
  if (ram.empty()) return kReaderNoFile;
  if (!Packet || Packet > kMaxTransferBlocks) return kReaderBadKind;
  for (uint32_t b = TrackStart; b < Device.RamImageEnd(); b += Packet) {
    // StoreImageBlocks keeps the end within kRamImageBlocks, so this can't wrap; it shortens a run
    // that would pass the buffer's end.
    const uint32_t count = std::min(Packet, kRamImageBlocks - b);
    const uint8_t* data = ram.data() + size_t(b) * kBlockSize;
    // With FromBlock 40 and packets of 32 from 0, the packets at 0 and 32 are written whatever
    // they hold; from 64 on, all-zero ones are skipped and the disc keeps what it had there. A
    // FromBlock of 0 skips nothing.
    if (FromBlock && b >= FromBlock &&
        std::all_of(data, data + size_t(count) * kBlockSize, [](uint8_t c) { return c == 0; }))
      continue;
    if (uint32_t s = Device.WriteBlockRun(b, count, data)) return s;
  }
  return Device.FlushCache();
}

}  // namespace image
