// A write-once disc made elsewhere (an image this test or mkudffs wrote) in E: as a disc left
// open for appending, with the volume object made for it as the mount entry makes it, and
// the mount and the node table's answers taken inside the core.
#pragma once
#include <string>
#include <vector>

#include "volume_machine.h"

class MountMachine : public VolumeMachine {
 protected:
  void TearDown() override;

  // Puts Image in E: as an appendable disc of the profile ("CD-R", "DVD-R", "BD-R") and makes
  // and initialises the volume object.
  void Insert(const std::vector<uint8_t>& Image, const char* Profile);
  // Sets a configuration item for this test (TearDown clears it).
  void Configure(ULONG Item, ULONG Value);
  // UdfaVolume::Mount; *Mounted says whether the volume was taken.
  bool MountIt(bool* Mounted, bool Probe = false);

  // The node at a path of names separated by '/', or false.
  bool Lookup(const std::u16string& Path, ULONG* Node);
  std::vector<std::u16string> Children(ULONG Directory);
  udf::NodeHeader Header(ULONG Node);
  // The file's bytes through its extents and the append writer.
  std::vector<uint8_t> FileBytes(ULONG Node);
  std::u16string Label();

 private:
  std::vector<ULONG> Configured_;
};
