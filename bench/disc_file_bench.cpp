// A program's large-file calls on a formatted disc of a served machine (ZEV_MACHINE): a file of
// MEGABYTES written in 1 MB calls, flushed (FlushFileBuffers: the data is on the disc when it
// returns), closed and read back, five times; the median and spread of each step. The program's
// own start and the host's round trips are in the figures, as a copying program sees them; the
// data is made before the clock starts.
//   disc_file_bench FOLDER [MEGABYTES]      e.g. disc_file_bench E:\bench 20
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kChunk = 1 << 20;
constexpr int kRuns = 5;

double Seconds(Clock::time_point Since) { return std::chrono::duration<double>(Clock::now() - Since).count(); }

struct Run {
  double Write = 0, Flush = 0, Read = 0;
};

bool OneRun(const std::string& Name, long Megabytes, std::vector<char>& Chunk, Run* Out) {
  HANDLE h = CreateFileA(Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done;
  auto start = Clock::now();
  for (long i = 0; i < Megabytes; ++i)
    if (!WriteFile(h, Chunk.data(), kChunk, &done, nullptr) || done != kChunk) return false;
  Out->Write = Seconds(start);
  if (!FlushFileBuffers(h)) return false;
  Out->Flush = Seconds(start);
  CloseHandle(h);
  h = CreateFileA(Name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  start = Clock::now();
  for (long i = 0; i < Megabytes; ++i)
    if (!ReadFile(h, Chunk.data(), kChunk, &done, nullptr) || done != kChunk) return false;
  Out->Read = Seconds(start);
  CloseHandle(h);
  return true;
}

void Print(const char* What, long Megabytes, std::vector<double> Seconds) {
  std::sort(Seconds.begin(), Seconds.end());
  const double mb = double(Megabytes) * kChunk / 1e6;
  std::printf("%-16s %8.1f MB/s (%.1f..%.1f)\n", What, mb / Seconds[Seconds.size() / 2], mb / Seconds.back(),
              mb / Seconds.front());
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 2 ? std::atol(argv[2]) : 20;
  if (argc < 2 || megabytes <= 0) {
    std::fprintf(stderr, "usage: disc_file_bench FOLDER [MEGABYTES]\n");
    return 2;
  }
  const std::string folder = argv[1];
  CreateDirectoryA(folder.c_str(), nullptr);
  std::vector<char> chunk(kChunk);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 7 + 1);
  std::vector<double> writes, flushed, reads;
  for (int run = 0; run < kRuns; ++run) {
    Run r;
    const std::string name = folder + "\\data" + std::to_string(run) + ".bin";
    if (!OneRun(name, megabytes, chunk, &r)) {
      std::fprintf(stderr, "run %d on %s failed (error %lu)\n", run, name.c_str(),
                   static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    writes.push_back(r.Write);
    flushed.push_back(r.Flush);
    reads.push_back(r.Read);
  }
  std::printf("%ld MB in 1 MB calls on %s, median of %d (slowest..fastest)\n", megabytes, folder.c_str(), kRuns);
  Print("write", megabytes, writes);
  Print("write + flush", megabytes, flushed);
  Print("read", megabytes, reads);
  return 0;
}
