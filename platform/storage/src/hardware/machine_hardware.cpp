// Bringing a machine's hardware description to life, and keeping it alive: device models
// through their registered factories, a port per bus, each drive's class stack under the lower
// filters of its class, drives that arrive and leave, and media the operator changes.
#include <storage/class_driver.h>
#include <storage/disc_images.h>
#include <storage/disk_class.h>
#include <storage/hardware.h>
#include <storage/port.h>
#include <storage/tape_class.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "medium_paths.h"
#include "standard_devices.h"

namespace storage {
namespace {

std::mutex factoryLock;
std::map<DriveKind, DeviceFactory>& Factories() {
  static auto* f = new std::map<DriveKind, DeviceFactory>;
  return *f;
}

std::string Named(char Letter) { return std::string("drive ") + Letter + ": "; }

}  // namespace

void RegisterDeviceFactory(DriveKind Kind, DeviceFactory Factory) {
  std::lock_guard<std::mutex> g(factoryLock);
  if (Factory) {
    Factories()[Kind] = std::move(Factory);
  } else {
    Factories().erase(Kind);
  }
}

std::unique_ptr<ScsiDevice> CreateDevice(const DriveDescription& Drive, std::string* Error) {
  DeviceFactory factory;
  {
    std::lock_guard<std::mutex> g(factoryLock);
    auto it = Factories().find(Drive.Kind);
    if (it != Factories().end()) factory = it->second;
  }
  if (!factory) {
    if (Error) *Error = std::string("no device model for drives of kind ") + DriveKindName(Drive.Kind);
    return nullptr;
  }
  std::unique_ptr<ScsiDevice> device = factory(Drive);
  if (!device && Error) *Error = Named(Drive.Letter) + "its device could not be made";
  return device;
}

ClassFilters ReadClassFilters(std::vector<std::u16string>* Missing) {
  ClassFilters f;
  f.CdRom = ClassLowerFilters(kCdRomClassKey, Missing);
  f.Disk = ClassLowerFilters(kDiskClassKey, Missing);
  f.Tape = ClassLowerFilters(kTapeClassKey, Missing);
  return f;
}

struct MachineHardware::Impl {
  struct Drive {
    DriveDescription Description;
    ScsiDevice* Device = nullptr;  // owned by the port
    PDEVICE_OBJECT ClassDevice = nullptr;
  };

  std::string Folder;
  ClassFilters Filters;
  mutable std::mutex Lock;  // guards what follows; held while a drive comes or goes
  std::map<UCHAR, std::unique_ptr<ScsiPort>> Ports;
  std::map<char, Drive> Drives;

  NTSTATUS Add(DriveDescription D, std::string* Error);
  NTSTATUS StartStack(const DriveDescription& D, PDEVICE_OBJECT Target, PDEVICE_OBJECT* ClassDevice);
  NTSTATUS MediumFilesFor(char Letter, const Drive& D, const std::string& Medium, std::string* Base,
                          std::string* Error) const;
  struct Adoption {
    std::string Kind;
    AdoptedSession Session;
  };
  NTSTATUS Change(char Letter, const std::string& Medium, const std::string& NewMedium, const Adoption* Adopt,
                  std::string* Error);
  const Drive* Find(char Letter) const {
    auto it = Drives.find(Letter);
    return it == Drives.end() ? nullptr : &it->second;
  }
};

// The class stack of a drive by its kind; CD drives and removable disks get their letter.
NTSTATUS MachineHardware::Impl::StartStack(const DriveDescription& D, PDEVICE_OBJECT Target,
                                           PDEVICE_OBJECT* ClassDevice) {
  switch (D.Kind) {
    case DriveKind::Recorder:
    case DriveKind::CdRom: {
      CdRomOptions options;
      options.DriveLetter = static_cast<WCHAR>(D.Letter);
      return CdRomAddDrive(Target, Filters.CdRom, options, ClassDevice);
    }
    case DriveKind::Disk: {
      DiskOptions options;
      options.DriveLetter = D.Removable ? static_cast<WCHAR>(D.Letter) : 0;
      return DiskAddDrive(Target, Filters.Disk, options, ClassDevice);
    }
    case DriveKind::Tape:
      return TapeAddDrive(Target, Filters.Tape, ClassDevice);
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS MachineHardware::Impl::Add(DriveDescription D, std::string* Error) {
  const std::string drive = Named(D.Letter);
  if (D.MachineFolder.empty()) D.MachineFolder = Folder;
  if (Drives.count(D.Letter)) return *Error = drive + "the letter is taken", STATUS_OBJECT_NAME_COLLISION;
  for (const auto& [letter, other] : Drives) {
    if (!D.Medium.empty() && !other.Description.Medium.empty() &&
        SameMediumBase(MediumBase(D.MachineFolder, D.Medium),
                       MediumBase(other.Description.MachineFolder, other.Description.Medium)))
      return *Error = drive + "its medium is in drive " + letter, STATUS_OBJECT_NAME_COLLISION;
  }
  std::unique_ptr<ScsiDevice> device = CreateDevice(D, Error);
  if (!device) return STATUS_NO_SUCH_DEVICE;
  ScsiDevice* raw = device.get();
  auto& port = Ports[D.Port];
  if (!port) {
    PortConfig config;
    config.PortNumber = D.Port;
    NTSTATUS s = ScsiPort::Create(config, &port);
    if (!NT_SUCCESS(s)) {
      Ports.erase(D.Port);
      return *Error = drive + "its port cannot be created", s;
    }
  }
  PDEVICE_OBJECT target;
  NTSTATUS s = port->AddTarget(D.Path, D.Target, D.Lun, std::move(device), &target);
  if (!NT_SUCCESS(s)) return *Error = drive + "its address cannot be used", s;
  PDEVICE_OBJECT classDevice = nullptr;
  s = StartStack(D, target, &classDevice);
  if (!NT_SUCCESS(s)) {
    port->RemoveTarget(D.Path, D.Target, D.Lun);
    return *Error = drive + "its " + DriveKindName(D.Kind) + " stack cannot be started", s;
  }
  Drives[D.Letter] = Drive{std::move(D), raw, classDevice};
  return STATUS_SUCCESS;
}

MachineHardware::MachineHardware(Impl* I) : I_(I) {}

MachineHardware::~MachineHardware() {
  for (auto& [letter, d] : I_->Drives) {
    if (d.Description.Kind == DriveKind::Disk) {
      DiskRemoveDrive(d.ClassDevice);
    } else if (d.Description.Kind == DriveKind::Tape) {
      TapeRemoveDrive(d.ClassDevice);
    } else {
      CdRomRemoveDrive(d.ClassDevice);
    }
  }
  I_->Drives.clear();
  I_->Ports.clear();
  delete I_;
}

NTSTATUS MachineHardware::Start(const HardwareDescription& Hardware, const ClassFilters& Filters,
                                std::unique_ptr<MachineHardware>* Running, std::string* Error) {
  std::string ignored;
  if (!Error) Error = &ignored;
  std::unique_ptr<MachineHardware> hw(new MachineHardware(new Impl));
  hw->I_->Folder = Hardware.MachineFolder;
  hw->I_->Filters = Filters;
  for (const DriveDescription& d : Hardware.Drives) {
    NTSTATUS s = hw->I_->Add(d, Error);
    if (!NT_SUCCESS(s)) return s;
  }
  *Running = std::move(hw);
  return STATUS_SUCCESS;
}

NTSTATUS MachineHardware::AddDrive(const DriveDescription& Drive, std::string* Error) {
  std::string ignored;
  std::lock_guard<std::mutex> g(I_->Lock);
  return I_->Add(Drive, Error ? Error : &ignored);
}

NTSTATUS MachineHardware::RemoveDrive(char Letter, std::string* Error) {
  std::string ignored;
  if (!Error) Error = &ignored;
  std::lock_guard<std::mutex> g(I_->Lock);
  auto it = I_->Drives.find(Letter);
  if (it == I_->Drives.end()) return *Error = Named(Letter) + "there is no such drive", STATUS_NO_SUCH_DEVICE;
  const DriveDescription& d = it->second.Description;
  // The drive leaves its bus first (its device and medium go with it); the stack learns of it
  // as the PnP manager tells it.
  I_->Ports.at(d.Port)->RemoveTarget(d.Path, d.Target, d.Lun);
  NTSTATUS s = ClassDriveLeft(it->second.ClassDevice);
  I_->Drives.erase(it);
  return s;
}

// The base of a medium's files inside the machine's media folder for a drive, checked as every
// operator's request is: no path leads outside the folder and no other drive holds the medium.
NTSTATUS MachineHardware::Impl::MediumFilesFor(char Letter, const Drive& D, const std::string& Medium,
                                                std::string* Base, std::string* Error) const {
  const std::string folder = D.Description.MachineFolder.empty() ? Folder : D.Description.MachineFolder;
  if (folder.empty()) return *Error = Named(Letter) + "the machine has no folder for media", STATUS_INVALID_PARAMETER;
  std::error_code ec;
  std::filesystem::create_directories(folder + "/media", ec);
  if (!MediumBaseInside(folder + "/media", Medium, Base, Error)) {
    *Error = Named(Letter) + *Error;
    return STATUS_ACCESS_DENIED;
  }
  for (const auto& [letter, other] : Drives) {
    if (letter != Letter && !other.Description.Medium.empty() &&
        SameMediumBase(MediumBase(other.Description.MachineFolder, other.Description.Medium), *Base))
      return *Error = Named(Letter) + "that medium is in drive " + letter, STATUS_SHARING_VIOLATION;
  }
  return STATUS_SUCCESS;
}

// Puts the medium at the path inside the media folder into the drive, or takes the drive's
// medium out when the path is empty. With an Adoption the medium's state file is written for
// the image first (recorder and CD-ROM drives only), and removed again when the disc does not
// go in, so that the image is left as it was found.
NTSTATUS MachineHardware::Impl::Change(char Letter, const std::string& Medium, const std::string& NewMedium,
                                       const Adoption* Adopt, std::string* Error) {
  std::lock_guard<std::mutex> g(Lock);
  auto it = Drives.find(Letter);
  if (it == Drives.end()) return *Error = Named(Letter) + "there is no such drive", STATUS_NO_SUCH_DEVICE;
  Drive& drive = it->second;
  if (Adopt && drive.Description.Kind != DriveKind::Recorder && drive.Description.Kind != DriveKind::CdRom)
    return *Error = Named(Letter) + "takes no discs", STATUS_INVALID_DEVICE_REQUEST;
  std::string base, relative;
  if (!Medium.empty()) {
    NTSTATUS s = MediumFilesFor(Letter, drive, Medium, &base, Error);
    if (!NT_SUCCESS(s)) return s;
    relative = "media/" + Medium;
  }
  if (Adopt && !AdoptDiscImage(base, Adopt->Kind, Adopt->Session, Error)) {
    *Error = Named(Letter) + *Error;
    return STATUS_UNSUCCESSFUL;
  }
  if (!ChangeStandardMedium(drive.Description, *drive.Device, base, NewMedium, Error)) {
    if (Adopt) std::remove((base + ".state").c_str());
    *Error = Named(Letter) + *Error;
    return STATUS_UNSUCCESSFUL;
  }
  drive.Description.Medium = relative;
  drive.Description.NewMedium.clear();
  return STATUS_SUCCESS;
}

NTSTATUS MachineHardware::ChangeMedium(char Letter, const std::string& Medium, const std::string& NewMedium,
                                       std::string* Error) {
  std::string ignored;
  return I_->Change(Letter, Medium, NewMedium, nullptr, Error ? Error : &ignored);
}

NTSTATUS MachineHardware::AdoptMedium(char Letter, const std::string& Medium, const std::string& Kind,
                                      AdoptedSession Session, std::string* Error) {
  std::string ignored;
  const Impl::Adoption adopt{Kind, Session};
  // An empty path would take the drive's disc out instead.
  if (Medium.empty()) return (Error ? *Error : ignored) = Named(Letter) + "no image named", STATUS_OBJECT_NAME_INVALID;
  return I_->Change(Letter, Medium, "", &adopt, Error ? Error : &ignored);
}

ScsiDevice* MachineHardware::Device(char Letter) const {
  std::lock_guard<std::mutex> g(I_->Lock);
  const Impl::Drive* d = I_->Find(Letter);
  return d ? d->Device : nullptr;
}

PDEVICE_OBJECT MachineHardware::ClassDevice(char Letter) const {
  std::lock_guard<std::mutex> g(I_->Lock);
  const Impl::Drive* d = I_->Find(Letter);
  return d ? d->ClassDevice : nullptr;
}

ScsiPort* MachineHardware::Port(UCHAR PortNumber) const {
  std::lock_guard<std::mutex> g(I_->Lock);
  auto it = I_->Ports.find(PortNumber);
  return it == I_->Ports.end() ? nullptr : it->second.get();
}

}  // namespace storage
