// A small stand-in for a drive behind the emulated port: a few 2048-byte blocks, a tray,
// prevent/allow, one pending media event, and answers a test can script ahead.
#pragma once
#include <nt/scsi_codes.h>
#include <storage/scsi_device.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace storage_test {

using storage::ScsiCommand;
using storage::ScsiResult;

// Builds fixed-format sense data: response code 0x70, the key in byte 2, ASC and ASCQ in bytes 12
// and 13. Byte 7 counts the bytes after it, so 8 + 10 gives the 18 in SenseLength; change the two
// together.
inline ScsiResult CheckCondition(uint8_t Key, uint8_t Asc, uint8_t Ascq = 0) {
  ScsiResult r;
  r.Status = SCSISTAT_CHECK_CONDITION;
  r.Sense[0] = 0x70;
  r.Sense[2] = Key;
  r.Sense[7] = 10;
  r.Sense[12] = Asc;
  r.Sense[13] = Ascq;
  r.SenseLength = 18;
  return r;
}

class FakeScsiDevice : public storage::ScsiDevice {
 public:
  static constexpr uint32_t kBlock = 2048;
  // 2048 is a multiple of 256, so a block begins with its own number modulo 256 and counts up from
  // there: byte 5 of block 3 is 3 + 5 = 8. A read from the wrong block therefore shows up in the
  // data.
  explicit FakeScsiDevice(uint32_t BlockCount = 128) : Blocks(size_t(BlockCount) * kBlock) {
    for (size_t i = 0; i < Blocks.size(); ++i) Blocks[i] = static_cast<uint8_t>(i / kBlock + i);
  }

  storage::ScsiResult Execute(const ScsiCommand& C) override {
    std::lock_guard<std::mutex> g(Lock);
    ++InFlight;
    if (InFlight > MaxInFlight) MaxInFlight = InFlight;
    // Logged before Answer runs, so refused and scripted commands count too. Opcodes reads the
    // first byte of an entry, so CdbLength must be at least 1.
    Cdbs.emplace_back(C.Cdb, C.Cdb + C.CdbLength);
    ScsiResult r = Answer(C);
    --InFlight;
    return r;
  }
  storage::DeviceIdentity Identity() const override {
    storage::DeviceIdentity id;
    id.PeripheralType = 5;
    id.Vendor = "ZEV";
    id.Product = "FAKE DRIVE";
    id.Revision = "0.1";
    return id;
  }
  void Reset() override { ++Resets; }

  // The operation codes seen, in order.
  std::vector<uint8_t> Opcodes() {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<uint8_t> ops;
    for (auto& c : Cdbs) ops.push_back(c[0]);
    return ops;
  }
  // Opcodes takes Lock, which is not recursive, so a caller must not already hold it.
  size_t Count(uint8_t Opcode) {
    size_t n = 0;
    for (uint8_t op : Opcodes()) n += op == Opcode;
    return n;
  }

  std::mutex Lock;
  std::vector<std::vector<uint8_t>> Cdbs;
  std::deque<ScsiResult> Scripted;  // answered first, moving no data
  std::vector<uint8_t> Blocks;
  bool MediumPresent = true;
  bool Prevented = false;
  uint8_t PendingMediaEvent = 0;  // GET EVENT STATUS NOTIFICATION media event code, then 0
  int Resets = 0;
  int InFlight = 0, MaxInFlight = 0;

 private:
  // Big-endian. The first byte is widened before the shift because 0x80 or more moved up 24 bits
  // would not fit a signed int.
  static uint32_t Be32(const uint8_t* P) { return uint32_t(P[0]) << 24 | P[1] << 16 | P[2] << 8 | P[3]; }

  // Runs with Lock held by Execute, so it must not call Opcodes or Count.
  ScsiResult Answer(const ScsiCommand& C) {
    // A scripted answer goes to the next command whatever its opcode, and skips the switch: a
    // scripted START STOP UNIT leaves the tray as it was.
    if (!Scripted.empty()) {
      ScsiResult r = Scripted.front();
      Scripted.pop_front();
      return r;
    }
    ScsiResult r;
    switch (C.Cdb[0]) {
      case 0x00:  // TEST UNIT READY
        return MediumPresent ? r : CheckCondition(2, 0x3A);
      case 0x12: {  // INQUIRY: 36 bytes whatever the allocation length
        uint8_t inq[36] = {5, 0x80, 5, 2, 31};
        // Vendor, product and revision are padded to 8, 16 and 4 characters, which fills bytes 8
        // to 35. Keep them in step with Identity, which gives the same strings unpadded.
        std::memcpy(inq + 8, "ZEV     FAKE DRIVE      0.1 ", 28);
        r.Transferred = C.DataLength < 36 ? C.DataLength : 36;
        std::memcpy(C.Data, inq, r.Transferred);
        return r;
      }
      case 0x28:    // READ(10)
      case 0x2A: {  // WRITE(10)
        if (!MediumPresent) return CheckCondition(2, 0x3A);
        // 64-bit, so that block 0xFFFFFFFF plus a count of 1 does not wrap to 0 and slip past the
        // range check. With 128 blocks, one block at 127 fits and two are refused.
        uint64_t lba = Be32(C.Cdb + 2), count = uint32_t(C.Cdb[7]) << 8 | C.Cdb[8];
        if ((lba + count) * kBlock > Blocks.size()) return CheckCondition(5, 0x21);
        uint32_t bytes = static_cast<uint32_t>(count * kBlock);
        if (bytes > C.DataLength) return CheckCondition(5, 0x24);
        if (C.Cdb[0] == scsiop::kRead10) {
          std::memcpy(C.Data, &Blocks[lba * kBlock], bytes);
        } else {
          std::memcpy(&Blocks[lba * kBlock], C.Data, bytes);
        }
        r.Transferred = bytes;
        return r;
      }
      case 0x1B:  // START STOP UNIT
        // Without the 0x02 bit the command succeeds and the tray stays put. With it, bit 0x01
        // chooses load (0x03) or eject (0x02), and Prevented stops just the eject.
        if (C.Cdb[4] & 0x02) {
          bool load = C.Cdb[4] & 0x01;
          if (!load && Prevented) return CheckCondition(5, 0x53, 0x02);
          MediumPresent = load;
        }
        return r;
      case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
        Prevented = C.Cdb[4] & 0x01;
        return r;
      case 0x4A: {  // GET EVENT STATUS NOTIFICATION, media class
        uint8_t ev[8] = {0, 6, 0x04, 0x10, PendingMediaEvent,
                         static_cast<uint8_t>(MediumPresent ? 0x02 : 0x00), 0, 0};
        // An event is reported once; the next poll sees code 0 until a test sets another.
        PendingMediaEvent = 0;
        r.Transferred = C.DataLength < 8 ? C.DataLength : 8;
        std::memcpy(C.Data, ev, r.Transferred);
        return r;
      }
      default:
        return CheckCondition(5, 0x20);
    }
  }
};

}  // namespace storage_test
