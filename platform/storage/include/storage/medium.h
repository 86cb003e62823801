// A recordable optical medium kept in two files: "<name>.img", the raw logical 2048-byte blocks
// (sparse; independent tools read it as it stands), and "<name>.state", a small text file with
// the profile, capacity, tracks, sessions, format state and write protection. A blank medium is
// only a state file; the image appears with the first written block.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nt/scsi_codes.h>

#define STORAGE_API __attribute__((visibility("default")))

namespace storage {

constexpr uint32_t kBlockSize = 2048;

// MMC profile numbers, under the names the drivers use too.
using enum mmc::Profile;

// How a medium accepts writes.
enum class RecordingKind : uint8_t {
  ReadOnly,             // pressed discs
  Sequential,           // tracks and sessions with a next writable address
  RestrictedOverwrite,  // formatted DVD-RW: overwrite in whole ECC blocks
  Random,               // DVD+RW, DVD-RAM, BD-RE, HD DVD-RAM and formatted CD-RW
  RandomWriteOnce,      // BD-R in random recording mode: each block once
};

enum class MediumFamily : uint8_t { Cd, Ddcd, Dvd, Bd, HdDvd };

// Static facts of a profile.
struct ProfileInfo {
  uint16_t Number;
  const char* Name;
  MediumFamily Family;
  RecordingKind Kind;
  bool Erasable;          // can be blanked or reformatted
  bool NeedsFormat;       // random media that must be formatted before writing
  uint32_t DefaultBlocks; // user capacity of a typical disc
  uint32_t EccBlocks;     // recording unit: 1 CD, 16 DVD, 32 BD and HD DVD
  uint32_t LinkBlocks;    // blocks lost when a packet is flushed (CD run-out/link/run-in)
  uint8_t BookType;       // DVD and HD DVD physical format book type
  uint32_t OneXKBps;      // 1x speed in kB/s (1000 bytes) as SET CD SPEED counts it
  uint32_t MaxSpeedX;     // fastest speed of our drive for this medium
};

STORAGE_API const ProfileInfo* FindProfile(uint16_t Number);
// The profile of a name such as "CD-RW" or "BD-RE", compared without regard to case; null when
// none has it.
STORAGE_API const ProfileInfo* FindProfileByName(const std::string& Name);
// Every name FindProfileByName knows, for usage texts and errors: "CD-ROM, CD-R, ...".
STORAGE_API std::string ProfileNames();

enum class DiscStatus : uint8_t { Empty = 0, Incomplete = 1, Complete = 2 };
enum class TrackState : uint8_t { Invisible, Reserved, Complete };
enum class FormatState : uint8_t {
  Unformatted,  // random media before their first format; sequential media always
  Formatted,
  Background,   // background format running (DVD+RW, MRW): writable meanwhile
  Stopped,      // background format started, not running, not complete; a quick-formatted
                // DVD-RW until its lead-out is recorded
};

struct TrackRecord {
  uint32_t Number = 1;
  uint32_t Session = 1;
  uint32_t Start = 0;
  uint32_t Size = 0;      // reserved or closed size; 0 while invisible
  uint32_t Next = 0;      // next writable address, Start when nothing is recorded
  TrackState State = TrackState::Invisible;
  uint8_t TrackMode = 4;  // control nibble: 4 data uninterrupted, 5/7 data incremental
  uint8_t DataMode = 1;   // 1 Mode 1, 2 Mode 2
  uint32_t FixedPacket = 0;  // fixed packet size in blocks, 0 for variable packets

  uint32_t End() const { return State == TrackState::Invisible ? Next : Start + Size; }
  bool Blank() const { return Next == Start; }
};

struct SessionRecord {
  uint32_t Number = 1;
  bool Closed = false;
};

struct MediumState {
  uint16_t Profile = kProfileNone;
  uint32_t Capacity = 0;  // blocks the disc can hold (last possible lead-out start)
  bool WriteProtected = false;
  DiscStatus Disc = DiscStatus::Empty;
  FormatState Format = FormatState::Unformatted;
  uint32_t FormattedBlocks = 0;  // user blocks of a formatted medium
  uint32_t SpareBlocks = 0;      // spare area of defect-managed media
  uint32_t FormatDone = 0;       // background format progress in blocks
  bool Mrw = false;              // formatted in the Mount Rainier layout (CD-RW, DVD+RW)
  std::vector<uint32_t> ReplacedBlocks;  // user blocks moved to spare blocks, ascending
  std::vector<SessionRecord> Sessions;
  std::vector<TrackRecord> Tracks;
};

// Checks a state for inconsistencies; an empty string when it is sound.
STORAGE_API std::string CheckMediumState(const MediumState& State);
// Text form of the state file and its strict parser (error text on failure).
STORAGE_API std::string FormatMediumState(const MediumState& State);
STORAGE_API bool ParseMediumState(const std::string& Text, MediumState* State, std::string* Error);
// The state of a blank disc of the profile (DefaultBlocks when Capacity is 0).
STORAGE_API MediumState BlankMediumState(uint16_t Profile, uint32_t Capacity);

class ImageFile;

class STORAGE_API Medium {
 public:
  ~Medium();
  // Creates "<Base>.state" for a blank disc; an existing state file is replaced, and an
  // existing image truncated to nothing.
  static std::unique_ptr<Medium> CreateBlank(const std::string& Base, uint16_t Profile,
                                             uint32_t Capacity, std::string* Error);
  // Loads a medium; a damaged or inconsistent state file is refused and nothing is touched.
  static std::unique_ptr<Medium> Load(const std::string& Base, std::string* Error);

  const std::string& Base() const { return Base_; }
  const ProfileInfo& Info() const { return *Info_; }
  MediumState& State() { return State_; }
  const MediumState& State() const { return State_; }
  // Switches to another profile of the same physical disc (DVD-RW sequential and restricted
  // overwrite, BD-R SRM and RRM).
  void ChangeProfile(uint16_t Profile);

  // Block I/O on the image; unwritten blocks read as zeros.
  bool ReadBlocks(uint32_t Lba, uint32_t Count, uint8_t* Data);
  bool WriteBlocks(uint32_t Lba, uint32_t Count, const uint8_t* Data);
  // Drops the image contents (blanking, full formatting).
  bool DiscardImage();
  // Writes the state file atomically (temporary file and rename).
  bool SaveState(std::string* Error = nullptr);

 private:
  Medium() = default;

  std::string Base_;
  const ProfileInfo* Info_ = nullptr;
  MediumState State_;
  std::unique_ptr<ImageFile> Image_;
};

}  // namespace storage
