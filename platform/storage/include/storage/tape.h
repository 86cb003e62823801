// The emulated SCSI tape drive (sequential-access device) and its cartridges.
//
// A cartridge is kept in two files: "<name>.img", the fixed-size blocks of every partition one
// after the other (block i of partition p at (first block of p + i) x block size; sparse,
// filemarks take a slot and hold nothing), and "<name>.state", a small text file with the
// density code, the block size, the capacity, the partitions with their end of data and
// filemarks, and the write protection. A blank cartridge is only a state file.
//
// The drive answers the commands of a sequential-access device as the system's engine uses
// them (SSC): fixed-block and variable READ(6)/WRITE(6) with residues, filemarks, SPACE,
// LOCATE and READ POSITION, ERASE, LOAD UNLOAD, partitions through the medium partition page,
// the mode pages 0x0F, 0x10, 0x11 and 0x20 (and 0x2A on drives that have the capabilities page),
// the log pages 0x00, 0x2E (TapeAlert) and 0x31 (capacity), early warning and end of medium,
// blank check past the end of data and write protection. Loading and retensioning take their
// time on the kernel stand-in's clock.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/medium.h"
#include "storage/scsi_device.h"

namespace storage {

// A recording format: the density code a cartridge is written in and its native size.
struct TapeFormat {
  const char* Name;          // "DDS-2"
  uint8_t Density;           // density code of the block descriptor
  uint32_t DefaultBlockSize;
  uint32_t NativeMB;         // capacity in units of 2^20 bytes
  // Formats that record fixed physical blocks in ECC groups address them apart from the
  // logical blocks: physical block size, data and ECC blocks per group, blocks before the first
  // group. All 0 when physical and logical addresses are the same.
  uint32_t PhysicalBlockSize;
  uint32_t DataPerGroup, EccPerGroup, LeadingBlocks;
};

// The format of a name such as "DDS-3", without regard to case; null when none has it.
STORAGE_API const TapeFormat* FindTapeFormat(const std::string& Name);
STORAGE_API const TapeFormat* FindTapeFormatByDensity(uint8_t Density);
// The physical block holding a logical block, and the logical block a physical one starts, for
// the format's blocks of BlockSize bytes (the same address where the format does not translate).
STORAGE_API uint32_t PhysicalTapeBlock(const TapeFormat& Format, uint32_t BlockSize, uint32_t Logical);
STORAGE_API uint32_t LogicalTapeBlock(const TapeFormat& Format, uint32_t BlockSize, uint32_t Physical);

constexpr uint32_t kMaxTapePartitions = 4;
constexpr uint32_t kMaxTapeBlockSize = 0x40000;
constexpr uint32_t kMaxTapeFilemarkRuns = 100000;
constexpr uint64_t kMaxTapeBytes = uint64_t(1) << 40;

// Consecutive filemarks from Start.
struct FilemarkRun {
  uint32_t Start = 0;
  uint32_t Count = 0;
  uint32_t End() const { return Start + Count; }
};

struct TapePartition {
  uint32_t Size = 0;  // blocks
  uint32_t Eod = 0;   // logical objects (blocks and filemarks) recorded; the end of data
  std::vector<FilemarkRun> Filemarks;  // ascending, apart from each other, below Eod
};

struct TapeState {
  uint8_t Density = 0;
  uint32_t BlockSize = 0;
  uint32_t Capacity = 0;  // blocks of BlockSize on the whole cartridge
  bool WriteProtected = false;
  std::vector<TapePartition> Partitions;
};

// Checks a state for inconsistencies; an empty string when it is sound.
STORAGE_API std::string CheckTapeState(const TapeState& State);
// Text form of the state file and its strict parser (false with "line N: why").
STORAGE_API std::string FormatTapeState(const TapeState& State);
STORAGE_API bool ParseTapeState(const std::string& Text, TapeState* State, std::string* Error);

class ImageFile;

class STORAGE_API TapeCartridge {
 public:
  ~TapeCartridge();
  // Creates "<Base>.state" for a blank cartridge of one partition (Blocks 0: the format's
  // native size); an existing data file is emptied.
  static std::unique_ptr<TapeCartridge> CreateBlank(const std::string& Base, const TapeFormat& Format,
                                                    uint32_t Blocks, std::string* Error);
  // Loads a cartridge; a damaged or inconsistent state file is refused and nothing is touched.
  static std::unique_ptr<TapeCartridge> Load(const std::string& Base, std::string* Error);

  const std::string& Base() const { return Base_; }
  const TapeFormat& Format() const { return *Format_; }
  TapeState& State() { return State_; }
  const TapeState& State() const { return State_; }

  // Block I/O of a partition; unwritten blocks read as zeros.
  bool ReadBlocks(uint32_t Partition, uint32_t First, uint32_t Count, uint8_t* Data);
  bool WriteBlocks(uint32_t Partition, uint32_t First, uint32_t Count, const uint8_t* Data);
  // Drops the data of every partition (repartitioning, a new block size).
  bool DiscardData();
  // Writes the state file atomically, after the data it describes.
  bool SaveState(std::string* Error = nullptr);

 private:
  TapeCartridge() = default;
  uint64_t Offset(uint32_t Partition, uint32_t Block) const;
  // The least size of the image: up to the last data block the state records.
  uint64_t RecordedDataBytes() const;

  std::string Base_;
  const TapeFormat* Format_ = nullptr;
  TapeState State_;
  std::unique_ptr<ImageFile> Image_;
};

// What the drive is. A drive either answers the capabilities page 0x2A (as tapes of the
// ATAPI kind do) or refuses it (SCSI tapes); the system's engine drives the two differently.
struct TapeModel {
  DeviceIdentity Identity;          // peripheral type 1, removable
  bool CapabilitiesPage = false;
  uint32_t LoadMs = 3000;           // from insertion or a load to ready
  uint32_t RetensionMs = 60000;     // a wind to the end and back
  uint8_t MaxAdditionalPartitions = 1;

  static STORAGE_API TapeModel ScsiTape(const DeviceIdentity& Identity);
  static STORAGE_API TapeModel CapabilitiesTape(const DeviceIdentity& Identity);
};

struct TapeCore;

class STORAGE_API TapeDrive : public ScsiDevice {
 public:
  explicit TapeDrive(TapeModel Model);
  ~TapeDrive() override;
  TapeDrive(const TapeDrive&) = delete;
  TapeDrive& operator=(const TapeDrive&) = delete;

  ScsiResult Execute(const ScsiCommand& Command) override;
  DeviceIdentity Identity() const override;
  void Reset() override;

  // The operator's side. An inserted cartridge loads: the drive is ready after LoadMs and
  // reports the change with a unit attention.
  void InsertCartridge(std::unique_ptr<TapeCartridge> Cartridge);
  // Takes the cartridge out whatever the prevention (the operator pulls it); saves its state.
  std::unique_ptr<TapeCartridge> RemoveCartridge();
  // The eject button: unloads and ejects the cartridge unless removal is prevented; pressed
  // with an ejected cartridge in the slot, loads it again.
  void PressEjectButton();
  // A cartridge is in the drive and loaded (ready or becoming ready).
  bool HasCartridge() const;
  // Runs Fn on the loaded cartridge under the device lock (null when there is none).
  template <typename F> void WithCartridge(F&& Fn) {
    std::lock_guard<std::mutex> Lock(Mutex());
    Fn(LoadedCartridge());
  }

  // Fault injection: reads of that block end in a medium error, writes over it in a write error.
  void InjectMediumError(uint32_t Partition, uint32_t Block);
  // Sets a TapeAlert flag (1 to 64) until the host reads the TapeAlert page.
  void SetTapeAlert(uint8_t Flag);

 private:
  std::mutex& Mutex();
  TapeCartridge* LoadedCartridge();
  std::unique_ptr<TapeCore> Core_;
};

}  // namespace storage
