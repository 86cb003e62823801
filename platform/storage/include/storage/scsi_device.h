// The contract between the emulated port and the emulated devices behind it: a device takes one
// command descriptor block with its data buffer and answers with a SCSI status, the bytes it
// moved and, after a CHECK CONDITION, fixed-format sense data.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <nt/scsi.h>  // SCSISTAT_*: the status byte a device answers with

namespace storage {

enum class DataDirection { None, In, Out };

struct ScsiCommand {
  const uint8_t* Cdb = nullptr;
  uint32_t CdbLength = 0;
  uint8_t* Data = nullptr;  // In: the device fills it; Out: the device reads it
  uint32_t DataLength = 0;
  DataDirection Direction = DataDirection::None;
};

struct ScsiResult {
  uint8_t Status = SCSISTAT_GOOD;
  uint32_t Transferred = 0;  // bytes actually moved; the port reports the residual
  uint8_t Sense[18] = {};    // fixed format (response code 0x70), valid with CHECK CONDITION
  uint32_t SenseLength = 0;
};

// Identity the port and the class driver report for a device.
struct DeviceIdentity {
  uint8_t PeripheralType = 5;  // 5 CD/DVD, 1 tape, 0 direct access, 7 optical memory
  bool Removable = true;
  std::string Vendor;    // 8 characters in INQUIRY
  std::string Product;   // 16
  std::string Revision;  // 4
};

class ScsiDevice {
 public:
  virtual ~ScsiDevice() = default;
  // Executes one command. Called by one thread at a time per device (the port serialises).
  virtual ScsiResult Execute(const ScsiCommand& Command) = 0;
  virtual DeviceIdentity Identity() const = 0;
  // A bus or device reset: the next command gets UNIT ATTENTION (power on or reset).
  virtual void Reset() = 0;
};

}  // namespace storage
