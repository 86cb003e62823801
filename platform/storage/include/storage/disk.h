// The emulated direct-access disk (SBC), removable or fixed, and its media.
//
// A medium is kept in two files: "<name>.img", the raw blocks (512 or 2048 bytes; sparse,
// readable by other tools as it stands), and "<name>.state", a small text file with the block
// size, the number of blocks and the write protection.
//
// The drive answers what the system's engine and a disk class driver send: TEST UNIT READY,
// REQUEST SENSE, INQUIRY (with the removable bit), READ CAPACITY, READ FORMAT CAPACITIES,
// READ(10) and WRITE(10), SYNCHRONIZE CACHE, START STOP UNIT (loading and ejecting a removable
// medium), PREVENT ALLOW MEDIUM REMOVAL, and MODE SENSE and MODE SELECT (6) and (10) with the
// write protection in the header, a block descriptor and the caching page 0x08.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "storage/medium.h"
#include "storage/scsi_device.h"

namespace storage {

struct DiskMediumState {
  uint32_t BlockSize = 512;  // 512 or 2048
  uint32_t Blocks = 0;
  bool WriteProtected = false;
};

// Text form of the state file and its strict parser (false with "line N: why").
STORAGE_API std::string FormatDiskState(const DiskMediumState& State);
STORAGE_API bool ParseDiskState(const std::string& Text, DiskMediumState* State, std::string* Error);
// A new medium named in a hardware description: "<megabytes>MB", optionally "/512" or "/2048"
// for the block size (512 when not given), such as "64MB" or "640MB/2048". False when the name
// is not of that form.
STORAGE_API bool ParseDiskMediumKind(const std::string& Name, DiskMediumState* State);

class ImageFile;

class STORAGE_API DiskMedium {
 public:
  ~DiskMedium();
  // Creates "<Base>.state" for a blank medium; an existing image is emptied.
  static std::unique_ptr<DiskMedium> CreateBlank(const std::string& Base, const DiskMediumState& State,
                                                 std::string* Error);
  // Loads a medium; a damaged state file is refused and nothing is touched.
  static std::unique_ptr<DiskMedium> Load(const std::string& Base, std::string* Error);

  const std::string& Base() const { return Base_; }
  DiskMediumState& State() { return State_; }
  const DiskMediumState& State() const { return State_; }
  // Block I/O; unwritten blocks read as zeros.
  bool ReadBlocks(uint32_t Lba, uint32_t Count, uint8_t* Data);
  bool WriteBlocks(uint32_t Lba, uint32_t Count, const uint8_t* Data);
  bool SaveState(std::string* Error = nullptr);

 private:
  DiskMedium() = default;
  std::string Base_;
  DiskMediumState State_;
  std::unique_ptr<ImageFile> Image_;
};

struct DiskModel {
  DeviceIdentity Identity;  // peripheral type 0; Removable tells the two kinds apart
  uint32_t LoadMs = 2000;   // a removable medium from insertion to ready

  static STORAGE_API DiskModel RemovableDisk(const DeviceIdentity& Identity);
  static STORAGE_API DiskModel FixedDisk(const DeviceIdentity& Identity);
};

struct DiskCore;

class STORAGE_API DiskDrive : public ScsiDevice {
 public:
  explicit DiskDrive(DiskModel Model);
  ~DiskDrive() override;
  DiskDrive(const DiskDrive&) = delete;
  DiskDrive& operator=(const DiskDrive&) = delete;

  ScsiResult Execute(const ScsiCommand& Command) override;
  DeviceIdentity Identity() const override;
  void Reset() override;

  // The operator's side. A removable medium inserted becomes ready after LoadMs and is reported
  // with a unit attention; a fixed disk's medium is there at once.
  void InsertMedium(std::unique_ptr<DiskMedium> Medium);
  // Takes the medium out whatever the prevention; saves its state.
  std::unique_ptr<DiskMedium> RemoveMedium();
  // The eject button of a removable drive: ejects unless removal is prevented; pressed with an
  // ejected medium, loads it again.
  void PressEjectButton();
  bool HasMedium() const;  // loaded (ready or becoming ready)
  template <typename F> void WithMedium(F&& Fn) {
    std::lock_guard<std::mutex> Lock(Mutex());
    Fn(LoadedMedium());
  }
  // Fault injection: reads of the block end in a medium error, writes in a write error.
  void InjectMediumError(uint32_t Lba);

 private:
  std::mutex& Mutex();
  DiskMedium* LoadedMedium();
  std::unique_ptr<DiskCore> Core_;
};

}  // namespace storage
