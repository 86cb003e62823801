// The core's teardown gives back everything its start-up and its callers left, so that a core
// started again (a test after another, a host that starts the drivers again) finds what the
// first start found.
#include <fscore/callback_record.h>
#include <fscore/wire/command_packet.h>
#include <fscore/config_values.h>
#include <fscore/core.h>
#include <fscore/fs_bridge.h>
#include <fscore/operation.h>
#include <fscore/status.h>

#include <runtime/memory.h>

#include <vector>

#include "core_driver.h"
#include "core_fixture.h"

namespace {

using CoreStart = CoreFixture;

TEST_F(CoreStart, TeardownLeavesWhatAFreshStartFinds) {
  static FormatterRecord layer = {DRIVER_INTERFACE_VERSION, nullptr, nullptr, 0, nullptr, nullptr, 40, nullptr, "layer"};
  static VolumeBridgeOps volume = {};
  ASSERT_EQ(1u, RegisterFormatter(&layer));
  SetVolumeBridge(&volume);
  SetEjectBlock(1);
  SetMountDisabled('E', 1);
  DRIVE t = AttachDrive('E', 0);
  ASSERT_NE(nullptr, t);
  ULONG op = fscore::QueueDriveOperation(t, 0, OP_REWIND, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(0u, op);
  CallbackRecord notice{};
  notice.Kind = CallbackKindUserNotification;
  ASSERT_NE(0u, RegisterCallbackRecord(&notice));
  NotifyUser2(NOTIFY_CONFIGCHANGED);

  CoreTeardown();  // the drive, the operation and the callback go with it
  ASSERT_EQ(STATUS_SUCCESS, DriverEntry(nullptr, nullptr));
  EXPECT_EQ(nullptr, DriveList);
  EXPECT_EQ(nullptr, FormatterList);
  EXPECT_EQ(nullptr, VolumeOps);
  EXPECT_FALSE(IsEjectBlocked());
  EXPECT_FALSE(IsMountDisabled('E'));
  EXPECT_EQ(0u, HandleTableFirstInUse(OperationHandles));
  EXPECT_EQ(0u, HandleTableFirstInUse(CallbackHandles));
  ULONG letter = 0;
  EXPECT_EQ(0u, GetNotification(&letter));
  static FormatterRecord again = layer;
  EXPECT_EQ(1u, RegisterFormatter(&again)) << "registration numbers start again at 1";
}

// Takes every block the runtime heap has left while it lives, so that the core's tables cannot
// be made.
struct ExhaustedHeap {
  static constexpr ULONG kLargeBlock = 0x4000, kSmallBlock = 16;
  std::vector<void*> Blocks;
  ExhaustedHeap() {
    while (void* p = Rtl::malloc(kLargeBlock)) Blocks.push_back(p);  // every region the heap may have
    while (void* p = Rtl::malloc(kSmallBlock)) Blocks.push_back(p);  // what those regions still hold
  }
  ~ExhaustedHeap() {
    for (void* p : Blocks) Rtl::free(p);
  }
};

// A start that cannot make its tables still loads, since the drivers that import from the core
// load after it: it serves volumes, and only user mode finds no control device.
TEST(CoreStartWithoutMemory, TheLoadSucceedsWithoutTheControlDevice) {
  PDRIVER_OBJECT core = nullptr;
  NTSTATUS started;
  {
    ExhaustedHeap heap;
    started = StartCoreDriver(&core);
  }
  EXPECT_EQ(STATUS_SUCCESS, started);
  EXPECT_NE(nullptr, FsData.FileSystemDeviceObject);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, CONTROL_DEVICE_NAME);
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS opened = IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &device);
  EXPECT_FALSE(NT_SUCCESS(opened));
  if (NT_SUCCESS(opened)) ObDereferenceObject(file);
  CoreTeardown();
  if (core) IoDeleteDriver(core);
}

}  // namespace
