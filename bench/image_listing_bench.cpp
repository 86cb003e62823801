// The disc image engine's UDF reader (or, with --iso, its ISO 9660 tree scan) listing a volume:
// recognition and the whole tree, read from the image file as a closed disc of one track, best
// of several runs. bench/image_listing.sh makes 10,000-file volumes and times udfclient and
// isoinfo listing the same volumes beside it.
#include <fcntl.h>
#include <image/disc_device.h>
#include <image/iso_tree_scan.h>
#include <image/memory_drive.h>
#include <image/udf_volume.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 2048;

// A closed disc whose blocks are read from an image file as the engine asks for them, as the
// other tools read the file: no copy of the whole image is made first. Read-only.
class ImageFileDrive : public image::DriveCommands {
 public:
  ImageFileDrive(int Fd, uint32_t Blocks) : Fd(Fd), Records(image::MemoryDrive::Closed(std::vector<uint8_t>(kBlock))) {
    Records.Tracks[0].Size = Blocks;
    Records.Media.CapacityBlocks = Blocks;
  }
  uint32_t TestUnitReady(int Drive) override { return Records.TestUnitReady(Drive); }
  uint32_t QueryDrive(int Drive, image::CciDriveDetails* D) override { return Records.QueryDrive(Drive, D); }
  uint32_t GetMediaInfo(int Drive, image::CciMediaInfo* M) override { return Records.GetMediaInfo(Drive, M); }
  uint32_t GetSessionInfo(int Drive, uint32_t Session, image::CciSessionRecord* R) override {
    return Records.GetSessionInfo(Drive, Session, R);
  }
  uint32_t GetTrackInfo(int Drive, uint32_t Track, image::CciTrackRecord* R) override {
    return Records.GetTrackInfo(Drive, Track, R);
  }
  uint32_t ReadData(int, uint32_t First, uint32_t Count, void* Buffer) override {
    if (!Buffer || Count > image::kMaxTransferBlocks || uint64_t(First) + Count > Records.Media.CapacityBlocks)
      return image::kCommandFailed;
    const size_t length = Count * kBlock;
    const ssize_t got = pread(Fd, Buffer, length, off_t(First) * off_t(kBlock));
    if (got < 0) return image::kCommandFailed;
    // The image's last block may be short: the rest reads as zeros.
    if (size_t(got) < length) std::memset(static_cast<uint8_t*>(Buffer) + got, 0, length - size_t(got));
    return 0;
  }
  uint32_t WriteData(int, uint32_t, uint32_t, uint32_t, const void*, uint32_t*) override { return image::kCommandFailed; }
  uint32_t FlushCache(int, uint32_t*) override { return image::kCommandFailed; }
  uint32_t ReserveTrack(int, uint32_t, uint32_t, uint32_t, uint32_t*) override { return image::kCommandFailed; }
  uint32_t Blank(int, uint32_t, uint32_t, uint32_t) override { return image::kCommandFailed; }
  uint32_t FormatUnit(int, uint32_t, uint32_t, uint32_t) override { return image::kCommandFailed; }
  uint32_t CloseTrack(int, uint32_t) override { return image::kCommandFailed; }
  uint32_t CloseSession(int, uint32_t) override { return image::kCommandFailed; }
  uint32_t ScsiCommand(int, const uint8_t*, uint32_t, void*, uint32_t, bool) override { return image::kCommandFailed; }

 private:
  int Fd;
  image::MemoryDrive Records;  // the closed disc's drive, media, session and track records
};

// Reads the volume's whole tree once; false when it could not be read.
bool ListOnce(ImageFileDrive& Drive, bool Iso, size_t* Files, size_t* Folders) {
  image::DiscDevice device(Drive, 4);
  if (device.Initialize()) return false;
  if (Iso) {
    image::DirectoryTree tree;
    if (image::ScanIsoTree(device, &tree).Status) return false;
    *Files = tree.FileCount();
    *Folders = tree.DirectoryCount();
    return true;
  }
  std::unique_ptr<image::UdfVolume> volume;
  if (image::UdfVolume::Open(device, &volume) || volume->ReadTree()) return false;
  *Files = volume->Tree().FileCount();
  *Folders = volume->Tree().DirectoryCount();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool iso = argc > 1 && std::string(argv[1]) == "--iso";
  if (iso) ++argv, --argc;
  if (argc < 2) {
    std::fprintf(stderr, "usage: image_listing_bench [--iso] IMAGE [RUNS]\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::fprintf(stderr, "%s could not be opened\n", argv[1]);
    return 1;
  }
  ImageFileDrive drive(fd, uint32_t((uint64_t(st.st_size) + kBlock - 1) / kBlock));
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  double best = 1e9;
  size_t files = 0, folders = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!ListOnce(drive, iso, &files, &folders)) {
      std::fprintf(stderr, "the volume could not be read\n");
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < best) best = ms;
  }
  std::printf("image engine %s listing: %zu files, %zu folders in %.1f ms (best of %d)\n", iso ? "ISO 9660" : "UDF",
              files, folders, best, runs);
  close(fd);
  return 0;
}
