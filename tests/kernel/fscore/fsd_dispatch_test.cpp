// Dispatch of requests: requests that may not block are posted, at most three per volume at a
// time with the rest in the volume's overflow queue, and all of them run; the file-system
// device itself serves only creates, cleanups and closes.
#include <vector>

#include "volume_fixture.h"

namespace {

using Dispatch = VolumeTest;

// A read sent the way an asynchronous caller sends it: no synchronous mark, completion seen
// through a completion routine.
struct AsyncRead {
  std::string Buffer;
  IO_STATUS_BLOCK Iosb{};
  KEVENT Done;
  PIRP Irp = nullptr;
  NTSTATUS Returned = 0;

  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
    auto* a = static_cast<AsyncRead*>(Context);
    a->Iosb = Irp->IoStatus;
    KeSetEvent(&a->Done, 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  void Send(PFILE_OBJECT File, LONGLONG Offset, ULONG Length) {
    KeInitializeEvent(&Done, NotificationEvent, FALSE);
    Buffer.assign(Length, '\0');
    PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(File);
    Irp = IoAllocateIrp(dev->StackSize, FALSE);
    Irp->UserBuffer = Buffer.data();
    Irp->RequestorMode = KernelMode;
    Irp->Tail.Overlay.OriginalFileObject = File;
    Irp->Tail.Overlay.Thread = KeGetCurrentThread();
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(Irp);
    sp->MajorFunction = IRP_MJ_READ;
    sp->FileObject = File;
    sp->Parameters.Read.Length = Length;
    sp->Parameters.Read.ByteOffset.QuadPart = Offset;
    IoSetCompletionRoutine(Irp, Completed, this, TRUE, TRUE, TRUE);
    Returned = IoCallDriver(dev, Irp);
  }
  bool Finished() { return KeReadStateEvent(&Done) != 0; }
  ~AsyncRead() {
    if (!Irp) return;
    for (PMDL m = Irp->MdlAddress, next; m; m = next) {
      next = m->Next;
      if (m->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(m);
      IoFreeMdl(m);
    }
    IoFreeIrp(Irp);
  }
};

TEST_F(Dispatch, PostedRequestsBeyondThreeWaitInTheOverflowQueueAndAllRun) {
  PutFile(u"\\data", "0123456789");
  // The lazy writer lets go of the written file's cache: the reads find nothing cached and
  // cannot be served at once on their caller's thread.
  Unlocked([] { return CcWaitForCurrentLazyWriterActivity(); });
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\data", FILE_OPEN, &f));
  f->Flags &= ~FO_SYNCHRONOUS_IO;  // an asynchronous handle
  Vcb* v = static_cast<Fcb*>(f->FsContext)->Vcb;
  VolumeDeviceObject* volume = VolumeDeviceOf(v);

  constexpr int REQUESTS = 5;
  std::vector<AsyncRead> reads(REQUESTS);
  // While the files' resource is held, no read can run on its caller's thread.
  Unlocked([&] { return ExAcquireResourceExclusiveLite(&v->FileResource, TRUE); });
  for (int i = 0; i < REQUESTS; ++i) {
    Unlocked([&] {
      reads[i].Send(f, i, 4);
      return 0;
    });
    EXPECT_EQ(STATUS_PENDING, reads[i].Returned);
  }
  EXPECT_TRUE(WaitInCore([&] { return volume->PostedRequestCount == 3 && volume->OverflowQueueCount == 2; },
                         "three posted requests and two in the overflow queue"));
  Unlocked([&] {
    ExReleaseResourceLite(&v->FileResource);
    return 0;
  });
  EXPECT_TRUE(WaitInCore([&] { return std::all_of(reads.begin(), reads.end(), [](AsyncRead& r) { return r.Finished(); }); },
                         "every posted read to complete"));
  for (int i = 0; i < REQUESTS; ++i) {
    EXPECT_EQ(STATUS_SUCCESS, reads[i].Iosb.Status);
    EXPECT_EQ(std::string("0123456789").substr(i, 4), reads[i].Buffer);
  }
  EXPECT_TRUE(WaitInCore([&] { return volume->PostedRequestCount == 0; }, "the posted count to drop"));
  EXPECT_EQ(0u, volume->OverflowQueueCount);
  EXPECT_EQ(0u, volume->PostedRequestCount);
  f->Flags |= FO_SYNCHRONOUS_IO;
  Close(f);
}

TEST_F(Dispatch, TheFileSystemDeviceServesOnlyCreatesCleanupsAndCloses) {
  PFILE_OBJECT fs;
  ASSERT_EQ(STATUS_SUCCESS, Unlocked([&] {
              return NtCreateFileObject(u"\\MekCd", FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0, &fs, nullptr);
            }));
  char buffer[8];
  LARGE_INTEGER at{};
  EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST,
            Unlocked([&] { return NtReadFileObject(fs, buffer, sizeof(buffer), &at, nullptr); }));
  EXPECT_EQ(STATUS_SUCCESS, Close(fs));
}

}  // namespace
