#include <storage/recorder_reservation_driver.h>

#include <shared/recorder_reservation.h>

#include <cstring>
#include <map>
#include <mutex>

#include <nt/loader.h>

#include <algorithm>
#include <utility>

#include "class_device.h"

namespace storage {

namespace {

struct Holding {
  ULONG Client = 0;
  std::string Owner;
  USHORT Mode = 0;
};

struct State {
  std::mutex Lock;
  PDRIVER_OBJECT Driver = nullptr;
  std::u16string DeviceName;
  std::u16string LinkName;
  bool Fail = false;
  std::map<ULONG, Holding> Holders;
  std::vector<ULONG> Requests;
};

State& Stand() {
  static State s;
  return s;
}

std::string OwnerOf(const RecorderReservation& R) {
  return std::string(R.Owner, strnlen(R.Owner, sizeof(R.Owner)));
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  const ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
  const ULONG in = sp->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = sp->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<UCHAR*>(Irp->AssociatedIrp.SystemBuffer);
  State& s = Stand();
  std::lock_guard<std::mutex> g(s.Lock);
  s.Requests.push_back(code);
  if (s.Fail) return CompleteIrp(Irp, STATUS_UNSUCCESSFUL);
  switch (code) {
    case KWR4_IOCTL_ATTACH:
    case KWR4_IOCTL_REGISTER:
    case KWR4_IOCTL_UNREGISTER:
      if (in < sizeof(ULONG) || !buffer) return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
      return CompleteIrp(Irp, STATUS_SUCCESS, code == KWR4_IOCTL_ATTACH && out >= sizeof(ULONG) ? sizeof(ULONG) : 0);
    case KWR4_IOCTL_RESERVE:
    case KWR4_IOCTL_RELEASE:
    case KWR4_IOCTL_QUERY:
      break;
    default:
      return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  if (in < sizeof(RecorderReservation) || out < sizeof(RecorderReservation) || !buffer)
    return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
  RecorderReservation r;
  std::memcpy(&r, buffer, sizeof(r));
  auto held = s.Holders.find(r.Letter);
  RecorderReservation reply;
  std::memset(&reply, 0, sizeof(reply));
  if (code == KWR4_IOCTL_RESERVE) {
    if (held != s.Holders.end() && held->second.Client != r.Client) {
      SetReservationReply(&reply, 1);  // held by another client
    } else {
      s.Holders[r.Letter] = Holding{r.Client, OwnerOf(r), r.Mode};
    }
  } else if (code == KWR4_IOCTL_RELEASE) {
    if (held == s.Holders.end() || held->second.Client != r.Client)
      return CompleteIrp(Irp, STATUS_INVALID_DEVICE_STATE);
    s.Holders.erase(held);
  } else if (held != s.Holders.end()) {
    SetReservationReply(&reply, 1);
    std::memcpy(reply.Owner, held->second.Owner.data(), std::min(held->second.Owner.size(), sizeof(reply.Owner) - 1));
  }
  std::memcpy(buffer, &reply, sizeof(reply));
  return CompleteIrp(Irp, STATUS_SUCCESS, sizeof(reply));
}

NTSTATUS OpenClose(PDEVICE_OBJECT, PIRP Irp) { return CompleteIrp(Irp, STATUS_SUCCESS); }

// "\??\KWR4_XP" for "\Device\KWR4_XP": the name by which the maker's runtime and other
// programs open the device.
std::u16string LinkFor(const std::u16string& Device) {
  return u"\\??\\" + Device.substr(Device.find_last_of(u'\\') + 1);
}

NTSTATUS Initialize(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  State& s = Stand();
  Driver->MajorFunction[IRP_MJ_CREATE] = OpenClose;
  Driver->MajorFunction[IRP_MJ_CLEANUP] = OpenClose;
  Driver->MajorFunction[IRP_MJ_CLOSE] = OpenClose;
  Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(s.DeviceName.c_str()));
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  device->Flags |= DO_BUFFERED_IO;
  s.LinkName = LinkFor(s.DeviceName);
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, reinterpret_cast<PCWSTR>(s.LinkName.c_str()));
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    s.LinkName.clear();
  }
  return status;
}

}  // namespace

NTSTATUS RecorderReservationDriver::Start(const WCHAR* DeviceName) {
  State& s = Stand();
  if (s.Driver) return STATUS_OBJECT_NAME_COLLISION;
  s.DeviceName = reinterpret_cast<const char16_t*>(DeviceName);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Driver\\KWR4");
  NTSTATUS status = IoCreateDriver(&name, Initialize);
  if (NT_SUCCESS(status)) s.Driver = NtFindDriver(u"KWR4");
  return status;
}

void RecorderReservationDriver::Stop() {
  State& s = Stand();
  if (!s.LinkName.empty()) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, reinterpret_cast<PCWSTR>(s.LinkName.c_str()));
    IoDeleteSymbolicLink(&link);
    s.LinkName.clear();
  }
  if (s.Driver) IoDeleteDriver(s.Driver);
  std::lock_guard<std::mutex> g(s.Lock);
  s.Driver = nullptr;
  s.Fail = false;
  s.Holders.clear();
  s.Requests.clear();
}

void RecorderReservationDriver::FailRequests(bool Fail) {
  std::lock_guard<std::mutex> g(Stand().Lock);
  Stand().Fail = Fail;
}

void RecorderReservationDriver::HoldFor(ULONG Letter, ULONG Client, const std::string& Owner) {
  std::lock_guard<std::mutex> g(Stand().Lock);
  Stand().Holders[Letter] = Holding{Client, Owner, RESERVATION_MODE_EXCLUSIVE};
}

std::string RecorderReservationDriver::Holder(ULONG Letter) {
  std::lock_guard<std::mutex> g(Stand().Lock);
  auto h = Stand().Holders.find(Letter);
  return h == Stand().Holders.end() ? "" : h->second.Owner;
}

std::vector<ULONG> RecorderReservationDriver::TakeRequests() {
  std::lock_guard<std::mutex> g(Stand().Lock);
  return std::exchange(Stand().Requests, {});
}

}  // namespace storage
