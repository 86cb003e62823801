// The mixed workload the UDF formatters' benches write: a folder of documents and pictures
// copied with a video. 1,000 files in eight folders, a quarter of them 3 KB (a partial block,
// and a partial packet, each) and the rest of 4 KB to 64 KB, and one 64 MB file.
#pragma once
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <udf_judges.h>

namespace mixed_workload {

constexpr int kSmallFiles = 1000;
constexpr size_t kTinyBytes = 3 * 1024;  // every fourth small file
constexpr size_t kSmallSmallest = 4 * 1024;
constexpr size_t kSmallLargest = 64 * 1024;
constexpr int kSmallFolders = 8;
constexpr size_t kLargeBytes = 64u << 20;

// The small files' contents, the same on every run.
inline std::vector<std::vector<uint8_t>> SmallFiles() {
  std::mt19937 rng(1);
  std::vector<std::vector<uint8_t>> smalls;
  for (int i = 0; i < kSmallFiles; ++i) {
    const size_t random = kSmallSmallest + rng() % (kSmallLargest - kSmallSmallest + 1);
    smalls.push_back(testtools::PatternBytes(i % 4 == 0 ? kTinyBytes : random, uint32_t(i)));
  }
  return smalls;
}

inline uint64_t UserBlocks(size_t Bytes, size_t BlockSize = 2048) { return (Bytes + BlockSize - 1) / BlockSize; }

// The whole process's CPU time, every thread of the machine included.
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace mixed_workload
