// Hard-error pop-ups of file systems. The machine has no one at the screen; a responder set by
// the host or a test answers, and without one every pop-up is cancelled.
#include <nt/ex.h>
#include <nt/rtl.h>
#include <nt/ob.h>
#include <nt/workqueue.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "hook_slot.h"
#include "io/io_fs_internal.h"
#include "ob/object.h"

namespace nt {
namespace {

constexpr ULONG kHardErrorTag = TAG4('I', 'o', 'H', 'e');

HookSlot<PNT_HARD_ERROR_RESPONDER>& TheResponder() {
  static auto* r = new HookSlot<PNT_HARD_ERROR_RESPONDER>;
  return *r;
}

HookSlot<PNT_INFORMATIONAL_LISTENER>& TheListener() {
  static auto* l = new HookSlot<PNT_INFORMATIONAL_LISTENER>;
  return *l;
}

// An informational pop-up on its way: the status and a copy of its text.
struct InformationPacket {
  WORK_QUEUE_ITEM Item;
  NTSTATUS Status;
  std::u16string Text;
};

VOID ShowInformation(PVOID Parameter) {
  std::unique_ptr<InformationPacket> p(static_cast<InformationPacket*>(Parameter));
  UNICODE_STRING text;
  text.Buffer = p->Text.data();
  text.Length = text.MaximumLength = static_cast<USHORT>(p->Text.size() * sizeof(WCHAR));
  auto [listener, context] = TheListener().Get();
  if (listener) {
    listener(p->Status, &text, context);
    return;
  }
  std::fprintf(stderr, "ntoskrnl: pop-up 0x%08X: %s\n", static_cast<unsigned>(p->Status), Narrow(p->Text).c_str());
}

struct HardErrorPacket {
  WORK_QUEUE_ITEM Item;
  PIRP Irp;
  PVPB Vpb;
  PDEVICE_OBJECT Device;
};

NT_HARD_ERROR_RESPONSE Ask(NTSTATUS Status, PVPB Vpb, PDEVICE_OBJECT Device) {
  auto [routine, context] = TheResponder().Get();
  return routine ? routine(Status, Vpb, Device, context) : NtHardErrorCancel;
}

VOID ShowPopUp(PVOID Parameter) {
  auto* p = static_cast<HardErrorPacket*>(Parameter);
  PIRP irp = p->Irp;
  NT_HARD_ERROR_RESPONSE answer = Ask(irp->IoStatus.Status, p->Vpb, p->Device);
  if (p->Device) ObDereferenceObject(p->Device);
  ExFreePoolWithTag(p, kHardErrorTag);
  if (answer == NtHardErrorRetry) {
    // The file system gets the request again at its own stack location.
    PDEVICE_OBJECT fileSystem = IoGetCurrentIrpStackLocation(irp)->DeviceObject;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoSkipCurrentIrpStackLocation(irp);
    IoCallDriver(fileSystem, irp);
    return;
  }
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // namespace
}  // namespace nt

using namespace nt;

NTKERNELAPI VOID NtSetHardErrorResponder(PNT_HARD_ERROR_RESPONDER Responder, PVOID Context) {
  TheResponder().Set(Responder, Context);
}

NTKERNELAPI VOID NtSetInformationalHardErrorListener(PNT_INFORMATIONAL_LISTENER Listener, PVOID Context) {
  TheListener().Set(Listener, Context);
}

NTKERNELAPI BOOLEAN IoRaiseInformationalHardError(NTSTATUS ErrorStatus, PUNICODE_STRING String, PKTHREAD) {
  auto* p = new (std::nothrow) InformationPacket;
  if (!p) return FALSE;
  p->Status = ErrorStatus;
  if (String && String->Buffer) p->Text.assign(String->Buffer, String->Length / sizeof(WCHAR));
  ExInitializeWorkItem(&p->Item, ShowInformation, p);
  ExQueueWorkItem(&p->Item, DelayedWorkQueue);
  return TRUE;
}

NTKERNELAPI VOID IoRaiseHardError(PIRP Irp, PVPB Vpb, PDEVICE_OBJECT RealDeviceObject) {
  auto* p = static_cast<HardErrorPacket*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(HardErrorPacket), kHardErrorTag));
  if (!p) {
    // No room to ask: as if cancelled.
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return;
  }
  p->Irp = Irp;
  p->Vpb = Vpb;
  p->Device = RealDeviceObject;
  if (RealDeviceObject) ObReferenceObject(RealDeviceObject);
  ExInitializeWorkItem(&p->Item, ShowPopUp, p);
  ExQueueWorkItem(&p->Item, DelayedWorkQueue);
}
