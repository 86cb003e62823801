// The hardware description of a machine: which emulated drives exist, where they sit on the
// emulated buses, who they say they are and which medium each holds. It lives in
// "<machine>/hardware.ini":
//
//   ; comment (also '#')
//   [Drive E]               one section per drive, named by its drive letter (D to Z)
//   Kind = recorder         recorder, cdrom, disk or tape
//   Port = 0                the emulated bus ("\Device\ScsiPort0"), 0 to 7
//   Path = 0                optional, 0 to 7 (default 0)
//   Target = 1              0 to 15
//   Lun = 0                 optional, 0 to 7 (default 0)
//   Vendor = ZEV            at most 8 printable characters
//   Product = VIRTUAL RECORDER    at most 16
//   Revision = 1.00         at most 4
//   Medium = media/E.img    optional: the medium's image, relative to the machine folder;
//                           absent or empty: the tray is empty
//   NewMedium = CD-RW       optional: the blank medium made when the image does not exist yet
//
// Keys compare without regard to case; values keep their blanks inside but lose them at the
// ends. Every line must be understood: an unknown key, a repeated key, a value out of range, a
// key outside a section, a missing required key, two drives at one address or one letter, a
// line over 1024 characters or a file over 64 KB is an error naming the line.
#pragma once
#include <ntddk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scsi_device.h"

namespace storage {

enum class DriveKind { Recorder, CdRom, Disk, Tape };

struct DriveDescription {
  char Letter = 0;  // 'D' to 'Z'
  DriveKind Kind = DriveKind::Recorder;
  UCHAR Port = 0, Path = 0, Target = 0, Lun = 0;
  std::string Vendor, Product, Revision;
  std::string Medium;     // relative to the machine folder; "" for an empty tray
  std::string NewMedium;  // "" when none is to be made
  std::string MachineFolder;  // filled by the loader, so that factories can find the medium
};

struct HardwareDescription {
  std::vector<DriveDescription> Drives;
};

// One recorder with a blank CD-RW at E:.
DRIVER_EXPORT HardwareDescription DefaultHardware();

// Parses the text of a hardware.ini; false with *Error ("line N: ...") on the first bad line.
DRIVER_EXPORT bool ParseHardware(const std::string& Text, HardwareDescription* Hardware,
                                 std::string* Error);
// The text that ParseHardware reads back as the same description.
DRIVER_EXPORT std::string FormatHardware(const HardwareDescription& Hardware);

// Reads "<MachineFolder>/hardware.ini"; when the file does not exist, writes the default first.
DRIVER_EXPORT bool LoadHardware(const std::string& MachineFolder, HardwareDescription* Hardware,
                                std::string* Error);

DRIVER_EXPORT const char* DriveKindName(DriveKind Kind);

// Device models register here (the MMC recorder for Recorder and CdRom drives, for instance);
// the hardware start creates each drive's device through the factory of its kind.
using DeviceFactory = std::function<std::unique_ptr<ScsiDevice>(const DriveDescription&)>;
DRIVER_EXPORT void RegisterDeviceFactory(DriveKind Kind, DeviceFactory Factory);
// Null with *Error when no factory serves the kind or the factory fails.
DRIVER_EXPORT std::unique_ptr<ScsiDevice> CreateDevice(const DriveDescription& Drive, std::string* Error);

// Registers the standard device models: for recorder drives the recorder their identity makes
// (RecorderModel::ForIdentity: an older CD recorder of its command set, else MMC). A drive's medium
// is "<machine>/<Medium>" without its ".img" ending as the base of the image and state files;
// a missing medium is made blank of the NewMedium profile. A medium whose state file is
// damaged is refused with a message on stderr and the drive starts with an empty tray.
DRIVER_EXPORT void RegisterStandardDevices();

class ScsiPort;

// The running hardware of a machine: a port per bus, a target per drive and, for CD drives, the
// class stack with its drive letter. Destroying it removes the stacks, then the ports.
class DRIVER_EXPORT MachineHardware {
 public:
  // Creates everything the description lists; LowerFilters go into every CD-ROM stack. On
  // failure nothing stays and *Error says which drive failed.
  static NTSTATUS Start(const HardwareDescription& Hardware,
                        const std::vector<PDRIVER_OBJECT>& LowerFilters,
                        std::unique_ptr<MachineHardware>* Running, std::string* Error);
  ~MachineHardware();
  MachineHardware(const MachineHardware&) = delete;
  MachineHardware& operator=(const MachineHardware&) = delete;

  // The device of a drive letter, or null.
  ScsiDevice* Device(char Letter) const;
  // The class device of a CD drive's letter, or null.
  PDEVICE_OBJECT ClassDevice(char Letter) const;
  ScsiPort* Port(UCHAR PortNumber) const;

  struct Impl;

 private:
  explicit MachineHardware(Impl* I);
  Impl* I_;
};

}  // namespace storage
