// The engine's own cost: sequential 64 KB writes and reads sent as QWRITE and QREAD through the
// engine's queue (control device, worker, class driver, filter) to an emulated recorder, beside
// the same transfers sent as raw SRBs to a second recorder of the same kind. Prints MB/s of
// each and the ratio. Blank BD-R discs: a BD recorder is never paced, so the figures measure
// the path, not the pacing waits of a recorder's buffer. Each run lasts about SECONDS (1 by
// default), writes at most 1.5 GB; reads go over what the writes put down, again from its start
// while time is left.
//   engine_transfer_bench [SECONDS]
#include <nt/loader.h>
#include <ntddk.h>
#include <storage/class_driver.h>
#include <storage/medium.h>
#include <storage/port.h>
#include <storage/recorder.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cdbport/driver_entry.h>
#include <cdbport/wire/control.h>
#include <cdbport/media_info.h>

#include "bench_srb.h"

using namespace storage;
using Clock = std::chrono::steady_clock;

namespace {

constexpr ULONG kBlock = 2048;
constexpr USHORT kChunk = 32;  // blocks per request: 64 KB
// Requests a client keeps with the engine: one, as the raw path has (the emulated port
// completes each SRB before its call returns), so both paths wait for the same thing.
constexpr int kQueueDepth = 1;
constexpr int kReadyTries = 300;

// A client of the engine through its control device's Ex requests.
class EngineClient {
 public:
  explicit EngineClient(const DRIVER_CONFIG& Config) {
    if (!NT_SUCCESS(NtOpenDevice(CDB_CONTROL_DEVICE_NAME, &File_))) return;
    Block_.Config = Config;
    Block_.Context = (PVOID)Call(IOCTL_CDB_ALLOCSESSION, sizeof(ULONG_PTR));
    Installed_ = Block_.Context && (QRESULT)Call(IOCTL_CDB_INSTALLEX, 2) == Q_SUCCESS;
  }
  ~EngineClient() {
    if (Block_.Context) Call(IOCTL_CDB_UNINSTALLEX, 0);
    if (File_) NtCloseFile(File_);
  }
  bool Installed() const { return Installed_; }
  bool Queue(IOREQ* Req) {
    Block_.Ioreq = Req;
    return Call(IOCTL_CDB_REQIOEX, 0) == 0;
  }
  IOREQ* Dequeue() {
    Block_.DequeueFlag = DEQ_WAIT;
    return (IOREQ*)Call(IOCTL_CDB_DEQUEUEIOEX, sizeof(ULONG_PTR));
  }
  QRESULT Run(IOREQ* Req) {
    if (!Queue(Req) || Dequeue() != Req) return Q_DRIVE_ERROR;
    return QResult(Req->Status, Req->ClassByte & 3, Req->Detail);
  }

 private:
  ULONG_PTR Call(ULONG Code, ULONG Out) {
    std::vector<UCHAR> b(sizeof(CLIENT_BLOCK));
    std::memcpy(b.data(), &Block_, sizeof(Block_));
    ULONG got = 0;
    NtDeviceIoControl(File_, Code, b.data(), sizeof(CLIENT_BLOCK), b.data(), Out, &got);
    ULONG_PTR v = 0;
    std::memcpy(&v, b.data(), Out < sizeof(v) ? Out : sizeof(v));
    return v;
  }
  PFILE_OBJECT File_ = nullptr;
  CLIENT_BLOCK Block_{};
  bool Installed_ = false;
};

IOREQ Request(UCHAR Command, PVOID Data = nullptr, ULONG Block = 0, USHORT Count = 0) {
  IOREQ r{};
  r.Command = Command;
  r.Data = Data;
  r.Block = Block;
  r.Count = Count;
  return r;
}

double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

double Report(const char* What, ULONG Chunks, double Elapsed) {
  const double mb = double(Chunks) * kChunk * kBlock / 1e6;
  std::printf("%-24s %8.1f MB/s  (%.0f MB in %.2f s)\n", What, mb / Elapsed, mb, Elapsed);
  return mb / Elapsed;
}

// The address of the Index-th transfer of a run: sequential, from the start again past Span
// chunks (the reads cover what the writes put down).
ULONG ChunkLba(ULONG Index, ULONG Span) { return (Span ? Index % Span : Index) * kChunk; }

// Sequential transfers through the engine, kQueueDepth requests in flight, for Limit seconds or
// until Span chunks are written (0: no span); the chunks done in *Chunks.
double EngineRun(EngineClient& C, UCHAR Command, double Limit, ULONG Span, ULONG* Chunks) {
  std::vector<std::vector<UCHAR>> buffers(kQueueDepth, std::vector<UCHAR>(kChunk * kBlock, 0x5A));
  std::vector<IOREQ> reqs(kQueueDepth);
  const auto start = Clock::now();
  ULONG queued = 0, done = 0;
  auto queueNext = [&] {
    if (Seconds(start) >= Limit || (Command == QWRITE && Span && queued >= Span)) return;
    IOREQ& r = reqs[queued % kQueueDepth];
    r = Request(Command, buffers[queued % kQueueDepth].data(), ChunkLba(queued, Command == QWRITE ? 0 : Span), kChunk);
    if (!C.Queue(&r)) std::exit(1);
    ++queued;
  };
  for (int i = 0; i < kQueueDepth; ++i) queueNext();
  while (done < queued) {
    IOREQ& r = reqs[done % kQueueDepth];
    if (C.Dequeue() != &r || r.Status != Q_SUCCESS) {
      std::fprintf(stderr, "engine transfer %u ended with 0x%02X\n", done, r.Status);
      std::exit(1);
    }
    ++done;
    queueNext();
  }
  *Chunks = done;
  return Report(Command == QWRITE ? "engine sequential write" : "engine sequential read", done, Seconds(start));
}

double RawRun(PDEVICE_OBJECT Device, bool Write, double Limit, ULONG Span, ULONG* Chunks) {
  std::vector<UCHAR> buffer(kChunk * kBlock, 0x5A);
  const auto start = Clock::now();
  ULONG i = 0;
  for (; Seconds(start) < Limit && (!Write || !Span || i < Span); ++i) {
    const ULONG lba = ChunkLba(i, Write ? 0 : Span);
    const UCHAR op = Write ? 0x2A : 0x28;
    if (!Execute(Device, {op, 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8), UCHAR(lba), 0, 0, UCHAR(kChunk), 0},
                 buffer.data(), kChunk * kBlock, !Write)) {
      std::fprintf(stderr, "raw transfer at %u failed\n", lba);
      std::exit(1);
    }
  }
  *Chunks = i;
  const double rate = Report(Write ? "raw SRB sequential write" : "raw SRB sequential read", i, Seconds(start));
  // The flush that ends the run is the drive's time, not the path's: outside the timing.
  if (Write) Execute(Device, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, 0, false);
  return rate;
}

std::unique_ptr<Recorder> BdRecorder(const std::string& Image, const char* Product) {
  std::string error;
  auto disc = Medium::CreateBlank(Image, kProfileBdRSrm, 0, &error);
  if (!disc) {
    std::fprintf(stderr, "medium: %s\n", error.c_str());
    std::exit(1);
  }
  auto model = RecorderModel::BdRecorder({5, true, "ZEV", Product, "1.00"});
  model.BecomingReadyMs = 10;
  auto recorder = std::make_unique<Recorder>(std::move(model));
  recorder->InsertMedium(std::move(disc));
  return recorder;
}

// The drive the engine lists first, opened with its medium.
bool OpenEngineDrive(std::unique_ptr<EngineClient>* Out) {
  DRIVER_CONFIG cfg{};
  cfg.ApiVersion = 16;
  cfg.OldestApiVersion = 2;
  cfg.MaxBuf = 0x8000;
  cfg.InterfaceKind = 11;
  cfg.DeviceClass = DEVCLASS_WORM;
  {
    EngineClient lister(cfg);
    std::vector<UCHAR> record(sizeof(DRIVER_CONFIG));
    IOREQ first = Request(QCONFIGFIRST, record.data());
    if (!lister.Installed() || lister.Run(&first) != Q_SUCCESS) return false;
    std::memcpy(&cfg, record.data(), sizeof(cfg));
  }
  cfg.ApiVersion = 16;
  auto c = std::make_unique<EngineClient>(cfg);
  std::vector<UCHAR> scratch(64);
  IOREQ open = Request(QOPENDRIVE, scratch.data());
  if (!c->Installed() || c->Run(&open) != Q_SUCCESS) return false;
  std::vector<UCHAR> info(sizeof(MEDIA_INFO));
  for (int i = 0; i < kReadyTries; ++i) {
    IOREQ media = Request(QOPENMEDIA, info.data());
    if (c->Run(&media) == Q_SUCCESS) {
      *Out = std::move(c);
      return true;
    }
    usleep(10000);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: engine_transfer_bench [SECONDS]\n");
    return 2;
  }
  // The discs' images live in memory where the system has a memory file system: a second of
  // writes makes gigabytes, and the host system's write-back of them would time the disk
  // rather than the path. A write run also ends at this many bytes.
  constexpr ULONG kMostChunks = 1500000000ull / (kChunk * kBlock);
  char shm[] = "/dev/shm/engine_bench.XXXXXX", tmp[] = "/tmp/engine_bench.XXXXXX";
  const char* dir = mkdtemp(shm);
  if (!dir) dir = mkdtemp(tmp);
  if (!dir) return 1;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Driver\\cdbport");
  if (!NT_SUCCESS(IoCreateDriver(&name, CdbDriverEntry))) return 1;
  PDRIVER_OBJECT engine = NtFindDriver(u"cdbport");

  PortConfig config;
  config.PortNumber = 7;
  std::unique_ptr<ScsiPort> port;
  PDEVICE_OBJECT viaEngine = nullptr, raw = nullptr, classDevice = nullptr;
  CdRomOptions options;
  options.DriveLetter = u'E';
  options.PollIntervalMs = 0;
  if (!NT_SUCCESS(ScsiPort::Create(config, &port)) ||
      !NT_SUCCESS(port->AddTarget(0, 1, 0, BdRecorder(std::string(dir) + "/engine", "ENGINE BD"), &viaEngine)) ||
      !NT_SUCCESS(port->AddTarget(0, 2, 0, BdRecorder(std::string(dir) + "/raw", "RAW BD"), &raw)) ||
      !NT_SUCCESS(CdRomAddDrive(viaEngine, {engine}, options, &classDevice))) {
    std::fprintf(stderr, "cannot set up the drives\n");
    return 1;
  }
  // Past the raw drive's unit attentions and becoming-ready time (the real clock runs here).
  for (int i = 0; i < kReadyTries && !Execute(raw, {0, 0, 0, 0, 0, 0}, nullptr, 0, false); ++i) usleep(10000);
  std::unique_ptr<EngineClient> client;
  if (!OpenEngineDrive(&client)) {
    std::fprintf(stderr, "the engine did not open the drive's medium\n");
    return 1;
  }

  ULONG engineWritten = 0, rawWritten = 0, read = 0;
  const double engineWrite = EngineRun(*client, QWRITE, seconds, kMostChunks, &engineWritten);
  // Any request after the writes ends the run with its flush: outside the timing, as for the
  // raw run.
  IOREQ check = Request(QCHECKMEDIA);
  client->Run(&check);
  const double engineRead = EngineRun(*client, QREAD, seconds, engineWritten, &read);
  const double rawWrite = RawRun(raw, true, seconds, kMostChunks, &rawWritten);
  const double rawRead = RawRun(raw, false, seconds, rawWritten, &read);
  std::printf("engine / raw: write %.2f, read %.2f\n", engineWrite / rawWrite, engineRead / rawRead);

  client.reset();
  CdRomRemoveDrive(classDevice);
  port.reset();
  NtUnloadDriverImage(u"cdbport");
  std::string cleanup = std::string("rm -rf ") + dir;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
