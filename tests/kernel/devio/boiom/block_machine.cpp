#include "block_machine.h"

#include <nt/loader.h>

#include <fstream>
#include <iterator>

#include "boiom_data.h"
#include "pool_internal.h"

namespace {
const WCHAR kPoolService[] = u"ZEVPoolM";
}  // namespace

std::mutex BlockMachine::Lock;
std::vector<SentWrite> BlockMachine::SentLog;
std::vector<SentWrite> BlockMachine::ReadLog;
std::vector<WriteResult> BlockMachine::ResultLog;
OPTICAL_TRANSFER BlockMachine::RealWrite = nullptr;
OPTICAL_TRANSFER BlockMachine::RealRead = nullptr;
BOOLEAN (*BlockMachine::RealFiller)(OpioDrive*, ULONG, ULONG) = nullptr;

void BlockMachine::SetUp() {
  OpticalMachine::SetUp();
  {
    std::lock_guard<std::mutex> l(Lock);
    SentLog.clear();
    ReadLog.clear();
    ResultLog.clear();
  }
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Driver\\ZEVPoolM");
  ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, PoolDriverEntry));
}

void BlockMachine::TearDown() {
  BoioShutdown();
  OpticalMachine::TearDown();
  if (NtFindDriver(kPoolService)) {
    EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(kPoolService));
  }
}

void BlockMachine::Mount(const char* NewMedium) {
  Boot(NewMedium);
  ASSERT_EQ(STATUS_SUCCESS, BoioDriverEntry(nullptr, nullptr));
  DRIVE d = Drive();
  InCore([&] {
    // The drives were configured before the layer registered: a rescan configures them again.
    ConfigDrive(d);
    ASSERT_NE(nullptr, BoioFromDrive(d));
    if (!GetBlockHandle(d)) {
      ASSERT_EQ(FORMATTER_ATTACHED, g_BoioFormatter.Mount(d, nullptr, nullptr, nullptr, 0, nullptr));
    }
    OpioDrive* o = Layer();
    RealWrite = o->Table.Write;
    RealFiller = o->Table.WriteFiller;
    RealRead = o->Table.Read;
    o->Table.Read = WatchRead;
    o->Table.Write = WatchWrite;
    o->Table.WriteFiller = WatchFiller;
    ASSERT_EQ(Cache(), Table()->Open(d));
  });
}

void BlockMachine::MountFormatted(const char* NewMedium) {
  Mount(NewMedium);
  ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), INIT_MEDIA_FORMAT); }));
}

void BlockMachine::MountAppendable(const char* NewMedium) {
  Mount(NewMedium);
  QueueWrites({{0, 0, 1, 1}});
  ASSERT_TRUE(WaitForResults(1));
  InCore([&] {
    OpioCloseMedia(Layer(), 0);
    Layer()->MediaCheckRequested = 1;
    ASSERT_TRUE(OpioOpenMedia(Layer()));
    DRIVE d = Drive();
    ULONG out = 0;
    d->GetDriveStatus(d, &out);
  });
  ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), 0x1); }));
}

BoioCache* BlockMachine::Cache() { return InCore([&] { return BoioFromDrive(Drive()); }); }

VOID BlockMachine::WatchWrite(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* R,
                              OPTICAL_COMPLETION Done, PVOID Context) {
  {
    std::lock_guard<std::mutex> l(Lock);
    SentLog.push_back({Address, Count, false});
  }
  RealWrite(O, Address, Count, Data, R, Done, Context);
}

VOID BlockMachine::WatchRead(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* R,
                             OPTICAL_COMPLETION Done, PVOID Context) {
  {
    std::lock_guard<std::mutex> l(Lock);
    ReadLog.push_back({Address, Count, false});
  }
  RealRead(O, Address, Count, Data, R, Done, Context);
}

BOOLEAN BlockMachine::WatchFiller(OpioDrive* O, ULONG Address, ULONG Count) {
  {
    std::lock_guard<std::mutex> l(Lock);
    SentLog.push_back({Address, Count, true});
  }
  return RealFiller(O, Address, Count);
}

VOID BlockMachine::NoteResult(PVOID, BlockBufferRecord* R, ULONG, ULONG, ULONG Address, ULONG Blocks, ULONG Done,
                              ULONG Aborted, ULONG, ULONG Failed) {
  {
    std::lock_guard<std::mutex> l(Lock);
    ResultLog.push_back({Address, Blocks, Done, Aborted, Failed});
  }
  R->Cache->Table.ReleaseWriteBuffer(R->Cache, R);
}

std::vector<UCHAR> BlockMachine::Pattern(ULONG Blocks, UCHAR Seed) {
  std::vector<UCHAR> v(size_t{Blocks} * kBlockSize);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<UCHAR>(Seed + i / kBlockSize + i % 251);
  return v;
}

void BlockMachine::QueueWrites(const std::vector<Buffer>& Buffers) {
  InCore([&] {
    BoioCache* c = Cache();
    for (const Buffer& b : Buffers) {
      PVOID data = nullptr;
      ULONG blocks = 0;
      const ULONG frames = b.BufferFrames > b.Frames ? b.BufferFrames : b.Frames;
      BlockBufferRecord* r = c->Table.GetWriteBuffer(c, b.SortKey, 0, b.Address, frames, &data, &blocks);
      ASSERT_NE(nullptr, r);
      ASSERT_EQ(frames * c->FrameBlocks, blocks);
      std::vector<UCHAR> p = Pattern(blocks, b.Seed);
      RtlCopyMemory(data, p.data(), p.size());
      c->Table.Write(c, r, b.Frames, NoteResult, nullptr);
    }
  });
}

storage::Recorder* BlockMachine::Recorder() { return dynamic_cast<storage::Recorder*>(Hardware->Device('E')); }

::testing::AssertionResult BlockMachine::WaitForResults(size_t Count) {
  return InCore([&] {
    BoioCache* c = Cache();
    c->Table.Flush(c);
    return WaitUntil([&] {
      std::lock_guard<std::mutex> l(Lock);
      return ResultLog.size() >= Count;
    }, "the writes' completions", [] { ThreadSleep(10); });
  });
}

std::vector<SentWrite> BlockMachine::Sent() {
  std::lock_guard<std::mutex> l(Lock);
  return SentLog;
}

std::vector<SentWrite> BlockMachine::SentReads() {
  std::lock_guard<std::mutex> l(Lock);
  return ReadLog;
}

std::vector<WriteResult> BlockMachine::Results() {
  std::lock_guard<std::mutex> l(Lock);
  return ResultLog;
}

std::vector<UCHAR> BlockMachine::ReadFrames(ULONG Address, ULONG Frames, ULONG FrameBlocks) {
  return InCore([&] {
    BoioCache* c = Cache();
    PVOID data = nullptr;
    ULONG count = 0;
    PoolBufferRef* b = c->Table.Read(c, 0, Address, Frames, &data, &count);
    std::vector<UCHAR> v;
    if (!b) return v;
    EXPECT_GE(count, Frames * FrameBlocks);
    v.assign(static_cast<UCHAR*>(data), static_cast<UCHAR*>(data) + Frames * FrameBlocks * kBlockSize);
    c->Table.ReleaseReadBuffer(c, b);
    return v;
  });
}

std::vector<UCHAR> BlockMachine::ImageBlocks(ULONG Address, ULONG Blocks) {
  std::ifstream image(ImagePath(), std::ios::binary);
  std::vector<UCHAR> v(size_t{Blocks} * kBlockSize);
  image.seekg(std::streamoff{Address} * kBlockSize);
  image.read(reinterpret_cast<char*>(v.data()), v.size());
  v.resize(image.gcount());
  return v;
}
