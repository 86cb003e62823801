// A mounted volume as programs meet it: the core started with its driver object (so that it
// registers its file system), drive E: with the fake optical layer and the memory formatter
// claimed by the mount walk, and a CD-ROM device behind "\??\E:" whose first open mounts the
// volume through the I/O manager. File calls run with the system lock released, as a program's
// calls reach the core.
#pragma once
#include <nt/io_fs.h>
#include <nt/loader.h>
#include <nt/mm.h>

#include <cstring>

#include <string>
#include <utility>

#include "core_driver.h"
#include "fake_optical_layer.h"
#include "filesystem/fs_request.h"
#include "memory_formatter.h"
#include "pop_ups_seen.h"

// The drive's device: answers every request itself; its blocks all hold BLOCK_FILL.
struct TestCdRom {
  static inline PDEVICE_OBJECT Device = nullptr;
  static constexpr UCHAR BLOCK_FILL = 0x5A;
  static inline ULONG ControlRequests = 0;  // device control requests that reached the device
  static inline ULONG ReadRequests = 0;     // reads that reached the device
  // Set: the next transfer stays pending in Held until CompleteHeld, as a busy device's does.
  static inline bool HoldTransfers = false;
  static inline PIRP Held = nullptr;
  static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    Irp->IoStatus.Information = 0;
    if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL) ++ControlRequests;
    if (sp->MajorFunction == IRP_MJ_READ) ++ReadRequests;
    bool transfer = sp->MajorFunction == IRP_MJ_READ || sp->MajorFunction == IRP_MJ_WRITE;
    if (transfer && std::exchange(HoldTransfers, false)) {
      IoMarkIrpPending(Irp);
      Held = Irp;
      return STATUS_PENDING;
    }
    Complete(Irp);
    return STATUS_SUCCESS;
  }
  static void CompleteHeld() { Complete(std::exchange(Held, nullptr)); }
  static void Complete(PIRP Irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    if (sp->MajorFunction == IRP_MJ_READ || sp->MajorFunction == IRP_MJ_WRITE) {
      ULONG length = sp->Parameters.Read.Length;
      if (sp->MajorFunction == IRP_MJ_READ) {
        PVOID buffer = Irp->MdlAddress ? MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority)
                                       : Irp->UserBuffer;
        memset(buffer, BLOCK_FILL, length);
      }
      Irp->IoStatus.Information = length;
    }
    Irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
  }
  static NTSTATUS Init(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
    for (auto& f : Driver->MajorFunction) f = Dispatch;
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\TestCdRom0");
    RtlInitUnicodeString(&link, u"\\??\\E:");
    NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_CD_ROM, FILE_REMOVABLE_MEDIA, FALSE, &Device);
    if (!NT_SUCCESS(s)) return s;
    Device->Flags &= ~DO_DEVICE_INITIALIZING;
    return IoCreateSymbolicLink(&link, &name);
  }
};

// Runs Body with the system lock given up, as a program's request arrives.
template <typename F>
auto Unlocked(F Body) {
  SystemContext* token = ThreadBeginPreemptive();
  auto result = Body();
  ThreadEndPreemptive(token);
  return result;
}

// Whether no thread holds the resource: it is taken at once, and not as this thread's recursion.
inline bool NobodyHolds(PERESOURCE Resource) {
  if (!ExAcquireResourceExclusiveLite(Resource, FALSE)) return false;
  const bool alone = ExIsResourceAcquiredSharedLite(Resource) == 1;
  ExReleaseResourceLite(Resource);
  return alone;
}

struct VolumeTest : FakeDriveTest {
  // The lazy writer's passes over data it cannot write before it gives the data up.
  static constexpr int kLazyWriterAttempts = 3;
  MemoryFormatter formatter;
  PDRIVER_OBJECT core = nullptr;

  void SetUp() override {
    ASSERT_EQ(STATUS_SUCCESS, StartCoreDriver(&core));
    ASSERT_NE(nullptr, FsData.FileSystemDeviceObject);
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, u"\\Driver\\TestCdRom");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, TestCdRom::Init));
    T = AttachDrive('E', 0);
    ASSERT_NE(nullptr, T);
    D = DriveFromTable(T);
    fake.Install(T);
    fake.Status1 = S1_MEDIAPRESENT | S1_PHYSWRITABLE | S1_WRITABLE_DRIVE;
    ASSERT_TRUE(formatter.Register());
    Enable();
    InsertAttachedMedium();
    Settle();
    ASSERT_EQ(1u, formatter.Claims) << "the mount walk claimed the drive for the formatter";
  }

  void TearDown() override {
    Unlocked([] {
      // The lazy writer lets go of closed files' caches; their closes end the volumes of
      // devices that went before the shutdown looks for them. Data a medium that went never
      // took is given up only after the writer's last attempt.
      for (int pass = 0; pass <= kLazyWriterAttempts; ++pass) CcWaitForCurrentLazyWriterActivity();
      NtShutdownSystem();
      return 0;
    });
    if (T) ReleaseDrive(T);
    T = nullptr;
    CoreTeardown();
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\??\\E:");
    IoDeleteSymbolicLink(&link);
    IoDeleteDriver(TestCdRom::Device->DriverObject);
    TestCdRom::Device = nullptr;
    TestCdRom::ControlRequests = 0;
    TestCdRom::ReadRequests = 0;
    TestCdRom::HoldTransfers = false;
    TestCdRom::Held = nullptr;
    IoDeleteDriver(core);
  }

  static std::u16string OnE(const std::u16string& Path) { return u"\\??\\E:" + Path; }

  NTSTATUS Open(const std::u16string& Path, ULONG Disposition, PFILE_OBJECT* File,
                ACCESS_MASK Access = FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                ULONG Share = FILE_SHARE_READ | FILE_SHARE_WRITE, ULONG Options = 0,
                IO_STATUS_BLOCK* Iosb = nullptr) {
    std::u16string full = OnE(Path);
    *File = nullptr;
    return Unlocked([&] {
      return NtCreateFileObject(full.c_str(), Access, Share, Disposition,
                                Options | FILE_SYNCHRONOUS_IO_NONALERT, File, Iosb);
    });
  }
  static NTSTATUS Close(PFILE_OBJECT File) {
    return Unlocked([&] { return NtCloseFile(File); });
  }
  static NTSTATUS Write(PFILE_OBJECT File, LONGLONG Offset, const std::string& Data,
                        IO_STATUS_BLOCK* Iosb = nullptr) {
    LARGE_INTEGER at;
    at.QuadPart = Offset;
    std::string copy = Data;
    return Unlocked([&] {
      return NtWriteFileObject(File, copy.data(), static_cast<ULONG>(copy.size()), &at, Iosb);
    });
  }
  static NTSTATUS Read(PFILE_OBJECT File, LONGLONG Offset, ULONG Length, std::string* Out) {
    LARGE_INTEGER at;
    at.QuadPart = Offset;
    std::string buffer(Length, '\0');
    IO_STATUS_BLOCK iosb{};
    NTSTATUS s = Unlocked([&] { return NtReadFileObject(File, buffer.data(), Length, &at, &iosb); });
    buffer.resize(NT_SUCCESS(s) ? iosb.Information : 0);
    *Out = buffer;
    return s;
  }
  // A request on a file as the I/O manager sends it; Fill sets the buffer and parameters.
  template <typename F>
  static NTSTATUS SendFileRequest(PFILE_OBJECT File, UCHAR Major, UCHAR Minor, F Fill, IO_STATUS_BLOCK* Iosb) {
    return Unlocked([&] {
      PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(File);
      PIRP irp = IoAllocateIrp(dev->StackSize, FALSE);
      irp->Tail.Overlay.OriginalFileObject = File;
      irp->Tail.Overlay.Thread = KeGetCurrentThread();
      irp->Flags = IRP_SYNCHRONOUS_API;
      PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
      sp->MajorFunction = Major;
      sp->MinorFunction = Minor;
      sp->FileObject = File;
      Fill(irp, sp);
      return NtCallDriverAndWait(dev, irp, Iosb);
    });
  }
  // An information request: the record in a system buffer.
  static NTSTATUS InformationRequest(UCHAR Major, PFILE_OBJECT File, FILE_INFORMATION_CLASS Class, PVOID Buffer,
                                     ULONG Length, IO_STATUS_BLOCK* Iosb = nullptr, BOOLEAN ReplaceIfExists = FALSE) {
    return SendFileRequest(File, Major, 0, [&](PIRP Irp, PIO_STACK_LOCATION Sp) {
      Irp->AssociatedIrp.SystemBuffer = Buffer;
      if (Major == IRP_MJ_QUERY_VOLUME_INFORMATION) {
        Sp->Parameters.QueryVolume.Length = Length;
        Sp->Parameters.QueryVolume.FsInformationClass = static_cast<FS_INFORMATION_CLASS>(Class);
      } else if (Major == IRP_MJ_QUERY_INFORMATION) {
        Sp->Parameters.QueryFile.Length = Length;
        Sp->Parameters.QueryFile.FileInformationClass = Class;
      } else {
        Sp->Parameters.SetFile.Length = Length;
        Sp->Parameters.SetFile.FileInformationClass = Class;
        Sp->Parameters.SetFile.ReplaceIfExists = ReplaceIfExists;
      }
    }, Iosb);
  }
  template <typename Record>
  static NTSTATUS Query(PFILE_OBJECT File, FILE_INFORMATION_CLASS Class, Record* Out) {
    return InformationRequest(IRP_MJ_QUERY_INFORMATION, File, Class, Out, sizeof(Record));
  }
  template <typename Record>
  static NTSTATUS Set(PFILE_OBJECT File, FILE_INFORMATION_CLASS Class, Record Value) {
    return InformationRequest(IRP_MJ_SET_INFORMATION, File, Class, &Value, sizeof(Record));
  }

  // Creates Path with Text and closes it.
  // The volume mounted on E:.
  static Vcb* MountedVolume() {
    return ListIsEmpty(&FsData.VcbQueue) ? nullptr : FS_CONTAINING(FsData.VcbQueue.Flink, Vcb, VcbLinks);
  }
  // Whether the volume's lock was free whenever the drive rewound while Body ran.
  template <typename F>
  ::testing::AssertionResult VolumeLockFreeAtRewind(F Body) {
    Vcb* v = MountedVolume();
    if (!v) return ::testing::AssertionFailure() << "no volume";
    ULONG rewinds = 0, held = 0;
    fake.OnRewind = [&] {
      ++rewinds;
      if (!NobodyHolds(&v->VcbResource)) ++held;
    };
    Body();
    fake.OnRewind = nullptr;
    if (!rewinds) return ::testing::AssertionFailure() << "the drive never rewound";
    if (held) return ::testing::AssertionFailure() << "the volume's lock was held at " << held << " of " << rewinds << " rewinds";
    return ::testing::AssertionSuccess();
  }
  void PutFile(const std::u16string& Path, const std::string& Text) {
    PFILE_OBJECT f;
    ASSERT_EQ(STATUS_SUCCESS, Open(Path, FILE_OVERWRITE_IF, &f));
    ASSERT_EQ(STATUS_SUCCESS, Write(f, 0, Text));
    ASSERT_EQ(STATUS_SUCCESS, Close(f));
  }
};
