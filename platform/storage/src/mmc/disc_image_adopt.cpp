// An image made by another tool, adopted as a disc of a kind: only its state file is written,
// describing the layout a real disc of that kind holding those blocks would have.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "media/media_files.h"
#include "recorder_core.h"
#include "storage/disc_images.h"

namespace storage {
namespace {

// Packet-written CD-RW: each fixed packet of 32 user blocks costs 7 link blocks on the disc.
constexpr uint32_t kCdPacketBlocks = 32;
constexpr uint32_t kCdPacketLinkBlocks = 7;
// Restricted-overwrite DVD-RW is written in whole ECC blocks.
constexpr uint32_t kDvdRwPacketBlocks = 16;
// The mode nibbles of a packet-written track: data, incremental (CD: Mode 2 packets).
constexpr uint8_t kCdPacketTrackMode = 7;
constexpr uint8_t kCdPacketDataMode = 2;
constexpr uint8_t kDvdPacketTrackMode = 5;

uint64_t RoundUp(uint64_t V, uint32_t Unit) { return Unit > 1 ? (V + Unit - 1) / Unit * Unit : V; }

bool IsCdFamily(const ProfileInfo& I) { return I.Family == MediumFamily::Cd || I.Family == MediumFamily::Ddcd; }

std::string Megabytes(uint64_t Blocks) { return std::to_string(Blocks * kBlockSize / 1000000) + " MB"; }

// A rewritable disc formatted to hold the image: the unit its writes come in and the most
// user blocks a disc of the kind can be formatted to.
struct FormattedLayout {
  uint32_t Unit;
  uint32_t MaxBlocks;
};

FormattedLayout FormattedLayoutOf(const ProfileInfo& Info) {
  if (IsCdFamily(Info))
    return {kCdPacketBlocks, Info.DefaultBlocks / (kCdPacketBlocks + kCdPacketLinkBlocks) * kCdPacketBlocks};
  return {Info.EccBlocks, Info.DefaultBlocks};
}

bool TooLarge(const ProfileInfo& Info, uint64_t Blocks, uint64_t Max, std::string* Error) {
  if (Blocks <= Max) return false;
  *Error = std::string("a ") + Info.Name + " disc holds at most " + std::to_string(Max) + " blocks (" +
           Megabytes(Max) + "); the image has " + std::to_string(Blocks);
  return true;
}

}  // namespace

bool AdoptedDiscState(const ProfileInfo& Kind, uint64_t Blocks, AdoptedSession Session, MediumState* State,
                      std::string* Error) {
  const ProfileInfo* Info = &Kind;
  if (Blocks == 0) return *Error = "the image holds no blocks", false;
  const bool Sequential = Info->Kind == RecordingKind::Sequential || Info->Number == kProfileDvdRwRestricted;
  if (Session == AdoptedSession::Open) {
    if (!Sequential)
      return *Error = std::string("a ") + Info->Name + " disc has no open session; only write-once and "
                      "sequentially written kinds can be left appendable", false;
    // An appendable DVD-RW is one recorded sequentially.
    if (Info->Number == kProfileDvdRwRestricted) Info = FindProfile(kProfileDvdRwSequential);
  }
  const uint64_t Rounded = RoundUp(Blocks, Info->EccBlocks);
  MediumState S;
  if (Info->Kind == RecordingKind::ReadOnly) {
    // A pressed disc is as large as the data on it.
    if (TooLarge(*Info, Rounded, Info->DefaultBlocks, Error)) return false;
    S = BlankMediumState(Info->Number, uint32_t(Rounded));
  } else if (Info->Erasable && Session == AdoptedSession::Closed) {
    const FormattedLayout Layout = FormattedLayoutOf(*Info);
    const uint64_t Formatted = RoundUp(Blocks, Layout.Unit);
    if (TooLarge(*Info, Formatted, Layout.MaxBlocks, Error)) return false;
    S = BlankMediumState(Info->Number, 0);
    S.Format = FormatState::Formatted;
    SetSingleTrackLayout(S, uint32_t(Formatted));
    TrackRecord& T = S.Tracks[0];
    if (IsCdFamily(*Info)) {
      T.FixedPacket = kCdPacketBlocks;
      T.TrackMode = kCdPacketTrackMode;
      T.DataMode = kCdPacketDataMode;
    } else if (Info->Number == kProfileDvdRwRestricted) {
      T.FixedPacket = kDvdRwPacketBlocks;
      T.TrackMode = kDvdPacketTrackMode;
    }
  } else if (Info->Kind == RecordingKind::Sequential) {
    if (TooLarge(*Info, Rounded, Info->DefaultBlocks, Error)) return false;
    S = BlankMediumState(Info->Number, 0);
    TrackRecord& T = S.Tracks[0];
    // The drive pads the last ECC block of what it records.
    T.Next = uint32_t(Rounded);
    if (Session == AdoptedSession::Closed) {
      T.Size = T.Next;
      T.State = TrackState::Complete;
      S.Sessions[0].Closed = true;
      S.Disc = DiscStatus::Complete;
    } else {
      S.Disc = DiscStatus::Incomplete;
    }
  } else {
    return *Error = std::string("a ") + Info->Name + " disc cannot be adopted from an image", false;
  }
  std::string Why = CheckMediumState(S);
  if (!Why.empty()) return *Error = "no sound state for the image: " + Why, false;
  *State = std::move(S);
  return true;
}

bool AdoptDiscImage(const std::string& Base, const std::string& KindName, AdoptedSession Session, std::string* Error) {
  const std::string image = Base + ".img", state = Base + ".state";
  const ProfileInfo* Kind = FindProfileByName(KindName);
  if (!Kind) return *Error = "unknown disc kind \"" + KindName + "\" (the kinds: " + ProfileNames() + ")", false;
  struct stat St;
  if (lstat(state.c_str(), &St) == 0)
    return *Error = state + " exists: the image is a disc already; insert it without --as", false;
  if (stat(image.c_str(), &St) != 0) return *Error = image + ": " + strerror(errno), false;
  if (!S_ISREG(St.st_mode)) return *Error = image + ": not a regular file", false;
  const uint64_t Bytes = uint64_t(St.st_size);
  if (Bytes == 0) return *Error = image + ": the file is empty", false;
  if (Bytes % kBlockSize)
    return *Error = image + ": " + std::to_string(Bytes) + " bytes is not a whole number of " +
                    std::to_string(kBlockSize) + "-byte blocks", false;
  MediumState S;
  std::string Why;
  if (!AdoptedDiscState(*Kind, Bytes / kBlockSize, Session, &S, &Why)) return *Error = image + ": " + Why, false;
  return WriteStateFile(state, FormatMediumState(S), Error);
}

uint32_t ReadableBlocks(const MediumState& State) { return RecordedEnd(State); }

}  // namespace storage
