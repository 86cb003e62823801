// The disc image engine's UDF reader (or, with --iso, its ISO 9660 tree scan) listing a volume:
// recognition and the whole tree, from a disc held in memory, best of several runs.
// bench/image_listing.sh makes 10,000-file volumes and times udfclient and isoinfo listing the
// same volumes beside it.
#include <image/disc_device.h>
#include <image/iso_tree_scan.h>
#include <image/memory_drive.h>
#include <image/udf_volume.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
int ListIso(const std::vector<uint8_t>& Bytes, int Runs) {
  image::MemoryDrive drive = image::MemoryDrive::Closed(Bytes);
  double best = 1e9;
  size_t files = 0, folders = 0;
  for (int run = 0; run < Runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    image::DiscDevice device(drive, 4);
    image::DirectoryTree tree;
    if (device.Initialize() || image::ScanIsoTree(device, &tree).Status) {
      std::fprintf(stderr, "the ISO 9660 volume could not be read\n");
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ms);
    files = tree.FileCount();
    folders = tree.DirectoryCount();
  }
  std::printf("image engine ISO 9660 listing: %zu files, %zu folders in %.1f ms (best of %d)\n", files, folders, best,
              Runs);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const bool iso = argc > 1 && std::string(argv[1]) == "--iso";
  if (iso) ++argv, --argc;
  if (argc < 2) {
    std::fprintf(stderr, "usage: image_listing_bench [--iso] IMAGE [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (iso) return ListIso(bytes, runs);
  image::MemoryDrive drive = image::MemoryDrive::Closed(bytes);
  double best = 1e9;
  size_t files = 0, folders = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    image::DiscDevice device(drive, 4);
    std::unique_ptr<image::UdfVolume> volume;
    if (device.Initialize() || image::UdfVolume::Open(device, &volume) || volume->ReadTree()) {
      std::fprintf(stderr, "the volume could not be read\n");
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < best) best = ms;
    files = volume->Tree().FileCount();
    folders = volume->Tree().DirectoryCount();
  }
  std::printf("image engine UDF listing: %zu files, %zu folders in %.1f ms (best of %d)\n", files, folders, best, runs);
  return 0;
}
