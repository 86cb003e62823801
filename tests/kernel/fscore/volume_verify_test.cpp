// A medium change seen through the verify the device asks for: another medium is mounted as a
// new volume and the old handles fail cleanly; the same medium keeps its volume.
#include "volume_fixture.h"

namespace {

using Verify = VolumeTest;

TEST_F(Verify, AChangedMediumIsMountedAsANewVolumeAndOldHandlesFailCleanly) {
  PutFile(u"\\old.txt", "first medium");
  PFILE_OBJECT old;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\old.txt", FILE_OPEN, &old, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                                 FILE_SHARE_READ, FILE_NO_INTERMEDIATE_BUFFERING));
  PVPB oldVpb = old->Vpb;

  formatter.ReplaceMedium(0x5678);
  TestCdRom::Device->Flags |= DO_VERIFY_VOLUME;
  PFILE_OBJECT f;
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\old.txt", FILE_OPEN, &f));
  EXPECT_NE(oldVpb, TestCdRom::Device->Vpb) << "the new medium has a volume of its own";
  EXPECT_EQ(0x5678u, TestCdRom::Device->Vpb->SerialNumber);
  EXPECT_EQ(0u, TestCdRom::Device->Flags & DO_VERIFY_VOLUME);

  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\new.txt", FILE_CREATE, &f));
  EXPECT_EQ(TestCdRom::Device->Vpb, f->Vpb);
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, "second"));
  Close(f);

  std::string back;
  NTSTATUS s = Read(old, 0, 5, &back);
  EXPECT_FALSE(NT_SUCCESS(s)) << "a handle of the old medium reads nothing from the new one";
  EXPECT_EQ(STATUS_SUCCESS, Close(old));
  EXPECT_EQ("second", std::string(formatter.Find(u"new.txt")->Data.begin(), formatter.Find(u"new.txt")->Data.end()));
}

TEST_F(Verify, TheSameMediumKeepsItsVolumeAndHandles) {
  PutFile(u"\\stay.txt", "still here");
  PFILE_OBJECT held;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\stay.txt", FILE_OPEN, &held));
  PVPB vpb = held->Vpb;
  TestCdRom::Device->Flags |= DO_VERIFY_VOLUME;
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\stay.txt", FILE_OPEN, &f));
  EXPECT_EQ(vpb, f->Vpb);
  EXPECT_EQ(held->FsContext, f->FsContext);
  std::string back;
  EXPECT_EQ(STATUS_SUCCESS, Read(held, 0, 5, &back));
  EXPECT_EQ("still", back);
  Close(f);
  Close(held);
}

TEST_F(Verify, NoMediumAndAnUnrecognisedMediumMountNothing) {
  fake.Status2 &= ~S2_RECOGNIZED;
  PFILE_OBJECT f;
  EXPECT_EQ(STATUS_UNRECOGNIZED_VOLUME, Open(u"\\x", FILE_OPEN, &f));
  D->MediaStateWord &= ~MEDIA_STATE_PRESENT;
  fake.Status1 &= ~S1_MEDIAPRESENT;
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, Open(u"\\x", FILE_OPEN, &f));
  EXPECT_EQ(nullptr, TestCdRom::Device->Vpb->DeviceObject);
}

}  // namespace
