// The emulated MMC recorder: a CD/DVD/BD drive with a tray that holds one medium (medium.h)
// and answers command descriptor blocks as an MMC-compliant recorder does. Time-based states
// (becoming ready, immediate format, blank and close) follow the kernel stand-in's clock.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/medium.h"
#include "storage/scsi_device.h"

namespace storage {

// The command set a recorder speaks, numbered as the engine numbers its recorder command-set
// classes: MMC, or one of the older vendor command sets of CD recorders that predate MMC
// (vendor opcodes and vendor mode pages, SCSI-2 otherwise), answered as the engine reads them.
enum class CommandSet : uint8_t { Class1 = 1, Class2 = 2, Mmc = 3, Class4 = 4 };

// What the drive is: its identity, the profiles it reads and writes and its command set.
struct RecorderModel {
  DeviceIdentity Identity;
  std::vector<uint16_t> Profiles;      // in the order GET CONFIGURATION lists them
  uint32_t BufferKB = 2048;
  uint32_t BecomingReadyMs = 1500;     // spin-up after a medium is loaded
  CommandSet Commands = CommandSet::Mmc;

  static STORAGE_API RecorderModel CdRecorder(const DeviceIdentity& Identity);
  static STORAGE_API RecorderModel DvdRecorder(const DeviceIdentity& Identity);
  static STORAGE_API RecorderModel BdRecorder(const DeviceIdentity& Identity);
  static STORAGE_API RecorderModel AllMedia(const DeviceIdentity& Identity);
  // A CD recorder (CD-R, CD-RW, reads CD-ROM) of an older command set.
  static STORAGE_API RecorderModel VendorCdRecorder(const DeviceIdentity& Identity, CommandSet Set);
  // The model a drive of that identity is: a vendor CD recorder when the identity is one of the
  // known older recorders, else an MMC recorder of all media.
  static STORAGE_API RecorderModel ForIdentity(const DeviceIdentity& Identity);
};

// The command set of a drive identity: the older recorders are known by vendor and product
// prefixes with a lowest revision, as the engine's quirk table names them; MMC otherwise.
STORAGE_API CommandSet CommandSetOf(const DeviceIdentity& Identity);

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
  // What writing is under way that an image of the disc must wait for: a format, blank, close
  // or cache flush (with its progress), or a sequentially written packet awaiting its flush.
  // Empty when none: a background format and blocks written in place leave the image sound.
  std::string WritingUnderWay();
  bool DiscBeingWritten();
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
  // Commands with this opcode get no answer for that long on the one clock (a drive hung after
  // a power cut); the commands behind them at the port wait too.
  void InjectNoAnswer(uint8_t Opcode, uint32_t Milliseconds);
  void InjectRemovalDuringWrite(uint32_t AfterBlocks);  // the disc goes once that many more are written

  RecorderCounters Counters() const;
  void ResetCounters();

  // Long operations (format, blank, close, background format) take their time at the medium's
  // speed divided by this: 1, as a real drive, unless the machine says otherwise.
  void SetLongOperationSpeedup(uint32_t Speedup);

 private:
  std::mutex& Mutex();
  Medium* LoadedMedium();
  std::unique_ptr<RecorderCore> Core_;
};

}  // namespace storage
