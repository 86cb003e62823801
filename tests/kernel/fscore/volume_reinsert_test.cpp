// The medium leaves the drive and comes back while a file of it is open: the drive purges the
// old volume, and the medium in the drive is mounted as a volume of its own.
#include <atomic>
#include <thread>
#include <utility>

#include "control/core_data.h"
#include "volume_fixture.h"

namespace {

using Reinsert = VolumeTest;

// The drive's purge with the close worker ending the volume at the worst moment: after the
// purge has let the volume go and before it flushes it.
struct CloseDuringPurge {
  static inline VolumeBridgeOps Hooked{};
  static inline VOID (*RealFlush)(PVOID) = nullptr;
  static inline bool Armed = false;
  static VOID Flush(PVOID Volume) {
    if (std::exchange(Armed, false)) {
      // The worker drains every delayed close, as it does when the queue has grown too long.
      FsData.ReduceDelayedClose = TRUE;
      FsData.MinDelayedCloseCount = 0;
      FspClose(nullptr);
    }
    RealFlush(Volume);
  }
  static VOID Install() {
    Hooked = *VolumeOps;
    RealFlush = Hooked.FlushVolume;
    Hooked.FlushVolume = Flush;
    Armed = true;
    SetVolumeBridge(&Hooked);
  }
};

TEST_F(Reinsert, AVolumeEndedByAQueuedCloseDuringThePurgeOutlivesThePurge) {
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\late.txt", FILE_CREATE, &f));
  ASSERT_EQ(STATUS_SUCCESS, Close(f));
  ASSERT_EQ(1u, FsData.DelayedCloseCount) << "the closed file's Fcb waits on the delayed-close queue";
  CloseDuringPurge::Install();
  MediaRemoved(T);
  Settle();
  InsertAttachedMedium();
  Settle();
  EXPECT_FALSE(CloseDuringPurge::Armed) << "the purge flushed the volume";
  EXPECT_TRUE(WaitInCore([] { return FsData.VcbQueue.Flink->Flink == &FsData.VcbQueue; },
                         "the purged volume to end, the new one alone left"));
}

// An open that found the medium changed verifies the volume while the drive's purge flushes
// it: the open holds the device lock and waits for the volume, which the purge holds while its
// paging writes run. The device already asks for the verify when those writes start.
struct VerifyDuringPurge {
  static inline VolumeBridgeOps Hooked{};
  static inline VOID (*RealFlush)(PVOID) = nullptr;
  static inline bool Armed = false;
  static inline std::atomic<bool> VolumeReached{false};
  static VOID Flush(PVOID Volume) {
    if (!std::exchange(Armed, false)) return RealFlush(Volume);
    PERESOURCE volumeResource = &static_cast<Vcb*>(Volume)->VcbResource;
    PDEVICE_OBJECT device = TestCdRom::Device;
    // Taken before the open starts, as the flush takes it: the open always finds it held.
    ExAcquireResourceExclusiveLite(volumeResource, TRUE);
    std::atomic<bool> deviceLocked{false};
    std::thread open([&] {  // the open's verify, outside the system lock
      KeWaitForSingleObject(&device->DeviceLock, Executive, KernelMode, FALSE, nullptr);
      deviceLocked = true;
      VolumeReached = WaitUntil([&] {
        if (!ExAcquireResourceExclusiveLite(volumeResource, FALSE)) return false;
        ExReleaseResourceLite(volumeResource);
        return true;
      }, "the purge to let go of the volume");
      KeSetEvent(&device->DeviceLock, 0, FALSE);
    });
    EXPECT_TRUE(WaitUntil([&] { return deviceLocked.load(); }, "the open to take the device lock"));
    device->Flags |= DO_VERIFY_VOLUME;
    MemoryFormatter::Current->RefuseWrite = 0;  // a write that reached the formatter now lands
    RealFlush(Volume);
    ExReleaseResourceLite(volumeResource);
    open.join();
  }
  static VOID Install() {
    Hooked = *VolumeOps;
    RealFlush = Hooked.FlushVolume;
    Hooked.FlushVolume = Flush;
    Armed = true;
    VolumeReached = false;
    SetVolumeBridge(&Hooked);
  }
};

// The purge's writes do not wait for the device: they fail, as the device saw its medium
// change, and the data they carried is reported lost rather than written to what is in the drive.
TEST_F(Reinsert, ThePurgeDoesNotWaitForTheDeviceAnOpensVerifyHolds) {
  PopUpsSeen popUps;
  PFILE_OBJECT held;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\late.bin", FILE_CREATE, &held));
  formatter.RefuseWrite = 1;  // until the purge: the data stays cached for it
  ASSERT_EQ(STATUS_SUCCESS, Write(held, 0, std::string(10000, 'l')));
  ULONG writes = formatter.Writes;
  VerifyDuringPurge::Install();
  MediaRemoved(T);
  Settle();
  EXPECT_FALSE(VerifyDuringPurge::Armed) << "the purge flushed the volume";
  EXPECT_TRUE(VerifyDuringPurge::VolumeReached) << "the purge held the volume while it waited for the device";
  EXPECT_EQ(writes, formatter.Writes) << "the purge wrote after the device saw its medium change";
  for (int pass = 0; pass < kLazyWriterAttempts; ++pass)
    Unlocked([] { return CcWaitForCurrentLazyWriterActivity(); });
  ASSERT_TRUE(WaitInCore([&] { return popUps.Count() != 0; }, "the pop-up of the lost write"));
  EXPECT_EQ(STATUS_LOST_WRITEBEHIND_DATA, popUps.Shown.at(0).first);
  EXPECT_EQ(u"\\late.bin", popUps.Shown.at(0).second);
  Close(held);
}

TEST_F(Reinsert, AVolumePurgedWithFilesOpenGivesWayToANewMount) {
  PutFile(u"\\stay.txt", "still here");
  PFILE_OBJECT held;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\stay.txt", FILE_OPEN, &held));
  MediaRemoved(T);
  Settle();
  InsertAttachedMedium();
  Settle();
  ASSERT_EQ(2u, formatter.Claims) << "the drive walked the formatters for the medium again";

  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\stay.txt", FILE_OPEN, &f));
  EXPECT_NE(held->Vpb, f->Vpb) << "the purged volume is not revived";
  std::string back;
  EXPECT_EQ(STATUS_SUCCESS, Read(f, 0, 5, &back));
  EXPECT_EQ("still", back);
  EXPECT_FALSE(NT_SUCCESS(Read(held, 0, 5, &back))) << "a handle of the purged volume reads nothing";
  EXPECT_EQ(STATUS_SUCCESS, Close(held));
  EXPECT_EQ(STATUS_SUCCESS, Close(f));
}

TEST_F(Reinsert, ThePurgeWritesWhatTheCacheHeldFirst) {
  PutFile(u"\\cached.bin", "");
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\cached.bin", FILE_OPEN, &f));
  const std::string data(40000, 'c');
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, data));
  MediaRemoved(T);
  Settle();
  InsertAttachedMedium();
  Settle();
  MemoryFormatter::Node* n = formatter.Find(u"cached.bin");
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(data, std::string(n->Data.begin(), n->Data.end()));
  Close(f);
}

// Files whose handles are closed but whose data a refused write left in the cache: the purge
// writes each of them, and the caches it lets go of do not end the walk over the others.
TEST_F(Reinsert, ThePurgeWritesDataLeftInTheCacheOfClosedFiles) {
  const std::u16string names[] = {u"first.bin", u"second.bin", u"third.bin"};
  const std::string data(20000, 'd');
  formatter.RefuseWrite = 1;
  for (const auto& name : names) {
    PFILE_OBJECT f;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"\\" + name, FILE_CREATE, &f));
    ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, data));
    Close(f);  // its cleanup's flush fails: the data stays cached
  }
  formatter.RefuseWrite = 0;
  MediaRemoved(T);
  Settle();
  InsertAttachedMedium();
  Settle();
  for (const auto& name : names) {
    MemoryFormatter::Node* n = formatter.Find(name);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(data, std::string(n->Data.begin(), n->Data.end()));
  }
}

}  // namespace
