// A disk medium's files, its text state file and the names of new media.
//
//   disk 1
//   blocksize 512
//   blocks 131072
//   protected no
#include <cctype>
#include <sstream>

#include "media/media_files.h"
#include "media/state_lines.h"
#include "storage/disk.h"

namespace storage {
namespace {

// Keeps a disk medium as two files sharing a base path: raw blocks in an image and its geometry
// and write protection in a small text file. CreateBlank checks the state, empties the image and
// writes the text; Load parses the text and checks the image before opening it. Both return null
// with a reason on failure. Block calls turn addresses into byte offsets using the stored block
// size, so that size must be set before they run.
constexpr size_t kMaxStateFile = 4096;

std::string ImagePath(const std::string& Base) { return Base + ".img"; }
std::string StatePath(const std::string& Base) { return Base + ".state"; }

// Accepts one spelling per number: "0" and "10" pass, "010", "+1" and an empty string do not.
// MaxDigits must stay small enough for V not to overflow; callers use 7 and 10.
bool Digits(const std::string& S, size_t MaxDigits, uint64_t* Value) {
  if (S.empty() || S.size() > MaxDigits || (S.size() > 1 && S[0] == '0')) return false;
  uint64_t V = 0;
  for (char C : S) {
    if (!std::isdigit(static_cast<unsigned char>(C))) return false;
    V = V * 10 + uint64_t(C - '0');
  }
  *Value = V;
  return true;
}

std::string CheckDiskState(const DiskMediumState& S) {
  if (S.BlockSize != 512 && S.BlockSize != 2048) return "block size is neither 512 nor 2048";
  if (S.Blocks == 0 || S.Blocks == 0xFFFFFFFFu) return "block count out of range";
  return "";
}

}  // namespace

std::string FormatDiskState(const DiskMediumState& S) {
  std::ostringstream Out;
  Out << "disk 1\nblocksize " << S.BlockSize << "\nblocks " << S.Blocks << "\nprotected "
      << (S.WriteProtected ? "yes" : "no") << "\n";
  return Out.str();
}

bool ParseDiskState(const std::string& Text, DiskMediumState* Result, std::string* Error) {
  DiskMediumState S;
  StateLines L(Text, "disk", "not a disk state file", Error);
  while (L.Next()) {
    const std::string& Key = L.Key();
    std::istringstream& Line = L.Words();
    std::string A, B;
    // True for exactly one word after the key; a missing value or a second word makes the line
    // bad.
    const bool One = (Line >> A) && !(Line >> B);
    uint64_t V = 0;
    // One bit per key, so L.Once can refuse a repeated key and L.Seen can show which ones came.
    unsigned Bit = Key == "disk" ? 1 : Key == "blocksize" ? 2 : Key == "blocks" ? 4 : Key == "protected" ? 8 : 0;
    if (!Bit) return L.Fail("unknown entry '" + Key.substr(0, 32) + "'");
    if (!One || !L.Once(Bit)) return L.Fail("bad " + Key + " line");
    if (Bit == 1) {
      if (A != "1") return L.Fail("unsupported state file version");
    } else if (Bit == 8) {
      if (A != "yes" && A != "no") return L.Fail("bad protected line");
      S.WriteProtected = A == "yes";
    } else {
      // Ten digits reach 9999999999, beyond 32 bits, so the value is compared before it is
      // narrowed.
      if (!Digits(A, 10, &V) || V > 0xFFFFFFFFu) return L.Fail("bad " + Key + " line");
      (Bit == 2 ? S.BlockSize : S.Blocks) = uint32_t(V);
    }
  }
  if (L.Failed()) return false;
  // 15 is 1 + 2 + 4 + 8: the four entries may come in differing order, but none may be left out.
  if (L.Seen() != 15) return L.Fail("missing entries");
  // Runs on the local copy, so *Result is untouched when the values are refused.
  std::string Why = CheckDiskState(S);
  if (!Why.empty()) {
    if (Error) *Error = "inconsistent state: " + Why;
    return false;
  }
  *Result = S;
  return true;
}

// Turns a size name into a geometry: "64MB" gives 64 * 1048576 / 512 = 131072 blocks, "128MB/2048"
// gives 65536. The suffix "/512" means the same as none.
bool ParseDiskMediumKind(const std::string& Name, DiskMediumState* State) {
  size_t Mb = Name.find("MB");
  uint64_t Megabytes = 0;
  if (Mb == std::string::npos || !Digits(Name.substr(0, Mb), 7, &Megabytes) || Megabytes == 0) return false;
  std::string Rest = Name.substr(Mb + 2);
  DiskMediumState S;
  if (Rest == "/2048") {
    S.BlockSize = 2048;
  } else if (!Rest.empty() && Rest != "/512") {
    return false;
  }
  uint64_t Blocks = Megabytes * 1048576 / S.BlockSize;
  // With 512-byte blocks 2097151MB is the largest size accepted; one more gives 4294967296 blocks,
  // too many for the 32-bit field.
  if (Blocks >= 0xFFFFFFFFu) return false;
  S.Blocks = uint32_t(Blocks);
  *State = S;
  return true;
}

DiskMedium::~DiskMedium() = default;

std::unique_ptr<DiskMedium> DiskMedium::CreateBlank(const std::string& Base, const DiskMediumState& State,
                                                    std::string* Error) {
  std::string Dummy;
  // Lets the code below write and test *Error even when the caller passed null.
  if (!Error) Error = &Dummy;
  *Error = CheckDiskState(State);
  if (!Error->empty()) return nullptr;
  std::unique_ptr<DiskMedium> D(new DiskMedium());
  D->Base_ = Base;
  D->State_ = State;
  D->Image_ = std::make_unique<ImageFile>(ImagePath(Base));
  // Old image contents go before the new state is written; if that fails, the state file is not
  // touched.
  if (!D->Image_->Discard()) {
    *Error = ImagePath(Base) + ": cannot be emptied";
    return nullptr;
  }
  if (!D->SaveState(Error)) return nullptr;
  return D;
}

std::unique_ptr<DiskMedium> DiskMedium::Load(const std::string& Base, std::string* Error) {
  std::string Dummy, Text, Why;
  if (!Error) Error = &Dummy;
  if (!ReadStateFile(StatePath(Base), kMaxStateFile, &Text, Error)) return nullptr;
  std::unique_ptr<DiskMedium> D(new DiskMedium());
  if (!ParseDiskState(Text, &D->State_, &Why)) {
    *Error = StatePath(Base) + ": " + Why;
    return nullptr;
  }
  if (const char* Bad = ImageFile::Unusable(ImagePath(Base))) {
    *Error = ImagePath(Base) + ": " + Bad;
    return nullptr;
  }
  D->Base_ = Base;
  D->Image_ = std::make_unique<ImageFile>(ImagePath(Base));
  return D;
}

bool DiskMedium::ReadBlocks(uint32_t Lba, uint32_t Count, uint8_t* Data) {
  // Widened before multiplying: block 8388608 of 512 bytes starts at 4 GiB, which would wrap to 0
  // in 32 bits.
  return Image_->Read(uint64_t(Lba) * State_.BlockSize, Data, size_t(Count) * State_.BlockSize);
}

bool DiskMedium::WriteBlocks(uint32_t Lba, uint32_t Count, const uint8_t* Data) {
  return Image_->Write(uint64_t(Lba) * State_.BlockSize, Data, size_t(Count) * State_.BlockSize);
}

bool DiskMedium::SaveState(std::string* Error) {
  // The image is synced first, so the state file is written after the data it describes.
  Image_->Sync();
  return WriteStateFile(StatePath(Base_), FormatDiskState(State_), Error);
}

}  // namespace storage
