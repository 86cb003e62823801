// The cache manager over a small file system that keeps one file in memory: copy reads and
// writes that refuse to wait, paging I/O, the lazy writer's timing on the virtual clock, flush,
// purge, MDL transfers, the end of a stream's cache, and the fast-I/O copy routines.
#include <gtest/gtest.h>
#include <nt/cc.h>
#include <nt/clock.h>
#include <nt/fsrtl.h>
#include <nt/loader.h>
#include <nt/rtl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cc/cc_internal.h"
#include "test_irps.h"
#include "wait_until.h"

namespace {

struct PagingIo {
  UCHAR Major;
  ULONGLONG Offset;
  ULONG Length;
  ULONGLONG AtMs;
  PIRP TopLevel;
  bool HeldShared;
  bool operator==(const PagingIo& O) const {
    return Major == O.Major && Offset == O.Offset && Length == O.Length && AtMs == O.AtMs;
  }
};

// The one file of the test file system.
struct MemoryFile {
  FSRTL_COMMON_FCB_HEADER Header{};
  ERESOURCE Resource;
  SECTION_OBJECT_POINTERS Section{};
  std::vector<UCHAR> Disk;
  std::mutex LogLock;  // the read-ahead thread logs beside the test's own paging I/O
  std::vector<PagingIo> Log;
  std::vector<std::string> Calls;  // callbacks and closes
  NTSTATUS FailWrites = STATUS_SUCCESS;
  NTSTATUS FailReads = STATUS_SUCCESS;
  int CachedIrps = 0;  // reads and writes that came as IRPs
  // Holds paging writes in flight while set, for as long as a test keeps it closed.
  PKEVENT WriteGate = nullptr;
  PKEVENT ReadGate = nullptr;  // the same for paging reads under the cache's callbacks
  std::atomic<int> ReadsArrived{0};
  std::atomic<int> WritesArrived{0};
  std::atomic<int> FailingWrites{0};  // the next writes that fail with STATUS_DATA_ERROR
  std::atomic<std::thread::id> CloseThread{};
};
MemoryFile* theFile = nullptr;

using nttest::CompleteIrp;

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  MemoryFile& f = *theFile;
  switch (sp->MajorFunction) {
    case IRP_MJ_CREATE:
      sp->FileObject->FsContext = &f.Header;
      sp->FileObject->SectionObjectPointer = &f.Section;
      return CompleteIrp(Irp, STATUS_SUCCESS);
    case IRP_MJ_CLOSE:
      f.CloseThread = std::this_thread::get_id();
      f.Calls.push_back("close");
      return CompleteIrp(Irp, STATUS_SUCCESS);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE: {
      if (!(Irp->Flags & IRP_PAGING_IO)) {
        // The file system's cached path, as a real one would take it.
        f.CachedIrps++;
        IO_STATUS_BLOCK iosb = {};
        if (sp->MajorFunction == IRP_MJ_READ)
          CcCopyRead(sp->FileObject, &sp->Parameters.Read.ByteOffset, sp->Parameters.Read.Length, TRUE,
                     Irp->UserBuffer, &iosb);
        else
          CcCopyWrite(sp->FileObject, &sp->Parameters.Write.ByteOffset, sp->Parameters.Write.Length, TRUE,
                      Irp->UserBuffer);
        return CompleteIrp(Irp, STATUS_SUCCESS, sp->Parameters.Read.Length);
      }
      ULONGLONG offset = static_cast<ULONGLONG>(sp->Parameters.Read.ByteOffset.QuadPart);
      ULONG length = sp->Parameters.Read.Length;
      {
        std::lock_guard<std::mutex> g(f.LogLock);
        f.Log.push_back({sp->MajorFunction, offset, length, NtClockNowMs(), IoGetTopLevelIrp(),
                         ExIsResourceAcquiredSharedLite(&f.Resource) != 0});
      }
      if (sp->MajorFunction == IRP_MJ_READ) {
        f.ReadsArrived++;
        if (f.ReadGate && IoGetTopLevelIrp() == FSRTL_CACHE_TOP_LEVEL_IRP) {
          LARGE_INTEGER limit;
          limit.QuadPart = -std::chrono::duration_cast<std::chrono::microseconds>(kWaitLimit).count() * 10;
          KeWaitForSingleObject(f.ReadGate, Executive, KernelMode, FALSE, &limit);
        }
      }
      auto* data = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority));
      if (sp->MajorFunction == IRP_MJ_WRITE) {
        f.WritesArrived++;
        if (f.WriteGate) {
          LARGE_INTEGER limit;
          limit.QuadPart = -std::chrono::duration_cast<std::chrono::microseconds>(kWaitLimit).count() * 10;
          KeWaitForSingleObject(f.WriteGate, Executive, KernelMode, FALSE, &limit);
        }
        if (f.FailingWrites > 0) {
          f.FailingWrites--;
          return CompleteIrp(Irp, STATUS_DATA_ERROR);
        }
      }
      if (sp->MajorFunction == IRP_MJ_WRITE && f.FailWrites) return CompleteIrp(Irp, f.FailWrites);
      if (sp->MajorFunction == IRP_MJ_READ && f.FailReads) return CompleteIrp(Irp, f.FailReads);
      if (offset + length > f.Disk.size()) return CompleteIrp(Irp, STATUS_END_OF_FILE);
      if (sp->MajorFunction == IRP_MJ_READ)
        memcpy(data, f.Disk.data() + offset, length);
      else
        memcpy(f.Disk.data() + offset, data, length);
      return CompleteIrp(Irp, STATUS_SUCCESS, length);
    }
    default:
      return CompleteIrp(Irp, STATUS_SUCCESS);
  }
}

BOOLEAN AcquireForLazyWrite(PVOID Context, BOOLEAN Wait) {
  auto* f = static_cast<MemoryFile*>(Context);
  if (!ExAcquireResourceSharedLite(&f->Resource, Wait)) return FALSE;
  IoSetTopLevelIrp(FSRTL_CACHE_TOP_LEVEL_IRP);
  f->Calls.push_back("acquire");
  return TRUE;
}
VOID ReleaseFromLazyWrite(PVOID Context) {
  auto* f = static_cast<MemoryFile*>(Context);
  IoSetTopLevelIrp(nullptr);
  f->Calls.push_back("release");
  ExReleaseResourceLite(&f->Resource);
}
CACHE_MANAGER_CALLBACKS callbacks = {AcquireForLazyWrite, ReleaseFromLazyWrite, AcquireForLazyWrite,
                                     ReleaseFromLazyWrite};

PDEVICE_OBJECT volume = nullptr;
FAST_IO_DISPATCH MakeFastIo() {
  FAST_IO_DISPATCH f{};
  f.SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
  f.FastIoRead = FsRtlCopyRead;
  f.FastIoWrite = FsRtlCopyWrite;
  return f;
}
FAST_IO_DISPATCH fastIo = MakeFastIo();
NTSTATUS InitDriver(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& m : Driver->MajorFunction) m = Dispatch;
  Driver->FastIoDispatch = &fastIo;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(u"\\Device\\TestMemoryFs"));
  NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &volume);
  if (NT_SUCCESS(s)) volume->Flags &= ~DO_DEVICE_INITIALIZING;
  return s;
}

constexpr ULONG kFileSize = 3 * CC_VIEW_SIZE / 2;  // crosses a view boundary

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NtClockUseVirtual(FALSE);
    theFile = &File;
    ExInitializeResourceLite(&File.Resource);
    File.Header.Resource = &File.Resource;
    File.Disk.resize(kFileSize);
    for (size_t i = 0; i < File.Disk.size(); ++i) File.Disk[i] = static_cast<UCHAR>(i * 7);
    SetSizes(kFileSize, kFileSize);
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, reinterpret_cast<PCWSTR>(u"\\Driver\\TestMemoryFs"));
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, InitDriver));
    ASSERT_EQ(STATUS_SUCCESS, NtCreateFileObject(reinterpret_cast<PCWSTR>(u"\\Device\\TestMemoryFs"),
                                                 FILE_GENERIC_READ | FILE_GENERIC_WRITE, 0, FILE_OPEN, 0, &Handle,
                                                 nullptr));
    CC_FILE_SIZES sizes = Sizes();
    CcInitializeCacheMap(Handle, &sizes, FALSE, &callbacks, &File);
  }
  void TearDown() override {
    if (Handle) {
      CcPurgeCacheSection(&File.Section, nullptr, 0, FALSE);
      CcUninitializeCacheMap(Handle, nullptr, nullptr);
      NtCloseFile(Handle);
    }
    EXPECT_EQ(nullptr, File.Section.SharedCacheMap);
    IoDeleteDriver(volume->DriverObject);
    ExDeleteResourceLite(&File.Resource);
    theFile = nullptr;
  }
  void SetSizes(LONGLONG Size, LONGLONG Valid) {
    File.Header.AllocationSize.QuadPart = (Size + 4095) / 4096 * 4096;
    File.Header.FileSize.QuadPart = Size;
    File.Header.ValidDataLength.QuadPart = Valid;
  }
  CC_FILE_SIZES Sizes() { return {File.Header.AllocationSize, File.Header.FileSize, File.Header.ValidDataLength}; }
  static LARGE_INTEGER At(LONGLONG Offset) {
    LARGE_INTEGER l;
    l.QuadPart = Offset;
    return l;
  }

  MemoryFile File;
  PFILE_OBJECT Handle = nullptr;
};

TEST_F(CacheTest, ReadsThatMustWaitAnswerFalseAndThenComeFromTheCache) {
  std::vector<UCHAR> out(100);
  IO_STATUS_BLOCK iosb;
  LARGE_INTEGER at = At(5000);
  EXPECT_FALSE(CcCopyRead(Handle, &at, 100, FALSE, out.data(), &iosb));
  EXPECT_TRUE(File.Log.empty());
  ASSERT_TRUE(CcCopyRead(Handle, &at, 100, TRUE, out.data(), &iosb));
  EXPECT_EQ(0, memcmp(out.data(), File.Disk.data() + 5000, 100));
  ASSERT_EQ(1u, File.Log.size());
  EXPECT_EQ(IRP_MJ_READ, File.Log[0].Major);
  EXPECT_EQ(4096u, File.Log[0].Offset);
  EXPECT_EQ(4096u, File.Log[0].Length);
  EXPECT_TRUE(CcCopyRead(Handle, &at, 100, FALSE, out.data(), &iosb));
  EXPECT_EQ(1u, File.Log.size());
}

TEST_F(CacheTest, FailedPagingReadIsRaisedAndCachesNothing) {
  File.FailReads = STATUS_DEVICE_NOT_READY;
  std::vector<UCHAR> out(10);
  IO_STATUS_BLOCK iosb;
  LARGE_INTEGER at = At(0);
  try {
    CcCopyRead(Handle, &at, 10, TRUE, out.data(), &iosb);
    ADD_FAILURE() << "no exception";
  } catch (const NtStatusException& e) {
    EXPECT_EQ(STATUS_DEVICE_NOT_READY, e.Status());
  }
  File.FailReads = STATUS_SUCCESS;
  EXPECT_FALSE(CcCopyRead(Handle, &at, 10, FALSE, out.data(), &iosb));
}

TEST_F(CacheTest, WritesReadOnlyThePagesTheyCoverInPart) {
  std::vector<UCHAR> data(4096, 0xAB);
  LARGE_INTEGER whole = At(8192), part = At(8192 + 4096 + 10);
  EXPECT_TRUE(CcCopyWrite(Handle, &whole, 4096, FALSE, data.data()));
  EXPECT_TRUE(File.Log.empty());
  EXPECT_FALSE(CcCopyWrite(Handle, &part, 100, FALSE, data.data()));
  EXPECT_TRUE(CcCopyWrite(Handle, &part, 100, TRUE, data.data()));
  ASSERT_EQ(1u, File.Log.size());
  EXPECT_EQ(8192u + 4096, File.Log[0].Offset);
  // Past the valid data there is nothing to read.
  SetSizes(kFileSize, 65536);
  CC_FILE_SIZES sizes = Sizes();
  CcSetFileSizes(Handle, &sizes);
  LARGE_INTEGER beyond = At(65536 + 8192 + 5);
  EXPECT_TRUE(CcCopyWrite(Handle, &beyond, 10, FALSE, data.data()));
  EXPECT_EQ(1u, File.Log.size());
}

// The cache's memory is not cleared for it: what lies past the valid data reads as zeros
// whichever way its page came in, read in part, read past the end, or written in part.
TEST_F(CacheTest, PagesPastTheValidDataReadAsZeros) {
  SetSizes(kFileSize, 100);
  CC_FILE_SIZES sizes = Sizes();
  CcSetFileSizes(Handle, &sizes);
  std::vector<UCHAR> out(3 * 4096);
  IO_STATUS_BLOCK iosb;
  LARGE_INTEGER start = At(0);
  ASSERT_TRUE(CcCopyRead(Handle, &start, ULONG(out.size()), TRUE, out.data(), &iosb));
  EXPECT_EQ(0, memcmp(out.data(), File.Disk.data(), 100));
  EXPECT_EQ(std::vector<UCHAR>(out.size() - 100, 0), std::vector<UCHAR>(out.begin() + 100, out.end()));
  std::vector<UCHAR> data(10, 0xAB);
  LARGE_INTEGER far = At(CC_VIEW_SIZE + 4096 + 5);
  ASSERT_TRUE(CcCopyWrite(Handle, &far, ULONG(data.size()), TRUE, data.data()));
  std::vector<UCHAR> page(4096), expected(4096, 0);
  std::copy(data.begin(), data.end(), expected.begin() + 5);
  LARGE_INTEGER pageStart = At(CC_VIEW_SIZE + 4096);
  ASSERT_TRUE(CcCopyRead(Handle, &pageStart, 4096, TRUE, page.data(), &iosb));
  EXPECT_EQ(expected, page);
}

TEST_F(CacheTest, LazyWriterWritesOneIntervalAfterTheWriteUnderTheCallbacks) {
  ULONGLONG t0 = NtClockNowMs();
  std::vector<UCHAR> data(10, 0x5A);
  LARGE_INTEGER at = At(CC_VIEW_SIZE + 100);
  ASSERT_TRUE(CcCopyWrite(Handle, &at, 10, TRUE, data.data()));
  File.Log.clear();
  NtClockAdvance(CC_LAZY_WRITER_SCAN_MS - 1);
  EXPECT_TRUE(File.Log.empty());
  EXPECT_NE(0x5A, File.Disk[CC_VIEW_SIZE + 100]);
  NtClockAdvance(1);
  ASSERT_EQ(1u, File.Log.size());
  EXPECT_EQ((PagingIo{IRP_MJ_WRITE, CC_VIEW_SIZE, 4096, t0 + CC_LAZY_WRITER_SCAN_MS, nullptr, false}), File.Log[0]);
  EXPECT_EQ(FSRTL_CACHE_TOP_LEVEL_IRP, File.Log[0].TopLevel);
  EXPECT_TRUE(File.Log[0].HeldShared);
  EXPECT_EQ((std::vector<std::string>{"acquire", "release"}), File.Calls);
  EXPECT_EQ(0x5A, File.Disk[CC_VIEW_SIZE + 109]);
  // Nothing dirty: no further passes write anything.
  NtClockAdvance(10 * CC_LAZY_WRITER_SCAN_MS);
  EXPECT_EQ(1u, File.Log.size());
}

TEST_F(CacheTest, FailedLazyWritesAreRetriedThenGivenUp) {
  File.FailWrites = STATUS_IO_DEVICE_ERROR;
  std::vector<UCHAR> data(10, 1);
  LARGE_INTEGER at = At(0);
  ASSERT_TRUE(CcCopyWrite(Handle, &at, 10, TRUE, data.data()));
  File.Log.clear();
  NtClockAdvance(10 * CC_LAZY_WRITER_SCAN_MS);
  EXPECT_EQ(3u, File.Log.size());
  for (size_t i = 0; i < File.Log.size(); ++i) EXPECT_EQ(File.Log[0].AtMs + i * CC_LAZY_WRITER_SCAN_MS, File.Log[i].AtMs);
}

TEST_F(CacheTest, WaitForLazyWriterActivityWritesWithoutTheClockMoving) {
  std::vector<UCHAR> data(10, 3);
  LARGE_INTEGER at = At(0);
  ASSERT_TRUE(CcCopyWrite(Handle, &at, 10, TRUE, data.data()));
  ULONGLONG before = NtClockNowMs();
  EXPECT_EQ(STATUS_SUCCESS, CcWaitForCurrentLazyWriterActivity());
  EXPECT_EQ(before, NtClockNowMs());
  EXPECT_EQ(3, File.Disk[9]);
}

TEST_F(CacheTest, FlushWritesNowAndPurgeForgetsUnwrittenData) {
  std::vector<UCHAR> data(10, 9);
  LARGE_INTEGER a = At(0), b = At(20000);
  ASSERT_TRUE(CcCopyWrite(Handle, &a, 10, TRUE, data.data()));
  ASSERT_TRUE(CcCopyWrite(Handle, &b, 10, TRUE, data.data()));
  IO_STATUS_BLOCK iosb;
  LARGE_INTEGER first = At(0);
  CcFlushCache(&File.Section, &first, 4096, &iosb);
  EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
  EXPECT_EQ(9, File.Disk[0]);
  EXPECT_NE(9, File.Disk[20000]);
  EXPECT_TRUE(CcPurgeCacheSection(&File.Section, nullptr, 0, FALSE));
  File.Log.clear();
  NtClockAdvance(2 * CC_LAZY_WRITER_SCAN_MS);
  EXPECT_TRUE(File.Log.empty());
  EXPECT_NE(9, File.Disk[20000]);
  // Purged data is read again.
  std::vector<UCHAR> out(10);
  ASSERT_TRUE(CcCopyRead(Handle, &b, 10, TRUE, out.data(), &iosb));
  EXPECT_EQ(File.Disk[20000], out[0]);
}

// Starts a lazy write of the dirty data and holds it in the file system until the gate opens;
// the write then fails FailingWrites times.
class LazyWriteInFlight {
 public:
  LazyWriteInFlight(MemoryFile& File, int FailingWrites) : file_(File) {
    KeInitializeEvent(&gate_, NotificationEvent, FALSE);
    file_.WriteGate = &gate_;
    file_.FailingWrites = FailingWrites;
    writer_ = std::thread([] { CcWaitForCurrentLazyWriterActivity(); });
  }
  ~LazyWriteInFlight() {
    Finish();
    file_.WriteGate = nullptr;
  }
  ::testing::AssertionResult Arrived() {
    return WaitUntil([&] { return file_.WritesArrived >= 1; }, "the lazy write to reach the file system");
  }
  void Finish() {
    KeSetEvent(&gate_, 0, FALSE);
    if (writer_.joinable()) writer_.join();
  }

 private:
  MemoryFile& file_;
  KEVENT gate_;
  std::thread writer_;
};

// A lazy write under way when a flush comes: its pages are not clean until it has succeeded, so
// the flush waits for it, then writes what it failed to.
TEST_F(CacheTest, AFlushWaitsForALazyWriteUnderWayAndWritesWhatItFailedTo) {
  std::vector<UCHAR> data(10, 0x77);
  LARGE_INTEGER at = At(300);
  ASSERT_TRUE(CcCopyWrite(Handle, &at, 10, TRUE, data.data()));
  LazyWriteInFlight lazy(File, 1);
  ASSERT_TRUE(lazy.Arrived());
  IO_STATUS_BLOCK iosb{};
  std::atomic<bool> flushed{false};
  std::thread flusher([&] {
    CcFlushCache(&File.Section, nullptr, 0, &iosb);
    flushed = true;
  });
  // Let the flush find the write under way before the write fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(flushed) << "the flush returned while a write of its range was under way";
  lazy.Finish();
  flusher.join();
  EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
  EXPECT_EQ(2, File.WritesArrived) << "the flush wrote what the lazy write failed to";
  EXPECT_EQ(0x77, File.Disk[305]);
}

// A purge meanwhile drops the pages (nobody reads them again) and says the section was in use;
// the failed write leaves nothing dirty behind it.
TEST_F(CacheTest, APurgeDuringAWriteUnderWayDropsItsPagesAndSaysSo) {
  std::vector<UCHAR> data(10, 0x66);
  LARGE_INTEGER at = At(300);
  ASSERT_TRUE(CcCopyWrite(Handle, &at, 10, TRUE, data.data()));
  LazyWriteInFlight lazy(File, 1);
  ASSERT_TRUE(lazy.Arrived());
  EXPECT_FALSE(CcPurgeCacheSection(&File.Section, nullptr, 0, FALSE));
  lazy.Finish();
  EXPECT_EQ(STATUS_SUCCESS, CcWaitForCurrentLazyWriterActivity());
  EXPECT_EQ(1, File.WritesArrived) << "nothing was left to write";
  std::vector<UCHAR> out(10);
  IO_STATUS_BLOCK iosb;
  ASSERT_TRUE(CcCopyRead(Handle, &at, 10, TRUE, out.data(), &iosb));
  EXPECT_EQ(File.Disk[300], out[0]) << "read again from the file";
}

TEST_F(CacheTest, AFlushLeavesTheLastReferenceOfAStreamToTheLazyWriter) {
  std::vector<UCHAR> data(10, 5);
  LARGE_INTEGER at = At(100);
  ASSERT_TRUE(CcCopyWrite(Handle, &at, 10, TRUE, data.data()));
  EXPECT_FALSE(CcUninitializeCacheMap(Handle, nullptr, nullptr));
  NtCloseFile(Handle);
  Handle = nullptr;
  IO_STATUS_BLOCK iosb{};
  CcFlushCache(&File.Section, nullptr, 0, &iosb);
  EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
  EXPECT_EQ(5, File.Disk[100]);
  // The close of the cache's file object would re-enter the file system under the flushing
  // caller's locks: it comes from the lazy writer.
  ASSERT_TRUE(WaitUntil([&] { return File.CloseThread.load() != std::thread::id{}; }, "the cache's close"));
  EXPECT_NE(std::this_thread::get_id(), File.CloseThread.load());
  EXPECT_TRUE(WaitUntil([&] { return File.Section.SharedCacheMap == nullptr; }, "the cache map to go"));
}

// A file system sets the sizes through whichever handle wrote, cached or not, while the
// stream's cache may be going away on another thread.
TEST_F(CacheTest, SizesSetThroughAnUncachedHandleWhileTheCacheGoesAway) {
  PFILE_OBJECT uncached = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, NtCreateFileObject(reinterpret_cast<PCWSTR>(u"\\Device\\TestMemoryFs"),
                                               FILE_GENERIC_READ | FILE_GENERIC_WRITE, 0, FILE_OPEN, 0, &uncached,
                                               nullptr));
  CC_FILE_SIZES sizes = Sizes();
  std::atomic<bool> stop{false}, stopped{false};
  std::thread setter([&] {
    while (!stop) CcSetFileSizes(uncached, &sizes);
    stopped = true;
  });
  constexpr int kRounds = 20000;
  for (int i = 0; i < kRounds; ++i) {
    CcUninitializeCacheMap(Handle, nullptr, nullptr);  // nothing dirty: the map goes at once
    CcInitializeCacheMap(Handle, &sizes, FALSE, &callbacks, &File);
  }
  stop = true;
  bool ended = WaitUntil([&] { return stopped.load(); }, "the sizes to be set on a live cache");
  EXPECT_TRUE(ended);
  // A setter stuck on a map freed under it cannot be joined; the failure above says so.
  if (ended) setter.join(); else setter.detach();
  NtCloseFile(uncached);
}

TEST_F(CacheTest, MdlReadDescribesTheCachedDataAcrossViews) {
  LARGE_INTEGER at = At(CC_VIEW_SIZE - 100);
  PMDL chain = nullptr;
  IO_STATUS_BLOCK iosb;
  CcMdlRead(Handle, &at, 300, &chain, &iosb);
  ASSERT_NE(nullptr, chain);
  ASSERT_NE(nullptr, chain->Next);
  EXPECT_EQ(100u, chain->ByteCount);
  EXPECT_EQ(200u, chain->Next->ByteCount);
  EXPECT_EQ(0, memcmp(MmGetSystemAddressForMdlSafe(chain->Next, NormalPagePriority), File.Disk.data() + CC_VIEW_SIZE, 200));
  // Data in use by the transfer cannot be purged.
  EXPECT_FALSE(CcPurgeCacheSection(&File.Section, nullptr, 0, FALSE));
  CcMdlReadComplete(Handle, chain);
  EXPECT_TRUE(CcPurgeCacheSection(&File.Section, nullptr, 0, FALSE));
}

TEST_F(CacheTest, LastUninitialiseWithDirtyDataLeavesTheCacheToTheLazyWriter) {
  std::vector<UCHAR> data(10, 4);
  LARGE_INTEGER at = At(100);
  ASSERT_TRUE(CcCopyWrite(Handle, &at, 10, TRUE, data.data()));
  CACHE_UNINITIALIZE_EVENT done;
  KeInitializeEvent(&done.Event, NotificationEvent, FALSE);
  EXPECT_FALSE(CcUninitializeCacheMap(Handle, nullptr, &done));
  EXPECT_NE(nullptr, File.Section.SharedCacheMap);
  NtCloseFile(Handle);
  Handle = nullptr;
  EXPECT_TRUE(File.Calls.empty()) << "the cache still holds the file object";
  NtClockAdvance(CC_LAZY_WRITER_SCAN_MS);
  EXPECT_EQ(4, File.Disk[100]);
  EXPECT_NE(0, KeReadStateEvent(&done.Event));
  EXPECT_EQ((std::vector<std::string>{"acquire", "release", "close"}), File.Calls);
}

TEST_F(CacheTest, TruncationDropsCachedDataBeyondTheNewSize) {
  std::vector<UCHAR> data(10, 6);
  LARGE_INTEGER at = At(9000);
  ASSERT_TRUE(CcCopyWrite(Handle, &at, 10, TRUE, data.data()));
  SetSizes(8192, 8192);
  CC_FILE_SIZES sizes = Sizes();
  CcSetFileSizes(Handle, &sizes);
  File.Log.clear();
  EXPECT_EQ(STATUS_SUCCESS, CcWaitForCurrentLazyWriterActivity());
  EXPECT_TRUE(File.Log.empty());
}

// A file copied through the cache in large writes is written behind as it goes: the stream
// holds a bounded number of views, and what was let go of reads back from the medium. A
// write-behind that fails keeps every byte for the lazy writer.
TEST_F(CacheTest, ALargeCopyIsWrittenBehindAndHoldsABoundedCache) {
  constexpr ULONG kViews = 3 * nt::kViewsKeptWhileWriting;
  constexpr ULONG kPiece = 64 * 1024;
  File.Disk.assign(size_t(kViews) * CC_VIEW_SIZE, 0);
  SetSizes(File.Disk.size(), File.Disk.size());
  CC_FILE_SIZES sizes = Sizes();
  CcSetFileSizes(Handle, &sizes);
  auto byteAt = [](size_t At) { return static_cast<UCHAR>(At * 13 + At / 4096); };
  auto views = [&] {
    nt::SharedCacheMap* m = nt::SharedMapOf(&File.Section);
    std::lock_guard<std::mutex> g(m->Lock);
    return m->Views.size();
  };
  auto write = [&](ULONG From, ULONG To) {
    std::vector<UCHAR> piece(kPiece);
    size_t most = 0;
    for (ULONG at = From; at < To; at += kPiece) {
      for (ULONG i = 0; i < kPiece; ++i) piece[i] = byteAt(at + i);
      LARGE_INTEGER where = At(at);
      EXPECT_TRUE(CcCopyWrite(Handle, &where, kPiece, TRUE, piece.data()));
      most = std::max(most, views());
    }
    return most;
  };
  const ULONG half = kViews / 2 * CC_VIEW_SIZE;
  EXPECT_LE(write(0, half), nt::kViewsKeptWhileWriting + 1);
  EXPECT_GT(File.WritesArrived.load(), 0) << "written behind without the lazy writer";

  // Writes that fail: nothing is let go of.
  File.FailWrites = STATUS_IO_DEVICE_ERROR;
  write(half, kViews * CC_VIEW_SIZE);
  File.FailWrites = STATUS_SUCCESS;
  IO_STATUS_BLOCK iosb;
  CcFlushCache(&File.Section, nullptr, 0, &iosb);
  ASSERT_EQ(STATUS_SUCCESS, iosb.Status);
  for (size_t i = 0; i < File.Disk.size(); ++i)
    if (File.Disk[i] != byteAt(i)) FAIL() << "the medium differs at byte " << i;
  std::vector<UCHAR> out(File.Disk.size());
  LARGE_INTEGER start = At(0);
  ASSERT_TRUE(CcCopyRead(Handle, &start, ULONG(out.size()), TRUE, out.data(), &iosb));
  EXPECT_TRUE(out == File.Disk) << "read back through the cache";
}

TEST_F(CacheTest, FastCopyReadAndWriteGoThroughTheCacheWhenTheHeaderAllows) {
  File.Header.IsFastIoPossible = FastIoIsPossible;
  std::vector<UCHAR> out(60);
  IO_STATUS_BLOCK iosb;
  LARGE_INTEGER at = At(10);
  EXPECT_TRUE(FsRtlCopyRead(Handle, &at, 50, TRUE, 0, out.data(), &iosb, volume));
  EXPECT_EQ(50u, iosb.Information);
  EXPECT_EQ(0, memcmp(out.data(), File.Disk.data() + 10, 50));
  LARGE_INTEGER end = At(kFileSize);
  EXPECT_TRUE(FsRtlCopyRead(Handle, &end, 50, TRUE, 0, out.data(), &iosb, volume));
  EXPECT_EQ(STATUS_END_OF_FILE, iosb.Status);
  // Appending within the allocation grows the file in the header and the cache.
  SetSizes(kFileSize - 100, kFileSize - 100);
  File.Header.AllocationSize.QuadPart = kFileSize;
  LARGE_INTEGER append = At(kFileSize - 100);
  EXPECT_TRUE(FsRtlCopyWrite(Handle, &append, 60, TRUE, 0, out.data(), &iosb, volume));
  EXPECT_EQ(kFileSize - 40, File.Header.FileSize.QuadPart);
  EXPECT_TRUE(Handle->Flags & FO_FILE_SIZE_CHANGED);
  // Past the allocation, or with fast I/O off, the IRP path takes over.
  LARGE_INTEGER far = At(kFileSize - 10);
  EXPECT_FALSE(FsRtlCopyWrite(Handle, &far, 60, TRUE, 0, out.data(), &iosb, volume));
  File.Header.IsFastIoPossible = FastIoIsNotPossible;
  EXPECT_FALSE(FsRtlCopyRead(Handle, &at, 50, TRUE, 0, out.data(), &iosb, volume));
}

TEST_F(CacheTest, ReadsTryFastIoBeforeSendingAnIrp) {
  std::vector<UCHAR> out(16);
  IO_STATUS_BLOCK iosb;
  LARGE_INTEGER at = At(32);
  File.Header.IsFastIoPossible = FastIoIsPossible;
  ASSERT_EQ(STATUS_SUCCESS, NtReadFileObject(Handle, out.data(), 16, &at, &iosb));
  EXPECT_EQ(0, File.CachedIrps);
  EXPECT_EQ(0, memcmp(out.data(), File.Disk.data() + 32, 16));
  File.Header.IsFastIoPossible = FastIoIsNotPossible;
  ASSERT_EQ(STATUS_SUCCESS, NtWriteFileObject(Handle, out.data(), 16, &at, &iosb));
  EXPECT_EQ(1, File.CachedIrps);
  EXPECT_EQ(16u, iosb.Information);
}

// Read-ahead: a file object read on from where it stopped has the data after its reads brought
// in by the read-ahead thread.
class ReadAheadTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    CcSetAdditionalCacheAttributes(Handle, FALSE, FALSE);
  }
  // A file of Size bytes, Valid of them written, each byte its own pattern.
  void Resize(ULONG Size, ULONG Valid) {
    File.Disk.resize(Size);
    for (size_t i = 0; i < File.Disk.size(); ++i) File.Disk[i] = static_cast<UCHAR>(i * 7 + i / 4096);
    SetSizes(Size, Valid);
    CC_FILE_SIZES sizes = Sizes();
    CcSetFileSizes(Handle, &sizes);
  }
  std::vector<UCHAR> Read(ULONGLONG Offset, ULONG Length) {
    std::vector<UCHAR> out(Length);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at = At(LONGLONG(Offset));
    EXPECT_TRUE(CcCopyRead(Handle, &at, Length, TRUE, out.data(), &iosb));
    return out;
  }
  // Two reads in a row from the start: the second asks for read-ahead.
  void ReadTwice(ULONG Piece) {
    Read(0, Piece);
    Read(Piece, Piece);
  }
  // Until no read-ahead is queued or under way and a lazy-writer pass after it has ended.
  ::testing::AssertionResult ReadAheadEnded() {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      CcWaitForCurrentLazyWriterActivity();
      done = true;
    });
    ::testing::AssertionResult ended = WaitUntil([&] { return done.load(); }, "the read-ahead to end");
    if (ended)
      waiter.join();
    else
      waiter.detach();  // the test fails; the waiter is left behind
    return ended;
  }
  // The paging reads so far, as [offset, end) pairs.
  std::vector<std::pair<ULONGLONG, ULONGLONG>> PagingReads() {
    std::lock_guard<std::mutex> g(File.LogLock);
    std::vector<std::pair<ULONGLONG, ULONGLONG>> reads;
    for (const PagingIo& io : File.Log)
      if (io.Major == IRP_MJ_READ) reads.emplace_back(io.Offset, io.Offset + io.Length);
    return reads;
  }
};

// Read through in pieces: after the first two, the next views arrive in the background under
// the read-ahead callbacks, no byte is read from the medium twice, nothing past the file, and
// the views behind the reader are let go of.
TEST_F(ReadAheadTest, ASequentialReaderHasWhatFollowsReadOnceAhead) {
  constexpr ULONG kPiece = 64 * 1024;
  const ULONG size = 2 * nt::kViewsKeptWhileWriting * CC_VIEW_SIZE + 1000;
  Resize(size, size);
  ReadTwice(kPiece);
  ASSERT_TRUE(ReadAheadEnded());
  ULONGLONG ahead = 0;
  for (auto [from, to] : PagingReads()) ahead = std::max(ahead, to);
  EXPECT_GE(ahead, 2ULL * kPiece + 2 * CC_VIEW_SIZE) << "read ahead of the reader";
  {
    std::lock_guard<std::mutex> g(File.LogLock);
    const PagingIo& last = File.Log.back();
    EXPECT_EQ(FSRTL_CACHE_TOP_LEVEL_IRP, last.TopLevel);
    EXPECT_TRUE(last.HeldShared) << "under the file system's read-ahead callbacks";
  }
  std::vector<UCHAR> all;
  size_t views = 0;
  for (ULONG at = 0; at < size; at += kPiece) {
    std::vector<UCHAR> piece = Read(at, std::min(kPiece, size - at));
    all.insert(all.end(), piece.begin(), piece.end());
    nt::SharedCacheMap* m = nt::SharedMapOf(&File.Section);
    std::lock_guard<std::mutex> g(m->Lock);
    views = std::max(views, m->Views.size());
  }
  ASSERT_TRUE(ReadAheadEnded());
  EXPECT_TRUE(all == File.Disk);
  EXPECT_LE(views, nt::kViewsKeptWhileWriting + 8) << "the views behind the reader were kept";
  auto reads = PagingReads();
  std::sort(reads.begin(), reads.end());
  ULONGLONG next = 0;
  for (auto [from, to] : reads) {
    EXPECT_EQ(next, from) << "each byte read once, in order of the file";
    next = to;
  }
  EXPECT_EQ(size, next);
}

// A file whose last view is partly written: the read-ahead reads up to the valid data, and what
// lies after it reads as zeros. A reader that jumps about is not read ahead of.
TEST_F(ReadAheadTest, ReadAheadEndsAtTheFileAndOnlyFollowsASequentialReader) {
  const ULONG size = CC_VIEW_SIZE + 5000, valid = CC_VIEW_SIZE + 3000;
  Resize(size, valid);
  Read(CC_VIEW_SIZE, 4096);
  Read(0, 4096);
  Read(8192, 4096);
  ASSERT_TRUE(ReadAheadEnded());
  EXPECT_EQ(3u, PagingReads().size()) << "no read-ahead for reads that do not follow each other";
  Read(12288, 4096);
  ASSERT_TRUE(ReadAheadEnded());
  for (auto [from, to] : PagingReads()) EXPECT_LE(to, valid);
  const size_t before = PagingReads().size();
  std::vector<UCHAR> tail = Read(CC_VIEW_SIZE, 5000);
  EXPECT_EQ(before, PagingReads().size()) << "the tail was read ahead";
  EXPECT_EQ(0, memcmp(tail.data(), File.Disk.data() + CC_VIEW_SIZE, 3000));
  EXPECT_TRUE(std::all_of(tail.begin() + 3000, tail.end(), [](UCHAR b) { return b == 0; }));
}

// Read-ahead is the file system's choice: without its asking, a sequential reader reads only
// what it asks for.
TEST_F(ReadAheadTest, NoReadAheadUnlessTheFileSystemAsks) {
  CcSetAdditionalCacheAttributes(Handle, TRUE, FALSE);
  Resize(4 * CC_VIEW_SIZE, 4 * CC_VIEW_SIZE);
  ReadTwice(8192);
  Read(16384, 8192);
  ASSERT_TRUE(ReadAheadEnded());
  ULONGLONG end = 0;
  for (auto [from, to] : PagingReads()) end = std::max(end, to);
  EXPECT_EQ(24576u, end);
}

// A read-ahead held in the file system while the stream's cache changes: a purge (as when the
// medium changed), a truncation and growth, and a write of the range it reads. Afterwards the
// range reads as the change left it, never what the read-ahead had read before it.
TEST_F(ReadAheadTest, AReadAheadOvertakenByAChangeKeepsNothingStale) {
  constexpr ULONG kPiece = 16 * 1024;
  constexpr ULONG kAt = 3 * kPiece;  // inside the read-ahead's range
  const ULONG size = 4 * CC_VIEW_SIZE;
  const std::vector<UCHAR> page(4096, 0x5A);
  struct Case {
    const char* Name;
    std::function<void()> Change;
    std::function<UCHAR(size_t)> Expected;  // the byte at an offset afterwards
  };
  const Case cases[] = {
      {"purge",
       [&] {
         for (UCHAR& b : File.Disk) b = static_cast<UCHAR>(~b);
         CcPurgeCacheSection(&File.Section, nullptr, 0, FALSE);
       },
       [&](size_t At) { return File.Disk[At]; }},
      {"truncation and growth",
       [&] {
         SetSizes(kPiece, kPiece);
         CC_FILE_SIZES sizes = Sizes();
         CcSetFileSizes(Handle, &sizes);
         SetSizes(size, kPiece);
         sizes = Sizes();
         CcSetFileSizes(Handle, &sizes);
       },
       [](size_t) { return UCHAR(0); }},
      {"write",
       [&] {
         LARGE_INTEGER at = At(kAt);
         EXPECT_TRUE(CcCopyWrite(Handle, &at, 4096, TRUE, const_cast<UCHAR*>(page.data())));
       },
       [&](size_t At) { return At < kAt + 4096 ? UCHAR(0x5A) : File.Disk[At]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Resize(size, size);
    CcPurgeCacheSection(&File.Section, nullptr, 0, FALSE);
    KEVENT gate;
    KeInitializeEvent(&gate, NotificationEvent, FALSE);
    File.ReadsArrived = 0;
    File.ReadGate = &gate;
    ReadTwice(kPiece);
    ASSERT_TRUE(WaitUntil([&] { return File.ReadsArrived > 2; }, "the read-ahead to reach the file system"));
    c.Change();
    KeSetEvent(&gate, 0, FALSE);
    ASSERT_TRUE(ReadAheadEnded());
    File.ReadGate = nullptr;
    std::vector<UCHAR> out = Read(kAt, 2 * kPiece);
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] != c.Expected(kAt + i)) FAIL() << "stale byte at " << kAt + i;
  }
}

// A read-ahead that fails caches nothing and says nothing: the reader meets the error when it
// reads there itself, and reads the data once the medium answers again.
TEST_F(ReadAheadTest, AFailedReadAheadLeavesTheErrorToTheReader) {
  constexpr ULONG kPiece = 16 * 1024;
  Resize(4 * CC_VIEW_SIZE, 4 * CC_VIEW_SIZE);
  Read(kPiece, kPiece);
  Read(0, kPiece);
  File.FailReads = STATUS_DEVICE_DATA_ERROR;
  Read(kPiece, kPiece);  // cached already, and follows the last read: the read-ahead fails
  ASSERT_TRUE(ReadAheadEnded());
  std::vector<UCHAR> out(kPiece);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at = At(2 * kPiece);
  try {
    CcCopyRead(Handle, &at, kPiece, TRUE, out.data(), &iosb);
    ADD_FAILURE() << "the reader was not told";
  } catch (const NtStatusException& e) {
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, e.Status());
  }
  File.FailReads = STATUS_SUCCESS;
  out = Read(2 * kPiece, kPiece);
  EXPECT_EQ(0, memcmp(out.data(), File.Disk.data() + 2 * kPiece, kPiece));
  EXPECT_TRUE(ReadAheadEnded());
}

}  // namespace
