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
//                           absent or empty: the drive is empty
//   NewMedium = CD-RW       optional: the blank medium made when the image does not exist yet:
//                           a profile name for recorders and CD-ROM drives ("CD-RW", "BD-RE"),
//                           a tape format for tapes ("DDS-3", "QIC-525"), a size for disks
//                           ("64MB", "640MB/2048")
//   Removable = yes         disks only, optional (default yes): no makes a fixed disk, which
//                           needs a medium and gets no drive letter
//   CapabilitiesPage = no   tapes only, optional (default no): yes makes a tape drive that
//                           answers the capabilities mode page
//   LongOperationSpeedup = 1  recorders only, optional, 1 to 10000 (default 1): formats, blanks,
//                           closes, cache flushes and background formats take their real time
//                           divided by it
//
// The section's letter is the drive's letter for CD drives and removable disks; tapes and
// fixed disks are named by it here only.
//
// Keys compare without regard to case; values keep their blanks inside but lose them at the
// ends. Every line must be understood: an unknown key, a repeated key, a key of another kind
// of drive, a value out of range, a new medium of another kind, a key outside a section, a
// missing required key, two drives at one address or one letter, a line over 1024 characters
// or a file over 64 KB is an error naming the line.
#pragma once
#include <ntddk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc_images.h"
#include "scsi_device.h"

namespace storage {

enum class DriveKind { Recorder, CdRom, Disk, Tape };

struct DriveDescription {
  char Letter = 0;  // 'D' to 'Z'
  DriveKind Kind = DriveKind::Recorder;
  UCHAR Port = 0, Path = 0, Target = 0, Lun = 0;
  std::string Vendor, Product, Revision;
  std::string Medium;     // relative to the machine folder; "" for an empty drive
  std::string NewMedium;  // "" when none is to be made
  bool Removable = true;          // disks
  bool CapabilitiesPage = false;  // tapes
  uint32_t LongOperationSpeedup = 1;  // recorders
  std::string MachineFolder;  // filled by the loader, so that factories can find the medium
};

struct HardwareDescription {
  std::vector<DriveDescription> Drives;
  std::string MachineFolder;  // filled by the loader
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
// (RecorderModel::ForIdentity: an older CD recorder of its command set, else MMC), the tape drive
// (with or without the capabilities page) for tapes and the disk drive (removable or fixed) for
// disks. A drive's medium is "<machine>/<Medium>" without its ".img" ending as the base of the
// image and state files; a missing medium is made blank of the NewMedium kind. A medium whose
// state file is damaged is refused with a message on stderr and the drive starts empty.
DRIVER_EXPORT void RegisterStandardDevices();

// The lower filters of the three class keys (CD-ROM, disk, tape), loaded drivers only; the
// names of services that are not loaded go to *Missing.
struct ClassFilters {
  std::vector<PDRIVER_OBJECT> CdRom, Disk, Tape;
};
DRIVER_EXPORT ClassFilters ReadClassFilters(std::vector<std::u16string>* Missing = nullptr);

class ScsiPort;

// The running hardware of a machine: a port per bus, a target per drive and each drive's class
// stack (CD-ROM for recorders and CD-ROM drives, disk, tape) under the lower filters of its
// class. Drives can arrive and leave while it runs, and their media change. Destroying it
// removes the stacks, then the ports.
class DRIVER_EXPORT MachineHardware {
 public:
  // Creates everything the description lists. On failure nothing stays and *Error says which
  // drive failed.
  static NTSTATUS Start(const HardwareDescription& Hardware, const ClassFilters& Filters,
                        std::unique_ptr<MachineHardware>* Running, std::string* Error);
  ~MachineHardware();
  MachineHardware(const MachineHardware&) = delete;
  MachineHardware& operator=(const MachineHardware&) = delete;

  // A drive arrives: its device, its target on the bus (the port made when new) and its class
  // stack, started with IRP_MN_START_DEVICE. Its medium path is relative to the machine folder
  // (the running machine's when the description has none). STATUS_OBJECT_NAME_COLLISION when
  // the letter, the address or the medium is taken; nothing stays on failure.
  NTSTATUS AddDrive(const DriveDescription& Drive, std::string* Error);
  // A drive leaves: its device goes from the bus at once, then its stack gets
  // IRP_MN_SURPRISE_REMOVAL and IRP_MN_REMOVE_DEVICE. Its medium's state is saved.
  NTSTATUS RemoveDrive(char Letter, std::string* Error);
  // The operator changes the medium of a running drive of any kind: Medium "" takes it out;
  // otherwise the medium at that path inside "<machine>/media" goes in, taking the place of
  // the one in the drive (made blank of the NewMedium kind when its files do not exist).
  // Absolute paths, ".." and paths leading outside the media folder are refused, as are fixed
  // disks and a medium another drive holds.
  NTSTATUS ChangeMedium(char Letter, const std::string& Medium, const std::string& NewMedium, std::string* Error);
  // The operator puts an image made by another tool into a recorder or CD-ROM drive as a disc
  // of Kind (a profile name): its state file is written beside it (AdoptDiscImage), the image
  // is never written, and the disc takes the place of the one in the drive. The paths refused
  // are ChangeMedium's; a disc that does not load leaves no state file behind.
  NTSTATUS AdoptMedium(char Letter, const std::string& Medium, const std::string& Kind, AdoptedSession Session,
                       std::string* Error);

  // The device of a drive letter, or null. It goes with RemoveDrive.
  ScsiDevice* Device(char Letter) const;
  // The class device of a drive letter, or null.
  PDEVICE_OBJECT ClassDevice(char Letter) const;
  ScsiPort* Port(UCHAR PortNumber) const;

  struct Impl;

 private:
  explicit MachineHardware(Impl* I);
  Impl* I_;
};

}  // namespace storage
