// Shared fixture of the tape tests: a drive on the virtual clock, cartridges in a temporary
// folder, and the CDBs the engine's tape builders send.
#pragma once
#include "device_test_runner.h"
#include "storage/tape.h"
#include "virtual_clock.h"

namespace storage::test {

namespace tapecdb {
using Bytes = std::vector<uint8_t>;
inline Bytes Rewind(bool Immediate = false) { return {0x01, uint8_t(Immediate), 0, 0, 0, 0}; }
inline Bytes RequestBlockAddress() { return {0x02, 0, 0, 0, 3, 0}; }
inline Bytes RequestSense() { return {0x03, 0, 0, 0, 26, 0}; }
// The count goes out as 24 bits, high byte first, and higher bits are dropped. It counts blocks
// when Fixed is set and bytes when it is not. The casts are required, because narrowing inside a
// braced list does not compile.
inline Bytes Read6(uint32_t Count, bool Fixed = true) {
  return {0x08, uint8_t(Fixed), uint8_t(Count >> 16), uint8_t(Count >> 8), uint8_t(Count), 0};
}
inline Bytes Write6(uint32_t Count, bool Fixed = true) {
  return {0x0A, uint8_t(Fixed), uint8_t(Count >> 16), uint8_t(Count >> 8), uint8_t(Count), 0};
}
inline Bytes SeekBlock(uint32_t Block) { return {0x0C, 0, uint8_t(Block >> 16), uint8_t(Block >> 8), uint8_t(Block), 0}; }
inline Bytes WriteFilemarks(uint16_t Count, bool Immediate = false) {
  return {0x10, uint8_t(Immediate), 0, uint8_t(Count >> 8), uint8_t(Count), 0};
}
enum : uint8_t { kBlocks = 0, kFilemarks = 1, kEndOfData = 3 };
// A negative count travels as 24-bit two's complement: -3 is sent as FF FF FD.
inline Bytes Space(uint8_t Code, int32_t Count) {
  uint32_t C = uint32_t(Count);
  return {0x11, Code, uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C), 0};
}
inline Bytes Inquiry() { return {0x12, 0, 0, 0, 36, 0}; }
inline Bytes ModeSelect6(uint8_t Length) { return {0x15, 0x10, 0, 0, Length, 0}; }
// The immediate bit is bit 1 here, not bit 0 as in the other builders, because bit 0 asks for the
// long erase.
inline Bytes Erase(bool Immediate, bool Long) { return {0x19, uint8_t((Immediate ? 2 : 0) | (Long ? 1 : 0)), 0, 0, 0, 0}; }
// The allocation lengths of the engine's MODE SENSE(6) of tape pages.
inline uint8_t ModeSenseAllocation(uint8_t Page) {
  switch (Page) {
    case 0x0F: case 0x10: return 28;
    case 0x11: return 148;
    case 0x20: return 24;
    case 0x2A: return 32;
    default: return 12;
  }
}
// TapeTest::Sense uses the same ModeSenseAllocation for its buffer, so the length in the CDB and
// the buffer agree. The default of 12 covers a 4-byte header and an 8-byte block descriptor, with
// no page behind them.
inline Bytes ModeSense6(uint8_t Page) { return {0x1A, 0, Page, 0, ModeSenseAllocation(Page), 0}; }
enum : uint8_t { kLoad = 1, kRetension = 2 };
inline Bytes LoadUnload(uint8_t Bits, bool Immediate = false) { return {0x1B, uint8_t(Immediate), 0, 0, Bits, 0}; }
inline Bytes PreventAllow(bool Prevent) { return {0x1E, 0, 0, 0, uint8_t(Prevent), 0}; }
enum : uint8_t { kBlockType = 4, kChangePartition = 2, kImmediate = 1 };
// Address and Partition exclude each other: with kChangePartition the address bytes stay 0 and
// Address is ignored, and without it Partition is ignored.
inline Bytes Locate(uint8_t Flags, uint32_t Address, uint8_t Partition = 0) {
  Bytes C(10, 0);
  C[0] = 0x2B;
  C[1] = Flags;
  if (Flags & kChangePartition) {
    C[8] = Partition;
  } else {
    C[3] = uint8_t(Address >> 24), C[4] = uint8_t(Address >> 16), C[5] = uint8_t(Address >> 8), C[6] = uint8_t(Address);
  }
  return C;
}
inline Bytes ReadPosition(bool Physical = false) { return {0x34, uint8_t(Physical), 0, 0, 0, 0, 0, 0, 0, 0}; }
inline uint16_t LogSenseAllocation(uint8_t Page) {
  switch (Page) {
    case 0x00: return 68;
    case 0x2E: return 324;
    case 0x31: return 36;
    default: return 4;
  }
}
inline Bytes LogSense(uint8_t Page) {
  uint16_t A = LogSenseAllocation(Page);
  // The 0x40 beside the page code selects the current cumulative values. The allocation length
  // takes two bytes, since 324 for page 0x2E goes out as 01 44.
  return {0x4D, 0, uint8_t(0x40 | Page), 0, 0, 0, 0, uint8_t(A >> 8), uint8_t(A), 0};
}
}  // namespace tapecdb

// The second term runs over the whole buffer, so a block's bytes depend on its place in the
// transfer as well as its number. Block 1 begins with 43 in TapeBlocks(0, 2) but with 13 in
// TapeBlocks(1, 1). Expected data must therefore be built from the same First block as the write.
inline std::vector<uint8_t> TapeBlocks(uint32_t First, uint32_t Count, uint32_t Size = 512) {
  std::vector<uint8_t> D(size_t(Count) * Size);
  for (size_t I = 0; I < D.size(); ++I) D[I] = uint8_t((First + I / Size) * 13 + I % 241);
  return D;
}

class TapeTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kCartridgeBlocks = 256;  // a small cartridge: early warning at block 240

  // Declared ahead of Drive, so the clock exists before a drive is made and is destroyed after it.
  testtools::VirtualClock Clock{TRUE};
  void SetUp() override {
    // mkdtemp replaces the X characters in place, which needs a writable array rather than a
    // string literal.
    char Template[] = "/tmp/tape_test_XXXXXX";
    Dir = mkdtemp(Template);
    MakeDrive(TapeModel::ScsiTape({1, true, "ZEV", "VIRTUAL TAPE", "1.00"}));
  }
  // The drive goes first, and an inserted cartridge with it, so that nothing still uses the folder
  // when it is deleted.
  void TearDown() override {
    Drive.reset();
    std::filesystem::remove_all(Dir);
  }
  // Replaces and destroys any earlier drive. Unit is set again because Run and Send go through it
  // and would otherwise use the old one.
  void MakeDrive(TapeModel Model) {
    Drive = std::make_unique<TapeDrive>(std::move(Model));
    Unit = Drive.get();
  }
  std::string Base(const char* Name = "tape") { return Dir + "/" + Name; }

  // Inserts a blank cartridge and waits until the drive is ready, taking its unit attentions.
  void Load(const char* Format = "DDS-2", uint32_t Blocks = kCartridgeBlocks, const char* Name = "tape") {
    std::string Error;
    auto T = TapeCartridge::CreateBlank(Base(Name), *FindTapeFormat(Format), Blocks, &Error);
    ASSERT_TRUE(T) << Error;
    Drive->InsertCartridge(std::move(T));
    SettleReady();
  }
  // Moves the virtual clock past the load, then takes pending conditions one TEST UNIT READY at a
  // time, up to four. The final ASSERT_GOOD fails the test if the drive is still not ready.
  void SettleReady() {
    NtClockAdvance(5000);
    for (int I = 0; I < 4 && !Run({0x00, 0, 0, 0, 0, 0}).Good(); ++I) {
    }
    ASSERT_GOOD(Run({0x00, 0, 0, 0, 0, 0}));
  }

  Answer Run(const std::vector<uint8_t>& Cdb, uint32_t InLength = 0) { return RunCdb(*Unit, Cdb, InLength); }
  Answer Send(const std::vector<uint8_t>& Cdb, const std::vector<uint8_t>& Out) { return SendCdb(*Unit, Cdb, Out); }
  // Sends 512 bytes per block in fixed mode, so the drive must be set to 512-byte blocks. First
  // feeds only the data pattern; the write lands wherever the tape stands.
  Answer Write(uint32_t First, uint32_t Count) { return Send(tapecdb::Write6(Count), TapeBlocks(First, Count)); }
  Answer Read(uint32_t Count) { return Run(tapecdb::Read6(Count), Count * 512); }
  // The logical position (partition, block) and the BOP and EOP bits.
  struct Position {
    uint32_t Partition, Block;
    bool Bop, Eop;
  };
  Position Where() {
    Answer A = Run(tapecdb::ReadPosition(), 20);
    EXPECT_GOOD(A);
    // A short answer yields an all-zero position, so the byte accesses below stay in bounds.
    // EXPECT_GOOD is used above because ASSERT macros need a function that returns void.
    if (A.Data.size() < 20) return {};
    return {A.Data[1], Be32(A.Data, 4), (A.Data[0] & 0x80) != 0, (A.Data[0] & 0x40) != 0};
  }
  uint32_t Block() { return Where().Block; }
  // MODE SENSE(6) of a page as the engine reads it, and MODE SELECT(6) of the answer sent back.
  std::vector<uint8_t> Sense(uint8_t Page) {
    Answer A = Run(tapecdb::ModeSense6(Page), tapecdb::ModeSenseAllocation(Page));
    EXPECT_GOOD(A);
    return A.Data;
  }
  // Mode is taken by value, so the caller's copy stays as it was sensed and can be used again. The
  // length byte and the top bit of the page code mean something only in MODE SENSE data and are
  // cleared. Byte 12 exists only when a page follows the header and descriptor.
  Answer Select(std::vector<uint8_t> Mode) {
    Mode[0] = Mode[1] = 0;
    if (Mode.size() > 12) Mode[12] &= 0x7F;
    return Send(tapecdb::ModeSelect6(uint8_t(Mode.size())), Mode);
  }

  std::string Dir;
  std::unique_ptr<TapeDrive> Drive;
  TapeDrive* Unit = nullptr;  // the drive, also once something else owns it
};

}  // namespace storage::test
