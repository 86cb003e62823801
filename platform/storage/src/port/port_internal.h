// What the parts of the emulated port share: the extensions of its two kinds of device.
#pragma once
#include <storage/port.h>

#include <mutex>

namespace storage {

constexpr ULONG kAdapterTag = TAG4('S', 'p', 'A', 'd');
constexpr ULONG kTargetTag = TAG4('S', 'p', 'T', 'g');
constexpr UCHAR kMaxPaths = 8, kMaxTargets = 16, kMaxLuns = 8;

// Extension of a target device. The device object keeps it as long as anything holds the
// device, so the port never frees it itself.
struct TargetExtension {
  ULONG Tag;
  PDEVICE_OBJECT Self;
  UCHAR PortNumber, PathId, TargetId, Lun;
  ULONG MaximumTransferLength;
  STORAGE_BUS_TYPE BusType;
  KMUTEX Lock;          // one command at a time; guards what follows
  ScsiDevice* Device;   // owned; null once the port removed it
  BOOLEAN Frozen;       // after an error: requests are flushed until RELEASE_QUEUE
  BOOLEAN Claimed;      // by a class driver, CLAIM_DEVICE to RELEASE_DEVICE
};

struct AdapterExtension {
  ULONG Tag;
  ScsiPort::Impl* Port;
};

struct ScsiPort::Impl {
  PortConfig Config;
  PDEVICE_OBJECT Adapter = nullptr;
  mutable std::mutex TableLock;  // guards Targets; held only to look up or change an entry
  PDEVICE_OBJECT Targets[kMaxPaths][kMaxTargets][kMaxLuns] = {};

  // The target device at the address with a reference (drop it with ObDereferenceObject), or null.
  PDEVICE_OBJECT ReferenceTarget(UCHAR PathId, UCHAR TargetId, UCHAR Lun) const;
};

// Runs one SRB against a target (null: nothing at the address). Fills the SRB's status bytes
// and transfer length and returns the status for the IRP that carried it.
NTSTATUS ExecuteSrb(TargetExtension* Target, PSCSI_REQUEST_BLOCK Srb);

// The pass-through requests, executed as SRBs against the target.
NTSTATUS PassThrough(TargetExtension* Target, PIRP Irp, bool Direct);

// The storage property query of a target (device or adapter) or of the adapter alone.
NTSTATUS QueryProperty(const PortConfig& Config, TargetExtension* Target, PIRP Irp);

inline TargetExtension* AsTarget(PDEVICE_OBJECT Device) {
  auto* t = static_cast<TargetExtension*>(Device->DeviceExtension);
  return t && t->Tag == kTargetTag ? t : nullptr;
}
inline AdapterExtension* AsAdapter(PDEVICE_OBJECT Device) {
  auto* a = static_cast<AdapterExtension*>(Device->DeviceExtension);
  return a && a->Tag == kAdapterTag ? a : nullptr;
}

}  // namespace storage
