// The optical machine with the pool and the block layer mounted on E:, and the rewritable UDF
// formatter's volume object made for that drive, as the formatter's mount entry makes it.
#pragma once
#include "block_machine.h"
#include "volume/udf_volume.h"

class UdfMachine : public BlockMachine {
 protected:
  // Ends a volume the formatter holds for the drive as a forced dismount does, sets back what the
  // tests set in the product configuration, and drops the volume object.
  void TearDown() override;

  // Boots with a new medium of the profile ("CD-RW", "DVD+RW") and makes the volume object
  // with its block writer and geometry.
  void Start(const char* NewMedium);
  // Destroys the volume object (it commits a pending write error first).
  void DropVolume();
  // In the core: the formatter's volume on the drive, if it holds one, unmounted with the
  // flags under the drive's lock, as the core's dismount does it (its service thread may be
  // dismounting the same volume, a disc pulled at a test's end).
  void UnmountUnderDriveLock(ULONG Flags);

  udfm::UdfVolume* Volume = nullptr;

  // --- added for the block writer's tests ---
  // Start, then the medium's format started, as the formatter's own format does: a blank
  // medium neither reads nor takes writes before that.
  void StartWritable(const char* NewMedium);
};
