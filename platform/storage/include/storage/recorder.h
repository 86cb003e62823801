// The emulated MMC recorder: a CD/DVD/BD drive with a tray that holds one medium (medium.h)
// and answers command descriptor blocks as an MMC-compliant recorder does. Time-based states
// (becoming ready, immediate format, blank and close) follow the kernel stand-in's clock.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "storage/medium.h"
#include "storage/scsi_device.h"

namespace storage {

// What the drive is: its identity and the profiles it reads and writes.
struct RecorderModel {
  DeviceIdentity Identity;
  std::vector<uint16_t> Profiles;      // in the order GET CONFIGURATION lists them
  uint32_t BufferKB = 2048;
  uint32_t BecomingReadyMs = 1500;     // spin-up after a medium is loaded

  static STORAGE_API RecorderModel CdRecorder(const DeviceIdentity& Identity);
  static STORAGE_API RecorderModel DvdRecorder(const DeviceIdentity& Identity);
  static STORAGE_API RecorderModel BdRecorder(const DeviceIdentity& Identity);
  static STORAGE_API RecorderModel AllMedia(const DeviceIdentity& Identity);
};

// Counters that benchmarks read; DeviceTimeUs models a real drive at the medium's speed.
struct RecorderCounters {
  uint64_t Commands = 0;
  uint64_t BlocksRead = 0;
  uint64_t BlocksWritten = 0;
  uint64_t Seeks = 0;
  uint64_t DeviceTimeUs = 0;
};

struct RecorderCore;

class STORAGE_API Recorder : public ScsiDevice {
 public:
  explicit Recorder(RecorderModel Model);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  ScsiResult Execute(const ScsiCommand& Command) override;
  DeviceIdentity Identity() const override;
  void Reset() override;

  // The operator's side. Inserting opens and closes the tray: the drive becomes ready after
  // BecomingReadyMs and reports the change (unit attention, media event).
  void InsertMedium(std::unique_ptr<Medium> Disc);
  // Takes the disc out whatever the prevention state (the operator pulls it); saves its state.
  std::unique_ptr<Medium> RemoveMedium();
  // The eject button: opens the tray, or only reports the request when removal is prevented.
  void PressEjectButton();
  bool TrayOpen() const;
  bool HasMedium() const;
  // Runs F on the loaded medium under the device lock (null when there is none).
  template <typename F> void WithMedium(F&& Fn) {
    std::lock_guard<std::mutex> Lock(Mutex());
    Fn(LoadedMedium());
  }

  // Fault injection.
  void InjectMediumError(uint32_t Lba);          // reads 03/11/00, writes 03/0C/00 at that block
  void ClearMediumErrors();
  void InjectNotReady(uint32_t Milliseconds, uint8_t Ascq = 0x01);  // 02/04/ascq for a while
  void InjectBusy(uint32_t Commands);            // the next commands answer BUSY
  void InjectRemovalDuringWrite(uint32_t AfterBlocks);  // the disc goes mid-write

  RecorderCounters Counters() const;
  void ResetCounters();

 private:
  std::mutex& Mutex();
  Medium* LoadedMedium();
  std::unique_ptr<RecorderCore> Core_;
};

}  // namespace storage
