// A medium's files: the sparse raw image of 2048-byte blocks and the state file beside it.
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "media/media_files.h"
#include "medium_layout.h"
#include "storage/medium.h"

namespace storage {
namespace {

constexpr size_t kMaxStateFile = 4 << 20;

std::string ImagePath(const std::string& Base) { return Base + ".img"; }
std::string StatePath(const std::string& Base) { return Base + ".state"; }

// The least size of the image of a disc with State: up to the last recorded track's next
// writable address, less the blocks that recording leaves unwritten at its end (the link blocks
// of a flushed packet, the padding of the last recording unit), and at least the track's first
// block. 0 when nothing is recorded, and for a formatted disc: its format recorded zeros over
// the whole user area, which a short image reads as, so its tracks say nothing of the image.
uint64_t RecordedImageBytes(const MediumState& State, const ProfileInfo& Info) {
  if (State.Format == FormatState::Formatted || State.Format == FormatState::Background) return 0;
  uint64_t blocks = 0;
  for (const TrackRecord& T : State.Tracks) {
    if (T.Blank()) continue;
    uint64_t unwritten = uint64_t(Info.LinkBlocks) + Info.EccBlocks;
    uint64_t end = T.Next > T.Start + unwritten ? T.Next - unwritten : T.Start + 1;
    if (end > blocks) blocks = end;
  }
  return blocks * kBlockSize;
}

}  // namespace

Medium::~Medium() = default;

std::unique_ptr<Medium> Medium::CreateBlank(const std::string& Base, uint16_t Profile,
                                            uint32_t Capacity, std::string* Error) {
  const ProfileInfo* Info = FindProfile(Profile);
  std::string Dummy;
  if (!Error) Error = &Dummy;
  if (!Info) {
    *Error = "unknown profile";
    return nullptr;
  }
  if (Capacity > kMaxCapacity) {
    *Error = "capacity out of range";
    return nullptr;
  }
  std::unique_ptr<Medium> M(new Medium());
  M->Base_ = Base;
  M->Info_ = Info;
  M->State_ = BlankMediumState(Profile, Capacity);
  M->Image_ = std::make_unique<ImageFile>(ImagePath(Base));
  // A fresh disc carries no old data: drop any image left by an earlier disc of that name.
  if (!M->Image_->Discard()) {
    *Error = ImagePath(Base) + ": " + strerror(errno);
    return nullptr;
  }
  if (!M->SaveState(Error)) return nullptr;
  return M;
}

std::unique_ptr<Medium> Medium::Load(const std::string& Base, std::string* Error) {
  std::string Dummy;
  if (!Error) Error = &Dummy;
  std::string Text;
  if (!ReadStateFile(StatePath(Base), kMaxStateFile, &Text, Error)) return nullptr;
  std::unique_ptr<Medium> M(new Medium());
  std::string Why;
  if (!ParseMediumState(Text, &M->State_, &Why)) {
    *Error = StatePath(Base) + ": " + Why;
    return nullptr;
  }
  M->Base_ = Base;
  M->Info_ = FindProfile(M->State_.Profile);
  // The image may be missing (nothing written yet) but must not be something else.
  if (const char* Unusable = ImageFile::Unusable(ImagePath(Base))) {
    *Error = ImagePath(Base) + ": " + Unusable;
    return nullptr;
  }
  // A state that records data needs the image that holds it: without it the disc would read
  // as zeros where its tracks say data was written.
  const uint64_t Needed = RecordedImageBytes(M->State_, *M->Info_);
  struct stat St;
  if (Needed && (stat(ImagePath(Base).c_str(), &St) != 0 || uint64_t(St.st_size) < Needed)) {
    *Error = ImagePath(Base) + ": missing or shorter than the data its state file records (" +
             std::to_string(Needed) + " bytes); the state is refused";
    return nullptr;
  }
  M->Image_ = std::make_unique<ImageFile>(ImagePath(Base));
  return M;
}

void Medium::ChangeProfile(uint16_t Profile) {
  if (const ProfileInfo* Info = FindProfile(Profile)) {
    Info_ = Info;
    State_.Profile = Profile;
  }
}

bool Medium::ReadBlocks(uint32_t Lba, uint32_t Count, uint8_t* Data) {
  return Image_->Read(uint64_t(Lba) * kBlockSize, Data, size_t(Count) * kBlockSize);
}

bool Medium::WriteBlocks(uint32_t Lba, uint32_t Count, const uint8_t* Data) {
  return Image_->Write(uint64_t(Lba) * kBlockSize, Data, size_t(Count) * kBlockSize);
}

bool Medium::DiscardImage() { return Image_->Discard(); }

bool Medium::SaveState(std::string* Error) {
  // The image must reach the disc before a state that describes it.
  Image_->Sync();
  return WriteStateFile(StatePath(Base_), FormatMediumState(State_), Error);
}

}  // namespace storage
