/*
 * Goes through the drives of the hardware description, asks each drive object for the medium it
 * holds and has that medium write its state. A failed save becomes one line of text and does not
 * stop the loop, so the remaining drives still get their turn.
 */
#include "boot/media_save.h"

#include <storage/disk.h>
#include <storage/medium.h>
#include <storage/recorder.h>
#include <storage/tape.h>

std::vector<std::string> SaveAllMedia(storage::MachineHardware& Hardware, const storage::HardwareDescription& Description) {
  std::vector<std::string> failures;
  for (const auto& drive : Description.Drives) {
    storage::ScsiDevice* device = Hardware.Device(drive.Letter);
    // Stays true for a device of none of the three kinds below, a null one included, and for an
    // empty drive, whose callback gets null.
    bool saved = true;
    std::string error;
    if (auto* recorder = dynamic_cast<storage::Recorder*>(device)) {
      recorder->WithMedium([&](storage::Medium* Disc) { saved = !Disc || Disc->SaveState(&error); });
    } else if (auto* tape = dynamic_cast<storage::TapeDrive*>(device)) {
      tape->WithCartridge([&](storage::TapeCartridge* T) { saved = !T || T->SaveState(&error); });
    } else if (auto* disk = dynamic_cast<storage::DiskDrive*>(device)) {
      disk->WithMedium([&](storage::DiskMedium* M) { saved = !M || M->SaveState(&error); });
    }
    if (!saved) failures.push_back(std::string(1, drive.Letter) + ": medium not saved: " + error);
  }
  return failures;
}
