// The engine's filter on the machine's storage stacks as the running hardware builds them with
// the standard tape and disk models: it sits on tape and removable-disk stacks, leaves fixed
// disks alone, and lists the drives it serves.
#include <storage/hardware.h>

#include "engine_stack.h"

namespace {

// Three drives on one port are described as text, parsed and started as device stacks, with the
// engine's driver offered as a filter to the CD, disk and tape classes alike. The test then looks
// directly beneath each class device to see whose driver sits there, and walks the engine's own
// list of drives with first and next requests. The stacks build on what the base fixture sets up,
// so they start after it and go before it.
const char kHardware[] =
    "[Drive T]\nKind = tape\nPort = 6\nTarget = 1\nVendor = ZEV\nProduct = VIRTUAL TAPE\nRevision = 1\n"
    "Medium = media/T.img\nNewMedium = DDS-3\n"
    "[Drive F]\nKind = disk\nRemovable = no\nPort = 6\nTarget = 2\nVendor = ZEV\nProduct = FIXED\nRevision = 1\n"
    "Medium = media/F.img\nNewMedium = 1MB\n"
    "[Drive R]\nKind = disk\nPort = 6\nTarget = 3\nVendor = ZEV\nProduct = REMOVABLE\nRevision = 1\n"
    "Medium = media/R.img\nNewMedium = 1MB\n";

class StorageStacks : public EngineStack {
 protected:
  void SetUp() override {
    EngineStack::SetUp();
    storage::HardwareDescription hw;
    std::string error;
    ASSERT_TRUE(storage::ParseHardware(kHardware, &hw, &error)) << error;
    hw.MachineFolder = Dir;
    for (auto& d : hw.Drives) d.MachineFolder = Dir;
    storage::RegisterStandardDevices();
    storage::ClassFilters filters;
    // The disk class gets the filter too, so its absence above the fixed disk is the driver's own
    // choice and not a gap in this setup.
    filters.CdRom = filters.Disk = filters.Tape = {Driver};
    ASSERT_EQ(STATUS_SUCCESS, storage::MachineHardware::Start(hw, filters, &Running, &error)) << error;
  }
  void TearDown() override {
    Running.reset();
    EngineStack::TearDown();
  }
  PDRIVER_OBJECT DriverBelowClass(char Letter) {
    PDEVICE_OBJECT below = IoGetLowerDeviceObject(Running->ClassDevice(Letter));
    PDRIVER_OBJECT d = below->DriverObject;
    // The lower device comes back with a reference, which has to be given back once its driver
    // pointer is read.
    ObDereferenceObject(below);
    return d;
  }

  std::unique_ptr<storage::MachineHardware> Running;
};

TEST_F(StorageStacks, TheFilterServesTapesAndRemovableDisksAndLeavesFixedDisksAlone) {
  EXPECT_EQ(Driver, DriverBelowClass('T'));
  EXPECT_EQ(Driver, DriverBelowClass('R'));
  EXPECT_NE(Driver, DriverBelowClass('F')) << "a fixed disk gets no filter device";

  ExClient c(ClientConfig());
  DRIVER_CONFIG cfg;
  ASSERT_EQ(Q_SUCCESS, ConfigRequest(c, QCONFIGFIRST, &cfg));
  EXPECT_EQ(DEVCLASS_TAPE, cfg.DeviceClass);
  EXPECT_EQ(1, cfg.TargetId);
  EXPECT_STREQ("VIRTUAL TAPE", cfg.Product);
  // Target 2, the fixed disk, is passed over: the entry after target 1 is target 3.
  ASSERT_EQ(Q_SUCCESS, ConfigRequest(c, QCONFIGNEXT, &cfg));
  EXPECT_EQ(DEVCLASS_DISK, cfg.DeviceClass);
  EXPECT_EQ(3, cfg.TargetId);
  EXPECT_EQ(QCode(0x38D5), QCode(ConfigRequest(c, QCONFIGNEXT, nullptr)));
}

}  // namespace
