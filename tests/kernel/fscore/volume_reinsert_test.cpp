// The medium leaves the drive and comes back while a file of it is open: the drive purges the
// old volume, and the medium in the drive is mounted as a volume of its own.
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
