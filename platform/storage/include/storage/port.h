// The emulated port: one adapter device per emulated bus ("\Device\ScsiPort<N>") and one device
// per target ("\Device\ScsiPort<N>Path<P>Target<T>Lun<L>", the bottom of that drive's stack).
// Both execute SCSI request blocks sent with IRP_MJ_SCSI against the ScsiDevice behind the
// address: a target device uses its own address, the adapter device routes by the SRB's
// PathId, TargetId and Lun. Requests complete before IoCallDriver returns, one at a time per
// target.
//
// Target devices also answer IOCTL_SCSI_GET_ADDRESS, IOCTL_STORAGE_QUERY_PROPERTY (device and
// adapter descriptors), IOCTL_SCSI_PASS_THROUGH(_DIRECT) and the PnP requests of a bus's
// children (start, remove and the like succeed; the device stays until the port removes it).
#pragma once
#include <ntddk.h>
#include <nt/scsi.h>

#include <memory>

#include "scsi_device.h"

namespace storage {

constexpr ULONG kDefaultMaximumTransferLength = 0x10000;

struct PortConfig {
  UCHAR PortNumber = 0;
  ULONG MaximumTransferLength = kDefaultMaximumTransferLength;
  STORAGE_BUS_TYPE BusType = BusTypeScsi;
};

class DRIVER_EXPORT ScsiPort {
 public:
  // Creates the adapter device. STATUS_OBJECT_NAME_COLLISION when that port number is taken;
  // STATUS_INVALID_PARAMETER for a maximum transfer length of 0.
  static NTSTATUS Create(const PortConfig& Config, std::unique_ptr<ScsiPort>* Port);
  // Removes every target (their devices go once the stacks above let go) and the adapter.
  ~ScsiPort();
  ScsiPort(const ScsiPort&) = delete;
  ScsiPort& operator=(const ScsiPort&) = delete;

  UCHAR PortNumber() const;
  PDEVICE_OBJECT AdapterDevice() const;
  ULONG MaximumTransferLength() const;

  // Puts a device at an address (path < 8, target < 16, lun < 8) and creates its target device.
  // STATUS_OBJECT_NAME_COLLISION when the address is taken.
  NTSTATUS AddTarget(UCHAR PathId, UCHAR TargetId, UCHAR Lun, std::unique_ptr<ScsiDevice> Device,
                     PDEVICE_OBJECT* TargetDevice);
  // The device goes at once (after the command in progress): later requests end with
  // SRB_STATUS_SELECTION_TIMEOUT. The target device is deleted; stacks above keep its storage
  // until they detach.
  NTSTATUS RemoveTarget(UCHAR PathId, UCHAR TargetId, UCHAR Lun);
  PDEVICE_OBJECT TargetDevice(UCHAR PathId, UCHAR TargetId, UCHAR Lun) const;
  // The device at an address, for the machine host (media changes, fault scripts); null when none.
  ScsiDevice* Device(UCHAR PathId, UCHAR TargetId, UCHAR Lun) const;

  struct Impl;

 private:
  explicit ScsiPort(Impl* I);
  Impl* I_;
};

}  // namespace storage
