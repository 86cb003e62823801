// A tape cartridge's files: the data of its partitions and the state file beside it.
#include <sys/stat.h>

#include <algorithm>

#include "media/media_files.h"
#include "storage/tape.h"

namespace storage {
namespace {

// Keeps a cartridge as two files sharing a base path: an image with the block data and a state
// file with density, block size, partitions and filemarks. CreateBlank and Load are the ways in,
// and both return an object only once its state has passed and its image is attached. Reads and
// writes turn a partition and block into a byte offset from the state in memory. That state
// reaches the disk only through SaveState, so a change to it lasts only if a save follows.
constexpr size_t kMaxStateFile = 8 << 20;

std::string DataPath(const std::string& Base) { return Base + ".img"; }
std::string StatePath(const std::string& Base) { return Base + ".state"; }

}  // namespace

TapeCartridge::~TapeCartridge() = default;

std::unique_ptr<TapeCartridge> TapeCartridge::CreateBlank(const std::string& Base, const TapeFormat& Format,
                                                          uint32_t Blocks, std::string* Error) {
  std::string Dummy;
  // Lets the code below write a message without testing for null.
  if (!Error) Error = &Dummy;
  std::unique_ptr<TapeCartridge> T(new TapeCartridge());
  T->Base_ = Base;
  T->Format_ = &Format;
  TapeState& S = T->State_;
  S.Density = Format.Density;
  S.BlockSize = Format.DefaultBlockSize;
  // Zero Blocks means the native size of the format. The product is taken in 64 bits: 8192 MB
  // would already overflow 32. At 1024 bytes a block, 100 MB gives 102400 blocks.
  S.Capacity = Blocks ? Blocks : uint32_t(uint64_t(Format.NativeMB) * 1048576 / Format.DefaultBlockSize);
  S.Partitions.push_back(TapePartition{S.Capacity, 0, {}});
  // Checked before the image is touched, so a refused format or size leaves existing data alone.
  std::string Why = CheckTapeState(S);
  if (!Why.empty()) {
    *Error = Why;
    return nullptr;
  }
  T->Image_ = std::make_unique<ImageFile>(DataPath(Base));
  // A fresh cartridge carries no old data.
  if (!T->Image_->Discard()) {
    *Error = DataPath(Base) + ": cannot be emptied";
    return nullptr;
  }
  if (!T->SaveState(Error)) return nullptr;
  return T;
}

std::unique_ptr<TapeCartridge> TapeCartridge::Load(const std::string& Base, std::string* Error) {
  std::string Dummy;
  if (!Error) Error = &Dummy;
  std::string Text, Why;
  if (!ReadStateFile(StatePath(Base), kMaxStateFile, &Text, Error)) return nullptr;
  std::unique_ptr<TapeCartridge> T(new TapeCartridge());
  if (!ParseTapeState(Text, &T->State_, &Why)) {
    *Error = StatePath(Base) + ": " + Why;
    return nullptr;
  }
  if (const char* Bad = ImageFile::Unusable(DataPath(Base))) {
    *Error = DataPath(Base) + ": " + Bad;
    return nullptr;
  }
  T->Base_ = Base;
  T->Format_ = FindTapeFormatByDensity(T->State_.Density);
  // A state that records data blocks needs the image that holds them, up to the last one.
  const uint64_t Needed = T->RecordedDataBytes();
  struct stat St;
  // A cartridge with no recorded blocks loads even without an image file.
  if (Needed && (stat(DataPath(Base).c_str(), &St) != 0 || uint64_t(St.st_size) < Needed)) {
    *Error = DataPath(Base) + ": missing or shorter than the data its state file records (" +
             std::to_string(Needed) + " bytes); the state is refused";
    return nullptr;
  }
  T->Image_ = std::make_unique<ImageFile>(DataPath(Base));
  return T;
}

// Finds how long the image must be. With one partition of 512-byte blocks, Eod 10 and a last run
// {8,2}, End drops to 8 and 4096 bytes are needed.
uint64_t TapeCartridge::RecordedDataBytes() const {
  uint64_t Needed = 0;
  for (uint32_t P = 0; P < State_.Partitions.size(); ++P) {
    const TapePartition& Part = State_.Partitions[P];
    // Filemarks at the end of data hold no block; runs are apart, so the object before them is one.
    uint32_t End = Part.Eod;
    if (!Part.Filemarks.empty() && Part.Filemarks.back().End() == End) End = Part.Filemarks.back().Start;
    // The offset of End is the first byte past the last block.
    if (End > 0) Needed = std::max(Needed, Offset(P, End));
  }
  return Needed;
}

// Partitions lie one after another at their full size, and a filemark's object number leaves an
// unused slot. If partition 0 has 100 blocks of 512 bytes, block 5 of partition 1 is at 105 * 512
// = 53760.
uint64_t TapeCartridge::Offset(uint32_t Partition, uint32_t Block) const {
  uint64_t First = 0;
  for (uint32_t P = 0; P < Partition; ++P) First += State_.Partitions[P].Size;
  return (First + Block) * State_.BlockSize;
}

bool TapeCartridge::ReadBlocks(uint32_t Partition, uint32_t First, uint32_t Count, uint8_t* Data) {
  return Image_->Read(Offset(Partition, First), Data, size_t(Count) * State_.BlockSize);
}

bool TapeCartridge::WriteBlocks(uint32_t Partition, uint32_t First, uint32_t Count, const uint8_t* Data) {
  return Image_->Write(Offset(Partition, First), Data, size_t(Count) * State_.BlockSize);
}

bool TapeCartridge::DiscardData() { return Image_->Discard(); }

bool TapeCartridge::SaveState(std::string* Error) {
  // Block data goes out before the state that counts it, since Load refuses a state whose image is
  // too short.
  Image_->Sync();
  return WriteStateFile(StatePath(Base_), FormatTapeState(State_), Error);
}

}  // namespace storage
