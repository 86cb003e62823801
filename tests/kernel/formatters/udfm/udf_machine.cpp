#include "udf_machine.h"

void UdfMachine::TearDown() {
  DropVolume();
  BlockMachine::TearDown();
}

void UdfMachine::Start(const char* NewMedium) {
  Mount(NewMedium);
  InCore([&] {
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
