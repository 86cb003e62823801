// Oplocks (never granted) and volume events announced by file systems.
#include <gtest/gtest.h>
#include <nt/fsrtl.h>

#include <vector>

#include "test_irps.h"

namespace {

// An oplock request or acknowledgement as a file system passes it on.
NTSTATUS SendOplockFsctl(POPLOCK Oplock, ULONG Function) {
  PIRP irp = IoAllocateIrp(1, FALSE);
  IO_STATUS_BLOCK iosb = {};
  // The status block can live on the stack because the request is completed before this function
  // returns.
  irp->UserIosb = &iosb;
  IoSetNextIrpStackLocation(irp);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  sp->MinorFunction = IRP_MN_USER_FS_REQUEST;
  sp->Parameters.FileSystemControl.FsControlCode = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, Function, METHOD_BUFFERED, FILE_ANY_ACCESS);
  // The call completes the IRP, so afterwards only the local status block is read, not the IRP.
  NTSTATUS s = FsRtlOplockFsctrl(Oplock, irp, 1);
  EXPECT_EQ(s, iosb.Status);
  return s;
}

TEST(Oplock, RequestsAreRefusedSoNothingEverWaitsForABreak) {
  OPLOCK oplock;
  FsRtlInitializeOplock(&oplock);
  struct Case {
    ULONG Function;
    NTSTATUS Expected;
  };
  const Case cases[] = {
      {0, STATUS_OPLOCK_NOT_GRANTED},       // level 1
      {1, STATUS_OPLOCK_NOT_GRANTED},       // level 2
      {2, STATUS_OPLOCK_NOT_GRANTED},       // batch
      {3, STATUS_INVALID_OPLOCK_PROTOCOL},  // an acknowledgement of a break never sent
      {5, STATUS_INVALID_OPLOCK_PROTOCOL},
  };
  // Runs the rows against one oplock, so a refused request must leave no state that changes the
  // next answer.
  for (const Case& c : cases) EXPECT_EQ(c.Expected, SendOplockFsctl(&oplock, c.Function)) << c.Function;
  EXPECT_TRUE(FsRtlOplockIsFastIoPossible(&oplock));
  EXPECT_FALSE(FsRtlCurrentBatchOplock(&oplock));
  // No IRP is needed here, since with no oplock granted there is no break to wait for.
  EXPECT_EQ(STATUS_SUCCESS, FsRtlCheckOplock(&oplock, nullptr, nullptr, nullptr, nullptr));
  FsRtlUninitializeOplock(&oplock);
}

struct Heard {
  PDEVICE_OBJECT Device;
  ULONG Event;
  bool operator==(const Heard& O) const { return Device == O.Device && Event == O.Event; }
};

// Context is the vector given at registration; events are appended in order of arrival.
VOID Listen(PDEVICE_OBJECT Device, ULONG Event, PVOID Context) {
  static_cast<std::vector<Heard>*>(Context)->push_back({Device, Event});
}

TEST(VolumeEvent, ReachesTheListenerWithTheVolumesRealDevice) {
  std::vector<Heard> heard;
  NtSetVolumeEventListener(Listen, &heard);
  DEVICE_OBJECT real{}, volume{};
  VPB vpb{};
  vpb.RealDevice = &real;
  FILE_OBJECT onVolume{};
  // The file's own device differs from the real one, so the listener can only get the right device
  // through the VPB.
  onVolume.DeviceObject = &volume;
  onVolume.Vpb = &vpb;
  EXPECT_EQ(STATUS_SUCCESS, FsRtlNotifyVolumeEvent(&onVolume, FSRTL_VOLUME_MOUNT));
  EXPECT_EQ(STATUS_SUCCESS, FsRtlNotifyVolumeEvent(&onVolume, FSRTL_VOLUME_LOCK));
  // An unknown event code is refused before it reaches the listener, so it must not show up in the
  // final list.
  EXPECT_EQ(STATUS_INVALID_PARAMETER, FsRtlNotifyVolumeEvent(&onVolume, 99));
  // Removes the listener, which holds a pointer to the local vector. The unlock event after it
  // still succeeds but is not recorded, leaving two entries.
  NtSetVolumeEventListener(nullptr, nullptr);
  EXPECT_EQ(STATUS_SUCCESS, FsRtlNotifyVolumeEvent(&onVolume, FSRTL_VOLUME_UNLOCK));  // nobody listens
  EXPECT_EQ((std::vector<Heard>{{&real, FSRTL_VOLUME_MOUNT}, {&real, FSRTL_VOLUME_LOCK}}), heard);
}

}  // namespace
