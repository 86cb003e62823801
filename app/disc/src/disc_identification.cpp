/*
 * Examines the disc in a drive: its background format, who wrote it, whether its last session can
 * be continued, and how long an erase will take. GetDiscContentInfo is the long path. It tests the
 * media record and last session, then, for a volume that is not CDFS, builds a context over that
 * session's tracks, reads the anchor into it and passes it to the caller. The erase times are
 * fixed figures, except for a full erase whose last track could be read.
 */
#include "disc/disc_identification.h"

#include <strings.h>

#include <cstring>
#include <image/descriptor_library.h>
#include <image/disc_device.h>
#include <image/volume_context.h>
#include <vector>

#include "disc/api_session.h"
#include "disc/scsi_read_commands.h"

namespace disc {
namespace {

constexpr uint32_t kAnchorBlock = 256;
constexpr uint16_t kAnchorTag = 2;
constexpr size_t kMainSequenceLocationAt = 20;
// The identifier of the primary volume descriptor's implementation identifier.
constexpr size_t kImplementationIdAt = 389;
constexpr char kPredecessorId[] = "*Tarnwick Fennick";  // compared with its terminator
static_assert(sizeof kPredecessorId == 18);

constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint32_t kDiscInformationLength = 34;
constexpr size_t kBackgroundStatusAt = 7;

// The session test's track limits.
constexpr uint32_t kMaxTracks = 95;
constexpr uint32_t kMaxTracksDvdRecordable = 152;
constexpr uint16_t kUdf102 = 0x0102;
constexpr uint16_t kUdf150 = 0x0150;
constexpr DWORD kReadOnlyAttribute = 0x1;

// Erase times.
constexpr ULONG kEraseAllSeconds = 2280;
constexpr ULONG kQuickEraseDvdSeconds = 139, kQuickEraseSeconds = 86;
constexpr ULONG kFullEraseDvdSeconds = 406, kFullEraseSeconds = 353;
constexpr uint64_t kFullEraseDvdLead = 20850, kFullEraseDvdEmpty = 27600;
constexpr uint64_t kFullEraseLead = 12850, kFullEraseEmpty = 19600;
constexpr uint64_t kEraseBlocksPerSecond = 150;

// Copies the bytes because the word may lie at an unaligned address. The result is in the
// machine's byte order, which suits little-endian disc structures on Windows.
uint32_t Word(const uint8_t* Data, size_t At) {
  uint32_t w;
  std::memcpy(&w, Data + At, sizeof w);
  return w;
}

bool ReadBlock(int Drive, uint32_t Block, std::vector<uint8_t>* Data) {
  // The buffer is sized and cleared before each read, so a vector may be used again.
  Data->assign(kCciBlockSize, 0);
  return CCI_ReadData(Drive, Block, 1, Data->data()) == kCciSuccess;
}

// The disc's last session is an open one of a write-once disc that still takes data.
bool SessionTestPasses(image::DiscDevice& Device, bool* ReadFailed) {
  const image::CciMediaInfo& media = Device.Media();
  const bool manyTracks = media.Flags & (CCI_MEDIA_DVD_DASH_R | CCI_MEDIA_DVD_PLUS_R);
  // The limit itself is already too many: with LastTrack 151 a DVD-R passes, with 152 it does not.
  if (!(media.Flags & CCI_MEDIA_WRITE_ONCE) || (media.Flags & CCI_MEDIA_REWRITABLE) || media.OpenSession != 1 ||
      media.LastTrack >= (manyTracks ? kMaxTracksDvdRecordable : kMaxTracks))
    return false;
  // ReadFailed is set only here, so the caller can tell a drive that did not answer from a disc
  // that does not qualify.
  if (Device.ReadSessionInfo(media.LastSession) != 0) {
    *ReadFailed = true;
    return false;
  }
  return Device.Session().Value == 0;
}

// The context over the tracks of the last session, read from the last track backwards.
bool BuildVolumeContext(image::DiscDevice& Device, image::VolumeContext* Context) {
  Context->Drive = Device.Drive();
  Context->Device = &Device;
  Context->Media = Device.Media();
  const uint32_t last = Device.Media().LastTrack;
  if (last == 0 || Device.ReadTrackInfo(last) != 0) return false;
  // Copied before the loop, as each ReadTrackInfo puts another track into the device's record.
  Context->LastTrack = Device.Track();
  const uint32_t session = Device.Track().Session;
  // With tracks 3 and 4 in the last session, 4 and 3 are added in that order and track 2 ends the
  // loop. A failed read leaves a half-filled context, which the caller must drop.
  for (uint32_t track = last; track >= 1; --track) {
    if (Device.ReadTrackInfo(track) != 0) return false;
    const image::CciTrackRecord& t = Device.Track();
    if (t.Session != session) break;
    Context->Sessions.push_back({t.Start, t.Session, t.Size, t.Size, t.Session});
  }
  Context->Valid = !Context->Sessions.empty();
  return Context->Valid;
}

}  // namespace

bool IsBackgroundFormatOpen(int Drive, const CciMediaInfo* Media) {
  CciMediaInfo read{};
  if (!Media) {
    if (CCI_GetMediaInfo(Drive, &read) != kCciSuccess) return false;
    Media = &read;
  }
  const LONG flags = GetMediaInfoA(Drive, nullptr, 0, nullptr, nullptr);
  // kNoMediaRecord is ruled out first, because it is an error value whose bits would otherwise be
  // read as flags. DVD-RW answers no whatever its flag says.
  return flags != kNoMediaRecord && (flags & kMediaBackgroundFormatOpen) && !(Media->Flags & CCI_MEDIA_DVD_DASH_RW);
}

bool GetBackgroundFormatStatus(int Drive, int* Status) {
  // The allocation length fills bytes 7 and 8 with the high byte first, so 34 goes into byte 8.
  uint8_t cdb[10] = {kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, kDiscInformationLength, 0};
  uint8_t data[kDiscInformationLength] = {};
  if (ScsiCommand(Drive, CCI_DATA_IN, sizeof data, data, sizeof cdb, cdb) != kCciSuccess) return false;
  // Only the two low bits are the status, giving 0 to 3. A caller may pass null to learn just
  // whether the drive answers.
  if (Status) *Status = data[kBackgroundStatusAt] & 0x3;
  return true;
}

bool IsPredecessorDisc(int Drive) {
  std::vector<uint8_t> anchor, primary;
  if (!ReadBlock(Drive, kAnchorBlock, &anchor) ||
      !image::CheckDescriptorTag(anchor.data(), anchor.size(), kAnchorBlock, kAnchorTag))
    return false;
  // The anchor names the start of the main descriptor sequence, and the block found there is taken
  // as the primary volume descriptor.
  if (!ReadBlock(Drive, Word(anchor.data(), kMainSequenceLocationAt), &primary)) return false;
  return std::memcmp(primary.data() + kImplementationIdAt, kPredecessorId, sizeof kPredecessorId) == 0;
}

bool GetDiscContentInfo(int Drive, bool CheckVolume, std::unique_ptr<image::VolumeContext>* Out) {
  // Emptied first, so a false answer never leaves an old context with the caller.
  if (Out) Out->reset();
  // Sessions, tracks and the volume's blocks are read as the drive answers them.
  ScsiReadCommands commands;
  image::DiscDevice device(commands, Drive);
  if (Drive < 0 || Drive >= kDriveCount || device.Initialize() != 0) return false;
  // Without CheckVolume this name stands, and the session test alone decides.
  char fileSystem[MAX_PATH + 1] = "CDFS";
  DWORD attributes = 0;
  ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
  if (CheckVolume) {
    const char root[] = {static_cast<char>('A' + Drive), ':', '\\', '\0'};
    if (!GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH)) return false;
    attributes = GetFileAttributesA(root);
    // Unknown attributes count as not read-only, so a volume other than CDFS is then refused
    // below.
    if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;
    GetDiskFreeSpaceExA(root, &freeToCaller, &total, &totalFree);
  }
  bool readFailed = false;
  const bool session = SessionTestPasses(device, &readFailed);
  if (readFailed) return false;
  // True can come back here with Out still empty, so callers must test the pointer before using
  // it.
  if (strcasecmp(fileSystem, "CDFS") == 0) return session;
  if (!(attributes & kReadOnlyAttribute) || totalFree.QuadPart != 0 || !session) return false;
  auto context = std::make_unique<image::VolumeContext>();
  if (!BuildVolumeContext(device, context.get()) || image::ReadAnchorVolumeDescriptor(context.get()) != 0)
    return false;
  const uint16_t revision = image::UdfRevisionOf(context->Main);
  if (revision != kUdf102 || revision == kUdf150) return false;
  // The device lives on this stack frame, so the context must not carry its address out.
  context->Device = nullptr;
  if (Out) *Out = std::move(context);
  return true;
}

// Works without the drive. LastTrack is a raw track record, or null when none was read, and Full
// matters for every code but '#'. The block sum is 64 bits wide, so adding the 32-bit words cannot
// overflow, and the seconds are rounded up: t28 = 100000 on a disc that is not a DVD gives 112850
// blocks, and at 150 a second 753 seconds.
ULONG EraseSecondsFor(char Code, bool Full, const uint8_t* LastTrack) {
  const bool dvd = Code == 'P' || Code == 'Q';
  if (Code == '#') return kEraseAllSeconds;
  if (!Full) return dvd ? kQuickEraseDvdSeconds : kQuickEraseSeconds;
  if (!LastTrack) return dvd ? kFullEraseDvdSeconds : kFullEraseSeconds;
  const uint64_t t24 = Word(LastTrack, 24), t28 = Word(LastTrack, 28), t36 = Word(LastTrack, 36);
  const uint64_t blocks = t28 ? t28 + (dvd ? kFullEraseDvdLead : kFullEraseLead)
                              : t36 + t24 + (dvd ? kFullEraseDvdEmpty : kFullEraseEmpty);
  return static_cast<ULONG>((blocks + kEraseBlocksPerSecond - 1) / kEraseBlocksPerSecond);
}

ULONG EstimateEraseSeconds(int Drive, char Code, bool Full) {
  CciMediaInfo media{};
  // 0 means the disc could not be read, even for codes whose time is fixed.
  if (CCI_GetMediaInfo(Drive, &media) != kCciSuccess) return 0;
  // These times do not depend on the track, so the drive is spared the read.
  if (!Full || Code == '#') return EraseSecondsFor(Code, Full, nullptr);
  uint8_t track[kCciTrackInfoSize] = {};
  const bool read = CCI_GetTrackInfo(Drive, media.TrackCount, track) == kCciSuccess;
  // A track that cannot be read falls back to the fixed full-erase time.
  return EraseSecondsFor(Code, Full, read ? track : nullptr);
}

}  // namespace disc
