// A mount that waits in the core's queue longer than the optical layer's pause between two
// checks of the medium: the walk's own check meets the drive opened anew, which says its medium
// went and came back. The volume the walk mounts stays, and the next check mounts nothing again.
#include <fscore/status.h>

#include "control/operation_record.h"
#include "write_once_machine.h"

namespace {

using namespace udfa_test;

// A program's mount, or the automatic one a medium's arrival queues.
class HeldCoreMount : public WriteOnceMachine, public testing::WithParamInterface<bool> {
 protected:
  ::Drive* CoreDrive() {
    return InCore([&] { return DriveFromTable(Drive()); });
  }
  // The mount's handle, queued as its kind is.
  ULONG QueueMount(::Drive* D) {
    if (!GetParam())
      return InCore([&] { return fscore::QueueDriveOperation(Drive(), 0, OP_MOUNT, 0, nullptr, nullptr, 0, nullptr); });
    return InCore([&] { return QueuePendingAutoMount(D, D->MediaInstanceCounter) ? D->PendingAutoMount : 0u; });
  }
  // Whether the mount has ended; the automatic one frees its own record.
  bool MountDone(::Drive* D, ULONG Mount) {
    return InCore([&] { return GetParam() ? D->PendingAutoMount == 0 && !(D->CoreStatus3 & S3_BUSY) : IsOperationDone(Mount) != FALSE; });
  }
};

TEST_P(HeldCoreMount, TheVolumeItMountsStays) {
  FormatBlank("CD-R");
  ASSERT_FALSE(HasFatalFailure());
  const Bytes data = testtools::PatternBytes(3000, 3);
  PutFile(u"\\KEPT.BIN", data);
  ASSERT_EQ(0u, CoreDismount(0));
  ::Drive* d = CoreDrive();

  // Another's work holds the drive while the mount waits behind it.
  InCore([&] { DriveLockExclusive(d); });
  const ULONG mount = QueueMount(d);
  InCore([] { ThreadSleep(kMediaCheckIntervalMs); });
  InCore([&] { DriveLockRelease(d); });
  ASSERT_NE(0u, mount);
  ASSERT_TRUE(WaitUntil([&] { return MountDone(d, mount); }, "the held mount", [] { InCore([] { ThreadSleep(10); }); }));
  if (!GetParam()) {
    OperationStatus status{};
    InCore([&] { return GetOperationStatus(mount, &status) && fscore::FreeOperation(mount); });
    EXPECT_EQ(ULONG(RESULT_SUCCESS), status.Result);
  }

  // What the walk's check queued has run, and so has the layer's next check.
  UdfaVolume* mounted = Volume();
  const ULONG instance = InCore([&] { return d->MediaInstanceCounter; });
  RunCoreOperation(OP_ENABLE);
  InCore([] { ThreadSleep(kMediaCheckIntervalMs); });
  RunCoreOperation(OP_ENABLE);
  EXPECT_NE(nullptr, mounted);
  EXPECT_EQ(mounted, Volume()) << "the volume the mount made was taken down";
  EXPECT_EQ(instance, InCore([&] { return d->MediaInstanceCounter; })) << "dismounted or mounted again";
  EXPECT_TRUE(InCore([&] { return d->Mounted != 0 && (d->MediaStateWord & MEDIA_STATE_PRESENT) != 0; }));
  EXPECT_EQ(data, ReadBack(u"\\KEPT.BIN"));
}

INSTANTIATE_TEST_SUITE_P(Mounts, HeldCoreMount, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& I) { return I.param ? "Automatic" : "Requested"; });

}  // namespace
