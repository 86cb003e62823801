// Removal of the device under a volume: asked first (granted only when nothing holds the
// volume, then flushed and unmounted), cancelled, or forced by the device going away.
#include "volume_fixture.h"

namespace {

struct VolumePnp : VolumeTest {
  // The volume's device, learned through a volume open that is closed again.
  PDEVICE_OBJECT VolumeDevice() {
    PFILE_OBJECT volume;
    EXPECT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume, FILE_GENERIC_READ));
    PDEVICE_OBJECT device = IoGetRelatedDeviceObject(volume);
    Close(volume);
    return device;
  }
  static NTSTATUS SendPnp(PDEVICE_OBJECT Device, UCHAR Minor) {
    return Unlocked([&] {
      PIRP irp = IoAllocateIrp(Device->StackSize, FALSE);
      irp->Tail.Overlay.Thread = KeGetCurrentThread();
      irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
      PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
      sp->MajorFunction = IRP_MJ_PNP;
      sp->MinorFunction = Minor;
      IO_STATUS_BLOCK iosb{};
      return NtCallDriverAndWait(Device, irp, &iosb);
    });
  }
};

TEST_F(VolumePnp, AnUnusedVolumeGrantsRemovalAndIsUnmounted) {
  PDEVICE_OBJECT device = VolumeDevice();
  ULONG flushes = fake.Flushes;
  EXPECT_EQ(STATUS_SUCCESS, SendPnp(device, IRP_MN_QUERY_REMOVE_DEVICE));
  EXPECT_EQ(flushes + 1, fake.Flushes) << "flushed before the device is let go";
  EXPECT_EQ(1u, fake.Unmounts);
  EXPECT_EQ(0u, fake.LastUnmountFlags);
}

TEST_F(VolumePnp, AVolumeInUseRefusesRemovalAndStaysUsableAfterTheCancel) {
  PutFile(u"\\kept", "still here");
  PDEVICE_OBJECT device = VolumeDevice();
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept", FILE_OPEN, &f, FILE_GENERIC_READ));
  EXPECT_EQ(STATUS_DEVICE_BUSY, SendPnp(device, IRP_MN_QUERY_REMOVE_DEVICE));
  EXPECT_EQ(STATUS_SUCCESS, SendPnp(device, IRP_MN_CANCEL_REMOVE_DEVICE));
  EXPECT_EQ(0u, fake.Unmounts);
  std::string text;
  EXPECT_EQ(STATUS_SUCCESS, Read(f, 0, 64, &text));
  EXPECT_EQ("still here", text);
  // Requests the core has no part in reach the device below as they are.
  EXPECT_EQ(STATUS_SUCCESS, SendPnp(device, IRP_MN_QUERY_CAPABILITIES));
  Close(f);
}

TEST_F(VolumePnp, ADeviceThatWentLeavesOpenFilesFailingUntilClosed) {
  PutFile(u"\\lost", "data");
  PDEVICE_OBJECT device = VolumeDevice();
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\lost", FILE_OPEN, &f, FILE_GENERIC_READ));
  EXPECT_EQ(STATUS_SUCCESS, SendPnp(device, IRP_MN_SURPRISE_REMOVAL));
  std::string text;
  EXPECT_FALSE(NT_SUCCESS(Read(f, 0, 4, &text)));
  EXPECT_EQ(STATUS_SUCCESS, Close(f));
}

}  // namespace
