/*
 * Keeps one UdfVolume on the mounted drive, made and deleted inside the core; teardown deletes it
 * before the block machine underneath goes down.
 */
#include "udf_machine.h"

#include <fscore/config_values.h>

void UdfMachine::TearDown() {
  DropVolume();
  BlockMachine::TearDown();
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
  // Tests may drop the volume themselves, so the call from TearDown can find null.
  if (!Volume) return;
  InCore([&] { delete Volume; });
  Volume = nullptr;
}

void UdfMachine::StartWritable(const char* NewMedium) {
  Start(NewMedium);
  ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), INIT_MEDIA_FORMAT); }));
}
