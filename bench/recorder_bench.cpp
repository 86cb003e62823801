// The emulated recorder's own data rate through SRBs on the emulated port: sequential and random
// writes and reads of 64 KB on a DVD+RW, and what the recorder counted. Device time is the
// time a real drive at the medium's speed would have taken. Each pattern goes over a region of
// MB megabytes (128 by default), again from its start, until a second has passed.
//   recorder_bench [MB]
#include <nt/loader.h>
#include <nt/scsi.h>
#include <ntddk.h>
#include <storage/medium.h>
#include <storage/port.h>
#include <storage/recorder.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_srb.h"

using namespace storage;
using Clock = std::chrono::steady_clock;

namespace {

constexpr ULONG kBlock = 2048;
constexpr ULONG kChunk = 32;  // blocks per command: 64 KB

bool Transfer(PDEVICE_OBJECT Device, bool Write, ULONG Lba, std::vector<UCHAR>& Buffer) {
  UCHAR op = Write ? 0x2A : 0x28;
  return Execute(Device,
                 {op, 0, UCHAR(Lba >> 24), UCHAR(Lba >> 16), UCHAR(Lba >> 8), UCHAR(Lba), 0, 0,
                  UCHAR(kChunk), 0},
                 Buffer.data(), kChunk * kBlock, !Write);
}

double Run(const char* What, PDEVICE_OBJECT Device, bool Write, const std::vector<ULONG>& Lbas) {
  constexpr double kLeastSeconds = 1.0;
  std::vector<UCHAR> buffer(kChunk * kBlock, 0x5A);
  auto start = Clock::now();
  double seconds = 0, transfers = 0;
  do {
    for (ULONG lba : Lbas) {
      if (!Transfer(Device, Write, lba, buffer)) {
        std::fprintf(stderr, "%s at %u failed\n", What, lba);
        std::exit(1);
      }
    }
    transfers += double(Lbas.size());
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < kLeastSeconds);
  double mb = transfers * kChunk * kBlock / 1e6;
  std::printf("%-18s %8.1f MB/s  (%.0f MB in %.2f s)\n", What, mb / seconds, mb, seconds);
  return mb / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  ULONG megabytes = argc > 1 ? std::atoi(argv[1]) : 128;
  char dir[] = "/tmp/recorder_bench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string error;
  auto disc = Medium::CreateBlank(std::string(dir) + "/disc", kProfileDvdPlusRw, 0, &error);
  if (!disc) {
    std::fprintf(stderr, "medium: %s\n", error.c_str());
    return 1;
  }
  DeviceIdentity identity{5, true, "ZEV", "BENCH RECORDER", "1.00"};
  auto recorder = std::make_unique<Recorder>(RecorderModel::DvdRecorder(identity));
  Recorder* rec = recorder.get();
  rec->InsertMedium(std::move(disc));
  PortConfig config;
  config.PortNumber = 7;
  std::unique_ptr<ScsiPort> port;
  PDEVICE_OBJECT target = nullptr;
  if (!NT_SUCCESS(ScsiPort::Create(config, &port)) ||
      !NT_SUCCESS(port->AddTarget(0, 1, 0, std::move(recorder), &target))) {
    std::fprintf(stderr, "cannot set up the port\n");
    return 1;
  }
  // Past the unit attentions and the becoming-ready time (the real clock runs here).
  for (int i = 0; i < 3000 && !Execute(target, {0, 0, 0, 0, 0, 0}, nullptr, 0, false); ++i) usleep(10000);
  // DVD+RW background format: the disc takes writes anywhere at once.
  UCHAR list[12] = {0x00, 0x82, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x26 << 2, 0, 0, 0};
  if (!Execute(target, {0x04, 0x11, 0, 0, 0, 0}, list, sizeof(list), false)) {
    std::fprintf(stderr, "format refused\n");
    return 1;
  }
  ULONG chunks = megabytes * 1000000 / (kChunk * kBlock);
  std::vector<ULONG> sequential, random;
  std::mt19937 rng(1);
  for (ULONG i = 0; i < chunks; ++i) {
    sequential.push_back(i * kChunk);
    random.push_back((rng() % chunks) * kChunk);
  }
  rec->ResetCounters();
  Run("sequential write", target, true, sequential);
  Run("sequential read", target, false, sequential);
  Run("random write", target, true, random);
  Run("random read", target, false, random);
  RecorderCounters c = rec->Counters();
  std::printf("recorder counted: %llu commands, %llu blocks read, %llu written, %llu seeks, "
              "%.1f s at the medium's speed\n",
              (unsigned long long)c.Commands, (unsigned long long)c.BlocksRead,
              (unsigned long long)c.BlocksWritten, (unsigned long long)c.Seeks, c.DeviceTimeUs / 1e6);
  port.reset();
  std::string cleanup = std::string("rm -rf ") + dir;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
