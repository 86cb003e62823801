// Start and stop of the core's file system: it stays the first CD-ROM file system a mount asks,
// for a bounded number of late registrations, and a shutdown flushes, rewinds and dismounts
// its volumes.
#include <vector>

#include "volume_fixture.h"

namespace {

using FileSystemStart = VolumeTest;

PDEVICE_OBJECT FirstCdRomFileSystem() {
  PDEVICE_OBJECT first = nullptr;
  ULONG found = 0;
  NtEnumerateFileSystems(FILE_DEVICE_CD_ROM_FILE_SYSTEM, &first, 1, &found);  // the first only
  if (first) ObDereferenceObject(first);
  return first;
}

// Another CD-ROM file system that registers after the core.
struct LateFileSystem {
  PDRIVER_OBJECT Driver = nullptr;
  PDEVICE_OBJECT Device = nullptr;
  static inline PDEVICE_OBJECT Made = nullptr;
  static NTSTATUS Init(PDRIVER_OBJECT D, PUNICODE_STRING) {
    NTSTATUS s = IoCreateDevice(D, 0, nullptr, FILE_DEVICE_CD_ROM_FILE_SYSTEM, 0, FALSE, &Made);
    if (NT_SUCCESS(s)) Made->Flags &= ~DO_DEVICE_INITIALIZING;
    return s;
  }
  explicit LateFileSystem(int N) {
    std::u16string name = u"\\FileSystem\\Late" + std::u16string(1, static_cast<char16_t>(u'0' + N));
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name.c_str());
    EXPECT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, Init));
    Device = Made;
    Driver = Device->DriverObject;
    IoRegisterFileSystem(Device);
  }
  ~LateFileSystem() {
    IoUnregisterFileSystem(Device);
    IoDeleteDriver(Driver);
  }
};

TEST_F(FileSystemStart, TheCoreComesFirstAgainForFourLateFileSystemsButNotAFifth) {
  PDEVICE_OBJECT core = FsData.FileSystemDeviceObject;
  EXPECT_EQ(core, FirstCdRomFileSystem());
  std::vector<std::unique_ptr<LateFileSystem>> late;
  for (int i = 0; i < 4; ++i) {
    Unlocked([&] {
      late.push_back(std::make_unique<LateFileSystem>(i));
      return 0;
    });
    EXPECT_EQ(core, FirstCdRomFileSystem()) << "after late file system " << i;
  }
  Unlocked([&] {
    late.push_back(std::make_unique<LateFileSystem>(4));
    return 0;
  });
  EXPECT_EQ(late.back()->Device, FirstCdRomFileSystem());
  Unlocked([&] {
    late.clear();
    return 0;
  });
}

TEST_F(FileSystemStart, ShutdownFlushesRewindsAndDismountsAMountedVolume) {
  PutFile(u"\\last", "words");
  ASSERT_NE(nullptr, TestCdRom::Device->Vpb->DeviceObject);
  ULONG flushes = fake.Flushes, rewinds = fake.Rewinds;
  Unlocked([] {
    NtShutdownSystem();
    return 0;
  });
  EXPECT_GT(fake.Flushes, flushes);
  EXPECT_GT(fake.Rewinds, rewinds);
  EXPECT_EQ(nullptr, TestCdRom::Device->Vpb->DeviceObject) << "the volume is gone";
  EXPECT_EQ(0, TestCdRom::Device->Vpb->Flags & VPB_MOUNTED);
  EXPECT_TRUE(ListIsEmpty(&FsData.VcbQueue));
  EXPECT_EQ(0, formatter.OpenHandles());
  EXPECT_EQ("words", std::string(formatter.Find(u"last")->Data.begin(), formatter.Find(u"last")->Data.end()));
}

// The drive's flush and rewind run under the system lock, where the drive's own work may wait
// for the volume's lock: the shutdown must not hold it meanwhile.
TEST_F(FileSystemStart, ShutdownLeavesTheVolumesLockFreeWhileTheDriveFlushes) {
  PutFile(u"\\last", "words");
  EXPECT_TRUE(VolumeLockFreeAtRewind([] {
    Unlocked([] {
      NtShutdownSystem();
      return 0;
    });
  }));
  EXPECT_TRUE(ListIsEmpty(&FsData.VcbQueue)) << "the volume still went";
}

// What a file still open holds in the cache reaches the medium before the volume goes.
TEST_F(FileSystemStart, ShutdownWritesWhatAnOpenFileStillHasInTheCache) {
  PFILE_OBJECT f;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\open", FILE_CREATE, &f));
  const std::string data(30000, 'o');
  ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, data));
  Unlocked([] {
    NtShutdownSystem();
    return 0;
  });
  MemoryFormatter::Node* n = formatter.Find(u"open");
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(data, std::string(n->Data.begin(), n->Data.end()));
  Close(f);
}

}  // namespace
