#include "volume_machine.h"

#include <fscore/config_values.h>

void VolumeMachine::TearDown() {
  DropVolume();
  if (Hardware) InCore([] { SetPCLongValue(PC_ALLOWWRITE, 0); });
  BlockMachine::TearDown();
}

void VolumeMachine::Start(const char* NewMedium) {
  MountAppendable(NewMedium);
  InCore([&] {
    // Writing allowed, as the product's configuration of an installed system has it.
    ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
    Volume = new udfa::UdfaVolume(Drive());
    ASSERT_NE(nullptr, Volume);
    ASSERT_TRUE(Volume->Init());
  });
}

void VolumeMachine::DropVolume() {
  if (Volume) InCore([&] { delete Volume; });
  Volume = nullptr;
}
