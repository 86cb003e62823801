// Mount: a mount that fails half-way leaves nothing behind on the drive.
#include <nt/testhooks.h>

#include "media_presence.h"
#include "volume_fixture.h"

namespace {

using VolumeMount = VolumeTest;

// The records of the volume cannot all be allocated: the open fails, no volume stays mounting,
// and the device's VPB is as it was before, so that the next mount's volume is the device's only
// one and can go in its turn.
TEST_F(VolumeMount, AMountFailingHalfWayLeavesNothingBehind) {
  ASSERT_TRUE(ListIsEmpty(&FsData.VcbQueue)) << "nothing mounted at set-up";
  for (ULONG tag : {TAG_INDEX_FCB, TAG_FCB_TABLE, TAG_DATA_FCB}) {
    SCOPED_TRACE(tag);
    NtPoolFailAfter(tag, 1);
    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Open(u"\\file", FILE_OPEN_IF, &file));
    NtPoolFailAfter(0, 0);
    EXPECT_TRUE(ListIsEmpty(&FsData.VcbQueue)) << "no volume left mounting";
    EXPECT_EQ(0u, TestCdRom::Device->Vpb->ReferenceCount);
    EXPECT_EQ(nullptr, TestCdRom::Device->Vpb->DeviceObject);
  }
  PFILE_OBJECT file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\file", FILE_OPEN_IF, &file)) << "the next open mounts";
  ASSERT_EQ(FsData.VcbQueue.Flink, FsData.VcbQueue.Blink) << "one volume";
  Close(file);
}

// With auto-mount off, a medium that no walk has looked at since it was unmounted is walked by
// the open that needs it, rather than reported unrecognised.
struct UnwalkedMedium : VolumeMount {
  void SetUp() override {
    VolumeMount::SetUp();
    if (HasFatalFailure()) return;
    ++D->AutoMountDisableCount;
    ASSERT_EQ(RESULT_SUCCESS, Run(OP_UNMOUNT, OPFLAG_UNMOUNT_FORCED));
    fake.Status2 &= ~(S2_RECOGNIZED | S2_ATTACHED);  // as the layer answers once unmounted
    formatter.OnClaim = [this] { fake.Status2 |= S2_RECOGNIZED | S2_ATTACHED; };
  }
  void TearDown() override {
    formatter.OnClaim = nullptr;
    if (D) D->AutoMountDisableCount = 0;
    VolumeMount::TearDown();
  }
};

TEST_F(UnwalkedMedium, AnOpenWalksIt) {
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(STATUS_SUCCESS, Open(u"\\file", FILE_OPEN_IF, &file));
  EXPECT_EQ(2u, formatter.Claims) << "the open's walk";
  if (file) Close(file);
}

// The drive is busy with something else when the open comes, and is left idle with the medium
// still unwalked: the open walks it then, rather than giving up on it.
TEST_F(UnwalkedMedium, AnOpenThatFindsTheDriveBusyWalksItOnceTheDriveIsFree) {
  fake.FlushSleepMs = 30000;  // virtual time: the flush outlasts the open's first look
  ULONG flush = Start(OP_FLUSH);
  ASSERT_NE(0u, flush);
  ASSERT_TRUE(WaitInCore([&] { return (D->CoreStatus3 & S3_BUSY) != 0; }, "the flush to start"));
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(STATUS_SUCCESS, Open(u"\\file", FILE_OPEN_IF, &file));
  EXPECT_EQ(2u, formatter.Claims) << "the open's walk";
  if (file) Close(file);
  Finish(flush);
  EXPECT_TRUE(fscore::FreeOperation(flush));
}

// The walk's own media check finds the drive opened anew and reports the medium gone, as the
// optical layer does for a drive it had closed; the walk then reads the medium and attaches.
// The open that asked for the walk gets the volume, and the dismount queued for the medium
// that "went" leaves the volume the walk mounted since: no second walk, the medium present.
TEST_F(UnwalkedMedium, AMediaCheckInTheOpensWalkLeavesTheVolumeItMounts) {
  formatter.OnClaim = [this] {
    fake.Status2 |= S2_RECOGNIZED | S2_ATTACHED;
    MediaRemoved(T);
  };
  const ULONG before = D->MediaInstanceCounter;
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(STATUS_SUCCESS, Open(u"\\file", FILE_OPEN_IF, &file));
  if (file) Close(file);
  Settle();
  EXPECT_EQ(2u, formatter.Claims) << "the open's walk, and no other";
  EXPECT_TRUE(D->Mounted);
  EXPECT_EQ(before + 1, D->MediaInstanceCounter) << "the mount's, and no dismount's";
  EXPECT_NE(0u, Status1Of(T) & S1_MEDIAPRESENT);
}

// The layer's checks during a mount's walk report the medium gone and back, the drive having
// been opened anew: the walk reads the medium and mounts it, and nothing mounts it again after.
TEST_F(VolumeMount, AMediumReportedGoneAndBackDuringAWalkIsNotMountedAgain) {
  bool checked = false;  // only this walk's checks find the drive opened anew
  formatter.OnClaim = [this, &checked] {
    if (checked) return;
    checked = true;
    MediaRemoved(T);
    MediaPhysMounted(T);
  };
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_MOUNT));
  Settle();
  const ULONG instance = D->MediaInstanceCounter;
  Run(OP_ENABLE);
  Settle();
  EXPECT_EQ(2u, formatter.Claims) << "the set-up's walk and the mount's, and no other";
  EXPECT_EQ(instance, D->MediaInstanceCounter);
  EXPECT_TRUE(D->Mounted);
  formatter.OnClaim = nullptr;
}

// The medium goes while the open's walk reads it: the open answers that the drive holds no
// medium, which a program waits out, not that the medium is not recognised.
TEST_F(UnwalkedMedium, AMediumThatGoesDuringTheOpensWalkIsNoMedium) {
  formatter.OnClaim = [this] { MediaRemoved(T); };
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, Open(u"\\file", FILE_OPEN_IF, &file));
  if (file) Close(file);
}

// A disc put in is reported before the drive is ready to read it: the layer has not opened it,
// so the walk of an open made then finds nothing attached. That open is told the drive is not
// ready (a program waits it out), and once the drive is ready the next open walks the medium
// again and mounts it.
TEST_F(UnwalkedMedium, AnOpenWhileTheDriveBecomesReadyIsNotReadyThenTheNextOneMounts) {
  MediaRemoved(T);
  Settle();
  D->MediaEvents->MediaArrived(D);
  formatter.OnClaim = nullptr;  // nothing attaches: the layer cannot read the medium yet
  const ULONG claims = formatter.Claims;
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, Open(u"\\file", FILE_OPEN_IF, &file));
  EXPECT_EQ(claims + 1, formatter.Claims) << "the open's walk";
  if (file) Close(file);

  formatter.OnClaim = [this] { fake.Status2 |= S2_RECOGNIZED | S2_ATTACHED; };
  D->MediaEvents->MediaReady(D);
  Settle();
  file = nullptr;
  EXPECT_EQ(STATUS_SUCCESS, Open(u"\\file", FILE_OPEN_IF, &file));
  if (file) Close(file);
}

// A medium that was read and that nothing recognises (a blank disc) is walked by the first open
// only: later opens answer at once that it is not recognised.
TEST_F(UnwalkedMedium, AMediumNothingRecognisesIsWalkedOnce) {
  formatter.OnClaim = nullptr;
  const ULONG claims = formatter.Claims;
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(STATUS_UNRECOGNIZED_VOLUME, Open(u"\\file", FILE_OPEN_IF, &file));
    if (file) Close(file);
  }
  EXPECT_EQ(claims + 1, formatter.Claims) << "one walk";
}

// A medium that goes after files were written to it leaves its formatter attached, and the drive
// reserved for those writes, until the dismount queued as it went has run. An open that comes
// before that dismount waits for it: the drive holds no medium, which a program waits out, and
// the reservation that was the system's own does not make it "not recognised".
TEST_F(VolumeMount, AnOpenBeforeTheDismountOfAMediumThatWentIsNoMedium) {
  formatter.OwnReservationShows = 1;
  fake.OnUnmount = [this] {
    fake.Status2 &= ~(S2_RECOGNIZED | S2_ATTACHED);
    formatter.Reserved = 0;
  };
  PutFile(u"\\written", "data");
  ASSERT_TRUE(formatter.Reserved) << "the write reserved the drive";
  MediaRemoved(T);  // queues the dismount on the drive's thread: the open mostly comes first
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, Open(u"\\file", FILE_OPEN_IF, &file));
  if (file) Close(file);
  EXPECT_EQ(1u, fake.Unmounts) << "the dismount of the medium that went";
}

// The dismount check another thread makes of a volume, forced as a gone medium's is.
VOID ForceDismountCheck(Vcb* V) {
  FsRtlEnterFileSystem();
  IrpContext context{};
  context.NodeTypeCode = NODE_IRP_CONTEXT;
  context.NodeByteSize = sizeof(IrpContext);
  context.Flags = IRP_CONTEXT_ON_STACK | IRP_CONTEXT_WAIT;
  context.MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  ThreadContext thread;
  SetThreadContext(&context, &thread);
  ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
  ExAcquireResourceExclusiveLite(&V->VcbResource, TRUE);
  if (CheckForDismount(&context, V, TRUE)) ExReleaseResourceLite(&V->VcbResource);
  ExReleaseResourceLite(&FsData.DataResource);
  CleanupIrpContext(&context, FALSE);
  FsRtlExitFileSystem();
}

// A dismount that comes as soon as a mount has let go of the volume's resources, as another
// thread's may: the volume goes while the mount still has it to announce.
VOID DismountAsTheMountLetsGo(Vcb* V) {
  MountReleasedSeam = nullptr;
  ForceDismountCheck(V);
}

// The mount announces the volume through the root's stream after it let go of its resources: it
// holds the stream, so a volume dismounted in between is never read after it went.
TEST_F(VolumeMount, AVolumeDismountedAsItsMountEndsIsAnnouncedSafely) {
  MountReleasedSeam = DismountAsTheMountLetsGo;
  PFILE_OBJECT file = nullptr;
  NTSTATUS first = Open(u"\\file", FILE_OPEN_IF, &file);  // a retried mount may still serve it
  MountReleasedSeam = nullptr;
  if (NT_SUCCESS(first)) Close(file);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\file", FILE_OPEN_IF, &file)) << "the medium mounts again";
  Close(file);
}

// A verify as the I/O manager sends it to the volume's device.
NTSTATUS SendVerify(Vcb* V) {
  PDEVICE_OBJECT volume = VolumeDeviceOf(V)->DeviceObject;
  PIRP irp = IoAllocateIrp(volume->StackSize, FALSE);
  irp->Flags = IRP_MOUNT_COMPLETION | IRP_SYNCHRONOUS_PAGING_IO;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  sp->MinorFunction = IRP_MN_VERIFY_VOLUME;
  sp->Parameters.VerifyVolume.Vpb = V->Vpb;
  sp->Parameters.VerifyVolume.DeviceObject = volume;
  return Unlocked([&] { return NtCallDriverAndWait(volume, irp, nullptr); });
}

// An open that had taken its reference on the volume finds the medium gone and dismounts the
// volume. What reaches the volume while the open still holds its reference leaves the dismount
// under way and does not dismount it again, so that the volume can end once nothing holds it
// (the sanitizer's leak check sees one that never does).
TEST_F(VolumeMount, ADismountUnderWayOutlastsWhatComesBeforeItEnds) {
  struct Case {
    const char* What;
    void (*Reach)(VolumeMount& M, Vcb* V);
  } cases[] = {
      {"the drive's purge of the medium that went",
       [](VolumeMount& M, Vcb*) {
         MediaRemoved(M.T);
         M.Settle();
       }},
      {"a verify sent before the dismount",
       [](VolumeMount&, Vcb* V) { EXPECT_EQ(STATUS_WRONG_VOLUME, SendVerify(V)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PutFile(u"\\written", "data");  // mounts the volume
    PVPB vpb = TestCdRom::Device->Vpb;  // names the volume mounted now
    ASSERT_NE(nullptr, vpb->DeviceObject);
    Vcb* old = &static_cast<VolumeDeviceObject*>(vpb->DeviceObject->DeviceExtension)->Vcb;
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    ++vpb->ReferenceCount;  // the open's, as the I/O manager takes it
    IoReleaseVpbSpinLock(irql);
    ForceDismountCheck(old);
    ASSERT_EQ(VCB_DISMOUNT_IN_PROGRESS, old->VcbCondition) << "the open's reference keeps the volume";
    c.Reach(*this, old);
    // Still held by the open: the volume cannot have ended yet.
    EXPECT_EQ(VCB_DISMOUNT_IN_PROGRESS, old->VcbCondition);
    EXPECT_LT(old->VcbReference, 0x80000000u) << "dismounted once, its own references given up once";
    IoAcquireVpbSpinLock(&irql);
    --vpb->ReferenceCount;  // the failed open lets go
    IoReleaseVpbSpinLock(irql);

    if (!(Status1Of(T) & S1_MEDIAPRESENT)) {
      InsertAttachedMedium();
      Settle();
    }
    PFILE_OBJECT file = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"\\file", FILE_OPEN_IF, &file)) << "the medium mounts again";
    Close(file);
  }
}

}  // namespace
