// Shutdown notification: devices that asked for IRP_MJ_SHUTDOWN, and sending it at shutdown.
#include <algorithm>
#include <vector>

#include <nt/loader.h>

#include "io/io_internal.h"

namespace nt {
namespace {

// Drivers register devices in one of two lists, and at shutdown each list is copied and its
// devices are sent IRP_MJ_SHUTDOWN one after another. One lock guards both lists but is not held
// while a driver runs, so references keep the devices alive instead. Each list entry owns one
// reference, and each snapshot entry another.
struct ShutdownLists {
  std::mutex Lock;
  std::vector<PDEVICE_OBJECT> Normal;      // in order of registration
  std::vector<PDEVICE_OBJECT> LastChance;
};

// Never deleted, so the lists stay usable while static objects are destroyed at exit.
ShutdownLists& Lists() {
  static auto* l = new ShutdownLists;
  return *l;
}

// Duplicates are kept: a device registered twice holds two references and is sent two requests.
NTSTATUS Register(PDEVICE_OBJECT Device, bool LastChance) {
  if (!Device) return STATUS_INVALID_PARAMETER;
  ObReferenceObject(Device);  // held by the entry
  ShutdownLists& l = Lists();
  std::lock_guard<std::mutex> g(l.Lock);
  (LastChance ? l.LastChance : l.Normal).push_back(Device);
  Device->Flags |= DO_SHUTDOWN_REGISTERED;
  return STATUS_SUCCESS;
}

void SendShutdown(PDEVICE_OBJECT Device) {
  if (IoDeviceIsGoing(Device)) return;
  // The request enters at the top of the stack, so attached filters see it first; the reference
  // keeps that top device until the call is done.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(Device);
  PIRP irp = IoAllocateIrpMustSucceed(top->StackSize);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_SHUTDOWN;
  NtCallDriverAndWait(top, irp, nullptr);
  ObDereferenceObject(top);
}

// Sends to a snapshot, newest first; the references keep devices that unregister meanwhile.
void ShutdownList(std::vector<PDEVICE_OBJECT> ShutdownLists::*List) {
  std::vector<PDEVICE_OBJECT> snapshot;
  {
    ShutdownLists& l = Lists();
    std::lock_guard<std::mutex> g(l.Lock);
    // Devices registered as A, B, C are told as C, B, A.
    snapshot.assign((l.*List).rbegin(), (l.*List).rend());
    for (PDEVICE_OBJECT d : snapshot) ObReferenceObject(d);
  }
  for (PDEVICE_OBJECT d : snapshot) {
    SendShutdown(d);
    ObDereferenceObject(d);
  }
}

}  // namespace
}  // namespace nt

using namespace nt;

NTKERNELAPI NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT DeviceObject) {
  return Register(DeviceObject, false);
}

NTKERNELAPI NTSTATUS IoRegisterLastChanceShutdownNotification(PDEVICE_OBJECT DeviceObject) {
  return Register(DeviceObject, true);
}

NTKERNELAPI VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT DeviceObject) {
  if (!DeviceObject) return;
  size_t removed = 0;
  {
    ShutdownLists& l = Lists();
    std::lock_guard<std::mutex> g(l.Lock);
    for (auto* list : {&l.Normal, &l.LastChance}) {
      auto end = std::remove(list->begin(), list->end(), DeviceObject);
      // One call drops every entry of the device from both lists; the count says how many
      // references to give back after the lock is released.
      removed += static_cast<size_t>(list->end() - end);
      list->erase(end, list->end());
    }
    DeviceObject->Flags &= ~DO_SHUTDOWN_REGISTERED;
  }
  while (removed--) ObDereferenceObject(DeviceObject);
}

NTKERNELAPI VOID NtShutdownSystem() {
  // The last-chance list is copied only after the normal devices have finished, so changes they
  // make to it still count.
  ShutdownList(&ShutdownLists::Normal);
  ShutdownList(&ShutdownLists::LastChance);
}
