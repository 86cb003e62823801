/*
 * Starts the emulated drives and describes the result in text, one line for a drive.
 * StartMachineHardware reads the class filters, starts the hardware with them, and then asks the
 * running devices for what the lines need. MediumLine supplies the loaded medium and FilterNames
 * the drivers stacked below the class device.
 */
#include "boot/machine_hardware_start.h"

#include <storage/class_driver.h>
#include <storage/disk.h>
#include <storage/medium.h>
#include <storage/recorder.h>
#include <storage/tape.h>

#include "ob/object.h"

namespace {

const char* DiscStatusName(storage::DiscStatus Status) {
  switch (Status) {
    case storage::DiscStatus::Empty: return "blank";
    case storage::DiscStatus::Incomplete: return "appendable";
    case storage::DiscStatus::Complete: return "complete";
  }
  return "?";
}

// The device's real type decides the wording, found by trying the casts in turn. The text for an
// empty drive is set first and replaced only if the callback receives a medium. A device of
// another type gives an empty string, which the caller leaves out of the line.
std::string MediumLine(storage::ScsiDevice* Device) {
  std::string text;
  if (auto* recorder = dynamic_cast<storage::Recorder*>(Device)) {
    text = "empty tray";
    recorder->WithMedium([&](storage::Medium* Disc) {
      if (Disc) text = std::string(Disc->Info().Name) + ", " + DiscStatusName(Disc->State().Disc);
    });
  } else if (auto* tape = dynamic_cast<storage::TapeDrive*>(Device)) {
    text = "no cartridge";
    tape->WithCartridge([&](storage::TapeCartridge* T) {
      if (T) text = std::string(T->Format().Name) + " cartridge, " + std::to_string(T->State().Partitions.size()) + " partition(s)";
    });
  } else if (auto* disk = dynamic_cast<storage::DiskDrive*>(Device)) {
    text = "no medium";
    disk->WithMedium([&](storage::DiskMedium* M) {
      if (M) text = std::to_string(M->State().Blocks) + " blocks of " + std::to_string(M->State().BlockSize) + " bytes";
    });
  }
  return text;
}

// The drivers of the filter devices between a drive's class device and the port's device.
std::string FilterNames(PDEVICE_OBJECT ClassDevice) {
  std::string names;
  // IoGetLowerDeviceObject returns a referenced object, so the loop owns one reference at a time
  // and must drop it.
  PDEVICE_OBJECT device = IoGetLowerDeviceObject(ClassDevice);
  while (device) {
    PDEVICE_OBJECT lower = IoGetLowerDeviceObject(device);
    // The lowest device has nothing below it; that is the port's, not a filter, and goes unnamed.
    if (lower) {
      std::u16string driver = nt::ToU16(&device->DriverObject->DriverName);
      // Keeps what follows the last backslash, so "\Driver\Abc" becomes "Abc". Without a
      // backslash, rfind gives npos, adding 1 wraps to 0, and the whole name stays.
      names += (names.empty() ? "" : " ") + nt::Narrow(driver.substr(driver.rfind(u'\\') + 1));
    }
    // Released only after the lower device has been fetched and the name copied, since both need
    // the object.
    ObDereferenceObject(device);
    device = lower;
  }
  return names;
}

}  // namespace

std::vector<std::string> StartMachineHardware(storage::HardwareDescription* Description,
                                              std::unique_ptr<storage::MachineHardware>* Running) {
  std::vector<std::string> lines;
  storage::HardwareDescription& hardware = *Description;
  std::string error;
  storage::RegisterStandardDevices();
  std::vector<std::u16string> missing;
  auto filters = storage::ReadClassFilters(&missing);
  // A filter that is not loaded is reported but does not stop the start.
  for (const auto& name : missing) lines.push_back("lower filter not loaded: " + std::string(name.begin(), name.end()));
  NTSTATUS status = storage::MachineHardware::Start(hardware, filters, Running, &error);
  if (!NT_SUCCESS(status)) {
    lines.push_back("could not start: " + error);
    return lines;
  }
  for (const auto& drive : hardware.Drives) {
    std::string line = std::string(1, drive.Letter) + ": " + storage::DriveKindName(drive.Kind) + " \"" +
                       drive.Vendor + " " + drive.Product + " " + drive.Revision + "\" at port " +
                       std::to_string(drive.Port) + " target " + std::to_string(drive.Target);
    // Running is dereferenced from here on, which is valid only because a failed start has already
    // returned.
    std::string medium = MediumLine((*Running)->Device(drive.Letter));
    if (!medium.empty()) line += ", " + medium;
    // A drive without a class device gets no remark on filters at all, which differs from "no
    // lower filters".
    if (PDEVICE_OBJECT cls = (*Running)->ClassDevice(drive.Letter)) {
      std::string filters = FilterNames(cls);
      line += filters.empty() ? ", no lower filters" : ", lower filters: " + filters;
    }
    lines.push_back(line);
  }
  return lines;
}
