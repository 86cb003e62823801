// Drives behind the emulated port with the engine's filter device on their stacks, as the
// machine builds them: recorders under the CD-ROM class stand-in, other devices with the filter
// alone. Runs on the virtual clock.
#pragma once
#include <nt/loader.h>
#include <storage/class_driver.h>
#include <storage/port.h>
#include <storage/recorder.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "requests/dispatcher.h"
#include "filter/filter_device.h"

#include "engine_client.h"

// A device that only tells who it is; every other command succeeds without data.
class IdentityDevice : public storage::ScsiDevice {
 public:
  explicit IdentityDevice(storage::DeviceIdentity Id) : Id_(std::move(Id)) {}
  storage::ScsiResult Execute(const storage::ScsiCommand& C) override {
    storage::ScsiResult r;
    if (C.Cdb[0] == scsiop::kInquiry && C.Direction == storage::DataDirection::In) {
      uint8_t d[36] = {};
      d[0] = Id_.PeripheralType;
      d[1] = Id_.Removable ? 0x80 : 0;
      d[2] = 5;
      d[4] = 31;
      Field(d + 8, Id_.Vendor, 8);
      Field(d + 16, Id_.Product, 16);
      Field(d + 32, Id_.Revision, 4);
      uint32_t n = std::min<uint32_t>(C.DataLength, sizeof(d));
      std::memcpy(C.Data, d, n);
      r.Transferred = n;
    }
    return r;
  }
  storage::DeviceIdentity Identity() const override { return Id_; }
  void Reset() override {}

 private:
  static void Field(uint8_t* To, const std::string& S, size_t Width) {
    for (size_t i = 0; i < Width; ++i) To[i] = i < S.size() ? uint8_t(S[i]) : ' ';
  }
  storage::DeviceIdentity Id_;
};

// The commands a device was sent, with the data of those that sent data to it.
struct CdbLog {
  struct Entry {
    std::vector<uint8_t> Cdb;
    std::vector<uint8_t> DataOut;
  };
  std::mutex Lock;
  std::vector<Entry> Sent;
  // Answers a command in the device's place when it returns true (a fault to inject).
  std::function<bool(const storage::ScsiCommand&, storage::ScsiResult*)> Answer;
  std::vector<Entry> Take() {
    std::lock_guard<std::mutex> g(Lock);
    return std::exchange(Sent, {});
  }
};

// Passes every command to the device below and notes it in the log.
class LoggingDevice : public storage::ScsiDevice {
 public:
  LoggingDevice(std::unique_ptr<storage::ScsiDevice> Inner, CdbLog* Log) : Inner_(std::move(Inner)), Log_(Log) {}
  storage::ScsiResult Execute(const storage::ScsiCommand& C) override {
    {
      std::lock_guard<std::mutex> g(Log_->Lock);
      CdbLog::Entry e{{C.Cdb, C.Cdb + C.CdbLength}, {}};
      if (C.Direction == storage::DataDirection::Out) e.DataOut.assign(C.Data, C.Data + C.DataLength);
      Log_->Sent.push_back(std::move(e));
    }
    storage::ScsiResult own;
    if (Log_->Answer && Log_->Answer(C, &own)) return own;
    return Inner_->Execute(C);
  }
  storage::DeviceIdentity Identity() const override { return Inner_->Identity(); }
  void Reset() override { Inner_->Reset(); }

 private:
  std::unique_ptr<storage::ScsiDevice> Inner_;
  CdbLog* Log_;
};

inline QRESULT ResultOf(const IOREQ& R) { return QResult(R.Status, R.ClassByte & 3, R.Detail); }

// Sends a PnP request to Device and waits; Prepare may fill the stack location.
template <typename F>
NTSTATUS SendPnp(PDEVICE_OBJECT Device, UCHAR Minor, F Prepare, NTSTATUS Initial = STATUS_NOT_SUPPORTED) {
  PIRP irp = IoAllocateIrp(Device->StackSize, FALSE);
  irp->IoStatus.Status = Initial;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_PNP;
  sp->MinorFunction = Minor;
  Prepare(sp);
  return NtCallDriverAndWait(Device, irp, nullptr);
}
inline NTSTATUS SendPnp(PDEVICE_OBJECT Device, UCHAR Minor) {
  return SendPnp(Device, Minor, [](PIO_STACK_LOCATION) {});
}

class EngineStack : public EngineTest {
 protected:
  static constexpr UCHAR kPort = 5;

  void SetUp() override {
    EngineTest::SetUp();
    Driver = NtFindDriver(u"cdbport");
    ASSERT_NE(nullptr, Driver);
    char tmpl[] = "/tmp/cdbport_stack_XXXXXX";
    Dir = mkdtemp(tmpl);
    ASSERT_EQ(STATUS_SUCCESS, storage::ScsiPort::Create(Config(kPort), &Port));
  }
  void TearDown() override {
    for (PDEVICE_OBJECT d : ClassDevices) storage::CdRomRemoveDrive(d);
    for (PDEVICE_OBJECT f : Filters) SendPnp(f, IRP_MN_REMOVE_DEVICE);
    Ports.clear();
    Port.reset();
    std::filesystem::remove_all(Dir);
    EngineTest::TearDown();
  }
  static storage::PortConfig Config(UCHAR Number, STORAGE_BUS_TYPE Bus = BusTypeScsi) {
    storage::PortConfig c;
    c.PortNumber = Number;
    c.BusType = Bus;
    return c;
  }

  // A recorder with a blank disc of the profile, under the class driver with its drive letter.
  // With a Log, every command the recorder is sent is noted in it.
  storage::Recorder* AddRecorder(UCHAR Target, WCHAR Letter, storage::DeviceIdentity Id,
                                 uint16_t Profile = storage::kProfileCdRw, CdbLog* Log = nullptr) {
    auto model = ModelFor(Id);
    model.BecomingReadyMs = 200;
    auto recorder = std::make_unique<storage::Recorder>(std::move(model));
    storage::Recorder* r = recorder.get();
    std::string error;
    auto disc = storage::Medium::CreateBlank(Dir + "/disc" + std::to_string(Target), Profile, 0, &error);
    EXPECT_TRUE(disc) << error;
    r->InsertMedium(std::move(disc));
    PDEVICE_OBJECT target = nullptr;
    std::unique_ptr<storage::ScsiDevice> device = std::move(recorder);
    if (Log) device = std::make_unique<LoggingDevice>(std::move(device), Log);
    EXPECT_EQ(STATUS_SUCCESS, Port->AddTarget(0, Target, 0, std::move(device), &target));
    storage::CdRomOptions o;
    o.DriveLetter = Letter;
    o.PollIntervalMs = 0;
    PDEVICE_OBJECT cls = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, storage::CdRomAddDrive(target, {Driver}, o, &cls));
    ClassDevices.push_back(cls);
    return r;
  }

  // The recorder model of an identity: every medium, and the commands of command-set class 3.
  virtual storage::RecorderModel ModelFor(const storage::DeviceIdentity& Id) { return storage::RecorderModel::ForIdentity(Id); }

  // A device with the engine's filter alone above it; the filter device or null when AddDevice
  // left the stack alone.
  PDEVICE_OBJECT AddFiltered(storage::ScsiPort* On, UCHAR Target, storage::DeviceIdentity Id,
                             NTSTATUS* AddStatus = nullptr) {
    PDEVICE_OBJECT target = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, On->AddTarget(0, Target, 0, std::make_unique<IdentityDevice>(Id), &target));
    NTSTATUS s = CdbAddDevice(Driver, target);
    if (AddStatus) *AddStatus = s;
    PDEVICE_OBJECT top = IoGetAttachedDevice(target);
    if (top == target) return nullptr;
    Filters.push_back(top);
    return top;
  }

  // A client installed for the first drive of the list, as the device manager installs one.
  std::unique_ptr<ExClient> ClientForFirstDrive();
  QRESULT OpenDrive(ExClient& C);

  PDRIVER_OBJECT Driver = nullptr;
  std::string Dir;
  std::unique_ptr<storage::ScsiPort> Port;
  std::vector<std::unique_ptr<storage::ScsiPort>> Ports;
  std::vector<PDEVICE_OBJECT> ClassDevices;
  std::vector<PDEVICE_OBJECT> Filters;
};

// Runs one request to its end.
inline QRESULT RunRequest(ExClient& C, IOREQ& R) {
  EXPECT_EQ(STATUS_SUCCESS, C.Queue(&R));
  EXPECT_EQ(&R, C.Dequeue(DEQ_WAIT));
  return ResultOf(R);
}

// The record QCONFIGFIRST or QCONFIGNEXT reports (when Out is given), and its result.
inline QRESULT ConfigRequest(ExClient& C, UCHAR Command, DRIVER_CONFIG* Out) {
  std::vector<UCHAR> record(sizeof(DRIVER_CONFIG));
  IOREQ r = Request(Command);
  r.Data = record.data();
  QRESULT q = RunRequest(C, r);
  if (Out) std::memcpy(Out, record.data(), sizeof(*Out));
  return q;
}

inline std::unique_ptr<ExClient> EngineStack::ClientForFirstDrive() {
  ExClient lister;
  DRIVER_CONFIG cfg;
  EXPECT_EQ(Q_SUCCESS, ConfigRequest(lister, QCONFIGFIRST, &cfg));
  cfg.ApiVersion = 16;
  auto c = std::make_unique<ExClient>(cfg);
  EXPECT_EQ(Q_SUCCESS, c->InstallResult);
  return c;
}

inline QRESULT EngineStack::OpenDrive(ExClient& C) {
  std::vector<UCHAR> scratch(64);
  IOREQ open = Request(QOPENDRIVE);
  open.Data = scratch.data();
  return RunRequest(C, open);
}
