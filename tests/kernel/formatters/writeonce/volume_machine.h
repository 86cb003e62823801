// The block layer on an emulated write-once medium at E: with the write-once formatter's volume
// object made for the drive and initialised, as the mount entry makes it (no volume read yet).
#pragma once
#include "block_machine.h"
#include "volume/udfa_volume.h"

class VolumeMachine : public BlockMachine {
 protected:
  // Drops the volume and sets back what the tests set in the product configuration.
  void TearDown() override;

  // Boots with a new written-to medium of the profile ("CD-R", "DVD+R") and makes the volume.
  void Start(const char* NewMedium);
  void DropVolume();

  udfa::UdfaVolume* Volume = nullptr;
};
