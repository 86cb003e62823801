#include "udf_machine.h"

#include <fscore/config_values.h>

#include "driver/formatter.h"

namespace {
// An unmount that gives the drive back whatever state the volume is in.
constexpr ULONG kUnmountForced = 0x80;
}  // namespace

void UdfMachine::TearDown() {
  if (Hardware) {
    InCore([&] {
      // A volume the formatter holds for the drive goes as the core's dismount would end it.
      UnmountUnderDriveLock(kUnmountForced);
      // What the tests' start-up set in the product's configuration.
      SetPCLongValue(PC_USEUDF15, 0);
      SetPCLongValue(PC_ALLOWWRITE, 0);
    });
  }
  DropVolume();
  BlockMachine::TearDown();
}

void UdfMachine::UnmountUnderDriveLock(ULONG Flags) {
  DRIVE d = Drive();
  if (!d) return;
  ::Drive* core = DriveFromTable(d);
  DriveLockExclusive(core);
  if (udfm::UdfVolume* mounted = udfm::VolumeOf(d)) {
    if (mounted == Volume) Volume = nullptr;
    if (d->Unmount == udfm::UdfUnmount)
      d->Unmount(d, Flags);
    else
      delete mounted, SetFormatterSlotData(d, udfm::g_UdfSlot, 0);
  }
  DriveLockRelease(core);
}

void UdfMachine::Start(const char* NewMedium) {
  Mount(NewMedium);
  InCore([&] {
    // Writing allowed, as the product's configuration file of an installed system has it.
    ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
    Volume = new udfm::UdfVolume(Drive());
    ASSERT_NE(nullptr, Volume);
    ASSERT_TRUE(Volume->Valid());
    ASSERT_TRUE(Volume->ReadGeometry());
  });
}

void UdfMachine::DropVolume() {
  if (!Volume) return;
  InCore([&] { delete Volume; });
  Volume = nullptr;
}

void UdfMachine::StartWritable(const char* NewMedium) {
  Start(NewMedium);
  ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), INIT_MEDIA_FORMAT); }));
}
