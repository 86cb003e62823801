// A program's file calls on the machine's drives against the same done directly on a Linux
// file: sequential write and read in megabytes a second and file creates a second, on C: (the
// machine folder, through the host) and on the RAM-disk volume R: (requests to its file
// system, through the host), each beside the Linux figure and as a share of it. The round trip
// to the host is what the share shows. Runs on a machine of its own, made and removed here.
//   file_calls_bench [MEGABYTES [FILES]]
#include <fcntl.h>
#include <host_shutdown.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ram_fs/ram_fs_install.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 1 << 20;  // bytes a write or read call moves
constexpr int kHostStopSeconds = 30;

struct Figures {
  double WriteMBs = 0, ReadMBs = 0, CreatesPerSecond = 0;
};

double Seconds(Clock::time_point Since) { return std::chrono::duration<double>(Clock::now() - Since).count(); }

// The calls a program makes, on a folder of a drive.
bool ProgramFigures(const std::string& Folder, long Megabytes, long Files, Figures* Out) {
  if (!CreateDirectoryA(Folder.c_str(), nullptr)) return false;
  std::vector<char> chunk(kChunk, 'z');
  const std::string data = Folder + "\\data.bin";
  HANDLE h = CreateFileA(data.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done;
  auto start = Clock::now();
  for (long i = 0; i < Megabytes; ++i)
    if (!WriteFile(h, chunk.data(), kChunk, &done, nullptr)) return false;
  Out->WriteMBs = Megabytes / Seconds(start);
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  start = Clock::now();
  for (long i = 0; i < Megabytes; ++i)
    if (!ReadFile(h, chunk.data(), kChunk, &done, nullptr) || done != kChunk) return false;
  Out->ReadMBs = Megabytes / Seconds(start);
  CloseHandle(h);
  start = Clock::now();
  for (long i = 0; i < Files; ++i) {
    const std::string name = Folder + "\\f" + std::to_string(i);
    HANDLE f = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
  }
  Out->CreatesPerSecond = Files / Seconds(start);
  return true;
}

// The same directly on Linux files.
bool LinuxFigures(const std::string& Folder, long Megabytes, long Files, Figures* Out) {
  std::filesystem::create_directories(Folder);
  std::vector<char> chunk(kChunk, 'z');
  int fd = open((Folder + "/data.bin").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  auto start = Clock::now();
  for (long i = 0; i < Megabytes; ++i)
    if (write(fd, chunk.data(), kChunk) != ssize_t(kChunk)) return false;
  Out->WriteMBs = Megabytes / Seconds(start);
  lseek(fd, 0, SEEK_SET);
  start = Clock::now();
  for (long i = 0; i < Megabytes; ++i)
    if (read(fd, chunk.data(), kChunk) != ssize_t(kChunk)) return false;
  Out->ReadMBs = Megabytes / Seconds(start);
  close(fd);
  start = Clock::now();
  for (long i = 0; i < Files; ++i) {
    int f = open((Folder + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (f < 0) return false;
    close(f);
  }
  Out->CreatesPerSecond = Files / Seconds(start);
  return true;
}

void Print(const char* Where, const Figures& F, const Figures& Linux) {
  std::printf("%-6s write %9.1f MB/s (%5.3f)  read %9.1f MB/s (%5.3f)  creates %9.0f /s (%5.3f)\n", Where, F.WriteMBs,
              F.WriteMBs / Linux.WriteMBs, F.ReadMBs, F.ReadMBs / Linux.ReadMBs, F.CreatesPerSecond,
              F.CreatesPerSecond / Linux.CreatesPerSecond);
}

// Asks the host to stop and waits, bounded, until it lets the machine go.
void StopHost(const std::string& Machine) {
  testtools::AskHostToStop(Machine);
  for (int i = 0; i < kHostStopSeconds * 10; ++i) {
    if (testtools::NoHostHolds(Machine)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "the host did not stop; %s is left as it is\n", Machine.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 64;
  const long files = argc > 2 ? std::atol(argv[2]) : 1000;
  if (megabytes <= 0 || files <= 0) {
    std::fprintf(stderr, "usage: file_calls_bench [MEGABYTES [FILES]]\n");
    return 2;
  }
  char pattern[] = "/tmp/file_calls_bench_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string work = pattern, machine = work + "/machine";
  setenv("ZEV_MACHINE", machine.c_str(), 1);
  if (!ramfs::InstallInMachine(machine, RAM_FS_DRIVER_PATH)) {
    std::fprintf(stderr, "cannot install the RAM-disk file system into %s\n", machine.c_str());
    return 1;
  }
  Figures linux, c, r;
  int failed = 0;
  if (!LinuxFigures(work + "/linux", megabytes, files, &linux)) {
    std::fprintf(stderr, "the Linux run failed\n");
    failed = 1;
  } else {
    std::printf("%ld MB in 1 MB calls, %ld creates; in brackets: the share of the Linux figure\n", megabytes, files);
    Print("Linux", linux, linux);
    if (ProgramFigures("C:\\bench", megabytes, files, &c))
      Print("C:", c, linux);
    else
      std::fprintf(stderr, "C: run failed (error %lu)\n", static_cast<unsigned long>(GetLastError())), failed = 1;
    if (ProgramFigures("R:\\bench", megabytes, files, &r))
      Print("R:", r, linux);
    else
      std::fprintf(stderr, "R: run failed (error %lu)\n", static_cast<unsigned long>(GetLastError())), failed = 1;
  }
  StopHost(machine);
  std::filesystem::remove_all(work);
  return failed;
}
