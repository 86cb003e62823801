// A lower filter for class stacks that watches the SCSI traffic the way the engine's and the
// hook service's filters do: it records the opcodes of the SRBs it passes, names itself in
// claims so that the class sends its SRBs through it, and counts its removals.
#pragma once
#include <gtest/gtest.h>
#include <nt/loader.h>
#include <nt/rtl.h>
#include <nt/scsi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace storage_test {

struct Spy {
  std::mutex Lock;
  std::vector<UCHAR> Opcodes;
  std::vector<UCHAR> PnpMinors;  // PnP requests seen, in order
  int Removes = 0;
  PDEVICE_OBJECT Filter = nullptr;
  std::vector<UCHAR> Take() {
    std::lock_guard<std::mutex> g(Lock);
    return std::exchange(Opcodes, {});
  }
  // The spy lives as long as the process; each fixture starts it afresh once its stack is up.
  void ForgetTraffic() {
    std::lock_guard<std::mutex> g(Lock);
    Opcodes.clear();
    PnpMinors.clear();
    Removes = 0;
    ReadsHeld = false;
  }

  // While held, READ commands wait in the filter (at most 10 s), so a test can keep a request
  // inside the class above it.
  void HoldReads(bool Hold) {
    std::lock_guard<std::mutex> g(Lock);
    ReadsHeld = Hold;
    GateChanged.notify_all();
  }
  int ReadsWaiting() {
    std::lock_guard<std::mutex> g(Lock);
    return Waiting;
  }
  void WaitWhileReadsHeld() {
    std::unique_lock<std::mutex> g(Lock);
    ++Waiting;
    GateChanged.wait_for(g, std::chrono::seconds(10), [this] { return !ReadsHeld; });
    --Waiting;
  }

 private:
  std::condition_variable GateChanged;
  bool ReadsHeld = false;
  int Waiting = 0;
};

inline Spy& TheSpy() {
  static Spy spy;
  return spy;
}

struct SpyExtension {
  PDEVICE_OBJECT Lower;
};

inline NTSTATUS SpyNamesItselfInClaim(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context) {
  static_cast<PSCSI_REQUEST_BLOCK>(Context)->DataBuffer = Device;
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  return STATUS_SUCCESS;
}

inline NTSTATUS SpyDispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  auto* ext = static_cast<SpyExtension*>(Device->DeviceExtension);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PDEVICE_OBJECT lower = ext->Lower;
  Spy& spy = TheSpy();
  if (sp->MajorFunction == IRP_MJ_SCSI) {
    PSCSI_REQUEST_BLOCK srb = sp->Parameters.Scsi.Srb;
    if (srb->Function == SRB_FUNCTION_EXECUTE_SCSI) {
      {
        std::lock_guard<std::mutex> g(spy.Lock);
        spy.Opcodes.push_back(srb->Cdb[0]);
      }
      if (srb->Cdb[0] == scsiop::kRead10) spy.WaitWhileReadsHeld();
    } else if (srb->Function == SRB_FUNCTION_CLAIM_DEVICE) {
      IoCopyCurrentIrpStackLocationToNext(Irp);
      IoSetCompletionRoutine(Irp, SpyNamesItselfInClaim, srb, TRUE, TRUE, TRUE);
      return IoCallDriver(lower, Irp);
    }
  }
  if (sp->MajorFunction == IRP_MJ_PNP) {
    {
      std::lock_guard<std::mutex> g(spy.Lock);
      spy.PnpMinors.push_back(sp->MinorFunction);
    }
    if (sp->MinorFunction == IRP_MN_REMOVE_DEVICE) {
      IoSkipCurrentIrpStackLocation(Irp);
      NTSTATUS s = IoCallDriver(lower, Irp);
      IoDetachDevice(lower);
      IoDeleteDevice(Device);
      spy.Removes++;
      if (spy.Filter == Device) spy.Filter = nullptr;
      return s;
    }
  }
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(lower, Irp);
}

inline NTSTATUS SpyAddDevice(PDRIVER_OBJECT Driver, PDEVICE_OBJECT Pdo) {
  PDEVICE_OBJECT dev;
  NTSTATUS s = IoCreateDevice(Driver, sizeof(SpyExtension), nullptr, Pdo->DeviceType, 0, FALSE, &dev);
  if (!NT_SUCCESS(s)) return s;
  static_cast<SpyExtension*>(dev->DeviceExtension)->Lower = IoAttachDeviceToDeviceStack(dev, Pdo);
  dev->Flags &= ~DO_DEVICE_INITIALIZING;
  TheSpy().Filter = dev;
  return STATUS_SUCCESS;
}

inline NTSTATUS SpyEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& f : Driver->MajorFunction) f = SpyDispatch;
  Driver->DriverExtension->AddDevice = SpyAddDevice;
  return STATUS_SUCCESS;
}

inline PDRIVER_OBJECT SpyDriver() {
  static PDRIVER_OBJECT driver = [] {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\CdbSpy");
    EXPECT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, SpyEntry));
    return NtFindDriver(u"CdbSpy");
  }();
  return driver;
}

// Sends a PnP request to the top of the stack Device belongs to and waits, as the PnP manager.
inline NTSTATUS SendPnpToStack(PDEVICE_OBJECT Device, UCHAR Minor) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(Device);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_PNP;
  sp->MinorFunction = Minor;
  NTSTATUS s = NtCallDriverAndWait(top, irp, nullptr);
  ObDereferenceObject(top);
  return s;
}

// Reads or writes through a file object on its device and waits.
inline NTSTATUS Transfer(PFILE_OBJECT File, UCHAR Major, PVOID Buffer, ULONG Length, LONGLONG Offset,
                         ULONG_PTR* Moved = nullptr) {
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(File);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  LARGE_INTEGER at;
  at.QuadPart = Offset;
  PIRP irp = IoBuildSynchronousFsdRequest(Major, dev, Buffer, Length, &at, &done, &iosb);
  IoGetNextIrpStackLocation(irp)->FileObject = File;
  if (IoCallDriver(dev, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  if (Moved) *Moved = iosb.Information;
  return iosb.Status;
}

}  // namespace storage_test
