// The files a tape cartridge or a disk medium is kept in: a sparse raw image read and written
// at 64-bit byte offsets (unwritten parts read as zeros), and a small text state file read
// whole and replaced atomically.
#pragma once
#include <cstdint>
#include <string>

namespace storage {

class ImageFile {
 public:
  explicit ImageFile(std::string Path) : Path_(std::move(Path)) {}
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  const std::string& Path() const { return Path_; }
  // False when the file cannot be read; a missing file reads as zeros.
  bool Read(uint64_t Offset, uint8_t* Data, size_t Length);
  bool Write(uint64_t Offset, const uint8_t* Data, size_t Length);
  // Drops the whole contents.
  bool Discard();
  // Pushes written data to the disc (before a state file that describes it).
  void Sync();
  // Null when Path is fine: missing, or a regular file; otherwise the reason.
  static const char* Unusable(const std::string& Path);

 private:
  bool Open(bool Create);
  std::string Path_;
  int Fd_ = -1;
};

// Reads a state file of at most MaxBytes; false with "<path>: why".
bool ReadStateFile(const std::string& Path, size_t MaxBytes, std::string* Text, std::string* Error);
// Writes Text through a temporary file and a rename; false with "<path>: why".
bool WriteStateFile(const std::string& Path, const std::string& Text, std::string* Error);

}  // namespace storage
