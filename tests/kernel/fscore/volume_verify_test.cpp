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

// A verify that finds the drive empty leaves the volume waiting for its medium, a file open
// with data still cached. The drive then mounts a disc with the same serial and label (the
// medium back, or a copy of it) from what is on it: the old volume and its cache are not taken
// up again, and the data that never reached the disc goes nowhere else.
TEST_F(Verify, AMediumBackAfterTheDriveRemountedIsReadAfreshNotFromTheOldCache) {
  PutFile(u"\\kept.txt", "on the disc");
  PFILE_OBJECT held;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\unsaved.txt", FILE_CREATE, &held));
  ASSERT_EQ(STATUS_SUCCESS, Write(held, 0, "never reached the disc"));
  PVPB oldVpb = held->Vpb;

  fake.Status2 &= ~S2_RECOGNIZED;
  TestCdRom::Device->Flags |= DO_VERIFY_VOLUME;
  PFILE_OBJECT f;
  EXPECT_FALSE(NT_SUCCESS(Open(u"\\kept.txt", FILE_OPEN, &f))) << "nothing to mount while the drive is empty";
  MediaRemoved(T);
  Settle();
  formatter.ReplaceMedium(formatter.Serial);
  formatter.AddFile(u"kept.txt", "on the disc");
  InsertAttachedMedium();
  Settle();

  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept.txt", FILE_OPEN, &f));
  EXPECT_NE(oldVpb, f->Vpb) << "the medium got a volume of its own";
  Close(f);
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\unsaved.txt", FILE_OPEN, &f));
  std::string back;
  EXPECT_FALSE(NT_SUCCESS(Read(held, 0, 5, &back))) << "the old handle reads nothing of the new volume";
  IO_STATUS_BLOCK iosb{};
  NTSTATUS flushed = InformationRequest(IRP_MJ_FLUSH_BUFFERS, held, FileBasicInformation, nullptr, 0, &iosb);
  EXPECT_FALSE(NT_SUCCESS(flushed)) << "the flush of data that never reached the disc fails: " << std::hex << flushed;
  Close(held);
  Unlocked([] { return CcWaitForCurrentLazyWriterActivity(); });
  EXPECT_EQ(nullptr, formatter.Find(u"unsaved.txt")) << "the old cache reached the new medium";
}

// The medium was swapped for a copy of itself (same serial and label) and the drive has not
// polled since: the first open asks the drive, whose check finds the old medium gone and the
// copy in, and is answered from the copy, never from the old volume's records or cache.
TEST_F(Verify, TheFirstOpenAfterASwapTheDriveHasNotSeenYetFindsTheNewMedium) {
  PutFile(u"\\kept.txt", "on the disc");
  PFILE_OBJECT held;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\unsaved.txt", FILE_CREATE, &held));
  ASSERT_EQ(STATUS_SUCCESS, Write(held, 0, "never reached the disc"));
  PVPB oldVpb = held->Vpb;
  formatter.ReplaceMedium(formatter.Serial);
  formatter.AddFile(u"kept.txt", "on the copy");
  ULONG checks = 0;
  fake.OnPoll = [&] {
    if (checks++) return;
    MediaRemoved(T);
    InsertAttachedMedium();
  };

  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept.txt", FILE_OPEN, &f));
  fake.OnPoll = nullptr;
  EXPECT_NE(0u, checks) << "the open asked the drive about its medium";
  EXPECT_NE(oldVpb, f->Vpb) << "the copy got a volume of its own";
  std::string back;
  EXPECT_EQ(STATUS_SUCCESS, Read(f, 0, 11, &back));
  EXPECT_EQ("on the copy", back);
  Close(f);
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\unsaved.txt", FILE_OPEN, &f));
  IO_STATUS_BLOCK iosb{};
  NTSTATUS flushed = InformationRequest(IRP_MJ_FLUSH_BUFFERS, held, FileBasicInformation, nullptr, 0, &iosb);
  EXPECT_FALSE(NT_SUCCESS(flushed)) << "the writer learns that its data never reached the disc";
  Close(held);
  Unlocked([] { return CcWaitForCurrentLazyWriterActivity(); });
  EXPECT_EQ(nullptr, formatter.Find(u"unsaved.txt")) << "the old cache reached the copy";
}

// A program still holds a file of the medium taken out: the drive lets go of the medium's
// volume all the same, so the next medium mounts at once instead of when that file closes.
TEST_F(Verify, AMediumTakenOutWhileAFileOfItIsHeldLeavesTheDriveForTheNext) {
  PFILE_OBJECT held;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\held.txt", FILE_CREATE, &held));
  ASSERT_EQ(STATUS_SUCCESS, Write(held, 0, "never reached the disc"));
  PVPB oldVpb = held->Vpb;
  ULONG unmounts = fake.Unmounts;
  MediaRemoved(T);
  Settle();
  EXPECT_EQ(unmounts + 1, fake.Unmounts) << "the drive kept the volume of a medium that is gone";
  EXPECT_EQ(0u, fake.LastUnmountFlags & OPFLAG_UNMOUNT_EJECT) << "nothing is ejected";
  EXPECT_FALSE(NT_SUCCESS(Write(held, 0, "late"))) << "the holder's write went to the old volume's cache";

  formatter.ReplaceMedium(0x5678);
  formatter.AddFile(u"next.txt", "on the next medium");
  InsertAttachedMedium();
  Settle();
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\next.txt", FILE_OPEN, &f));
  EXPECT_NE(oldVpb, f->Vpb);
  Close(f);
  Close(held);
}

// A closed file's data the formatter could not take stays cached; the medium is then swapped for
// a copy. The verify that finds the copy leaves that data to the lazy writer, which gives it up
// and tells the user which file lost it, instead of dropping it unreported.
TEST_F(Verify, DataAClosedFileLeftInTheCacheWhenTheMediumWentIsReportedLost) {
  PopUpsSeen popUps;
  formatter.RefuseWrite = 1;
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\left.bin", FILE_CREATE, &f));
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, std::string(10000, 'l')));
  Close(f);  // its cleanup's flush fails: the data stays cached
  formatter.ReplaceMedium(formatter.Serial);
  ULONG checks = 0;
  fake.OnPoll = [&] {
    if (checks++) return;
    MediaRemoved(T);
    InsertAttachedMedium();
  };
  PFILE_OBJECT other;
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\left.bin", FILE_OPEN, &other));
  fake.OnPoll = nullptr;
  for (int pass = 0; pass < kLazyWriterAttempts; ++pass)
    Unlocked([] { return CcWaitForCurrentLazyWriterActivity(); });
  ASSERT_TRUE(WaitInCore([&] { return popUps.Count() != 0; }, "the pop-up of the lost write"));
  EXPECT_EQ(STATUS_LOST_WRITEBEHIND_DATA, popUps.Shown.at(0).first);
  EXPECT_EQ(u"\\left.bin", popUps.Shown.at(0).second);
  formatter.RefuseWrite = 0;
  EXPECT_EQ(nullptr, formatter.Find(u"left.bin")) << "the old cache reached the copy";
}

}  // namespace
