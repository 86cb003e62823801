// Bringing a machine's hardware description to life: device models through their registered
// factories, a port per bus, and the CD-ROM class stack of each CD drive.
#include <storage/class_driver.h>
#include <storage/hardware.h>
#include <storage/port.h>

#include <map>
#include <mutex>

namespace storage {
namespace {

std::mutex factoryLock;
std::map<DriveKind, DeviceFactory>& Factories() {
  static auto* f = new std::map<DriveKind, DeviceFactory>;
  return *f;
}

bool HasClassStack(DriveKind Kind) { return Kind == DriveKind::Recorder || Kind == DriveKind::CdRom; }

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
  if (!device && Error) *Error = std::string("the device of drive ") + Drive.Letter + ": could not be made";
  return device;
}

struct MachineHardware::Impl {
  std::map<UCHAR, std::unique_ptr<ScsiPort>> Ports;
  std::map<char, ScsiDevice*> Devices;
  std::map<char, PDEVICE_OBJECT> ClassDevices;
};

MachineHardware::MachineHardware(Impl* I) : I_(I) {}

MachineHardware::~MachineHardware() {
  for (auto& [letter, dev] : I_->ClassDevices) CdRomRemoveDrive(dev);
  I_->ClassDevices.clear();
  I_->Ports.clear();
  delete I_;
}

NTSTATUS MachineHardware::Start(const HardwareDescription& Hardware,
                                const std::vector<PDRIVER_OBJECT>& LowerFilters,
                                std::unique_ptr<MachineHardware>* Running, std::string* Error) {
  std::string ignored;
  if (!Error) Error = &ignored;
  std::unique_ptr<MachineHardware> hw(new MachineHardware(new Impl));
  for (const DriveDescription& d : Hardware.Drives) {
    std::string drive = std::string("drive ") + d.Letter + ": ";
    std::unique_ptr<ScsiDevice> device = CreateDevice(d, Error);
    if (!device) return STATUS_NO_SUCH_DEVICE;
    ScsiDevice* raw = device.get();
    auto& port = hw->I_->Ports[d.Port];
    NTSTATUS s = STATUS_SUCCESS;
    if (!port) {
      PortConfig config;
      config.PortNumber = d.Port;
      s = ScsiPort::Create(config, &port);
      if (!NT_SUCCESS(s)) {
        hw->I_->Ports.erase(d.Port);
        *Error = drive + "its port cannot be created";
        return s;
      }
    }
    PDEVICE_OBJECT target;
    s = port->AddTarget(d.Path, d.Target, d.Lun, std::move(device), &target);
    if (!NT_SUCCESS(s)) {
      *Error = drive + "its address cannot be used";
      return s;
    }
    hw->I_->Devices[d.Letter] = raw;
    if (HasClassStack(d.Kind)) {
      CdRomOptions options;
      options.DriveLetter = static_cast<WCHAR>(d.Letter);
      PDEVICE_OBJECT classDevice;
      s = CdRomAddDrive(target, LowerFilters, options, &classDevice);
      if (!NT_SUCCESS(s)) {
        *Error = drive + "its CD-ROM stack cannot be started";
        return s;
      }
      hw->I_->ClassDevices[d.Letter] = classDevice;
    }
  }
  *Running = std::move(hw);
  return STATUS_SUCCESS;
}

ScsiDevice* MachineHardware::Device(char Letter) const {
  auto it = I_->Devices.find(Letter);
  return it == I_->Devices.end() ? nullptr : it->second;
}

PDEVICE_OBJECT MachineHardware::ClassDevice(char Letter) const {
  auto it = I_->ClassDevices.find(Letter);
  return it == I_->ClassDevices.end() ? nullptr : it->second;
}

ScsiPort* MachineHardware::Port(UCHAR PortNumber) const {
  auto it = I_->Ports.find(PortNumber);
  return it == I_->Ports.end() ? nullptr : it->second.get();
}

}  // namespace storage
