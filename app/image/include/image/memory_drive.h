// Drive commands answered from blocks in memory: a disc image read whole (a closed disc of one
// session and track), or a blank disc that tracks are reserved on. Tests, the fuzz target and
// the benchmark read and write through it as the engine reads a recorder; faults can be set per
// block and every read and write is logged.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "image/drive_commands.h"

namespace image {

class MemoryDrive : public DriveCommands {
 public:
  // A closed disc holding Image (padded to whole blocks) as its one complete track.
  static MemoryDrive Closed(const std::vector<uint8_t>& Image);
  // A blank disc of Capacity blocks with an open session and no track.
  static MemoryDrive Blank(uint32_t CapacityBlocks);

  uint32_t TestUnitReady(int Drive) override;
  uint32_t QueryDrive(int Drive, CciDriveDetails* Details) override;
  uint32_t GetMediaInfo(int Drive, CciMediaInfo* Media) override;
  uint32_t GetSessionInfo(int Drive, uint32_t Session, CciSessionRecord* Record) override;
  uint32_t GetTrackInfo(int Drive, uint32_t Track, CciTrackRecord* Record) override;
  uint32_t ReadData(int Drive, uint32_t FirstBlock, uint32_t Count, void* Buffer) override;
  uint32_t WriteData(int Drive, uint32_t Mode, uint32_t FirstBlock, uint32_t Count, const void* Data,
                     uint32_t* NextWritable) override;
  uint32_t FlushCache(int Drive, uint32_t* NextWritable) override;
  uint32_t ReserveTrack(int Drive, uint32_t Mode, uint32_t Size, uint32_t PacketSize, uint32_t* Track) override;
  uint32_t Blank(int Drive, uint32_t Mode, uint32_t Length, uint32_t PacketSize) override;
  uint32_t FormatUnit(int Drive, uint32_t Quick, uint32_t Arg2, uint32_t Arg3) override;
  uint32_t CloseTrack(int Drive, uint32_t Track) override;
  uint32_t CloseSession(int Drive, uint32_t Flag) override;
  uint32_t ScsiCommand(int Drive, const uint8_t* Cdb, uint32_t CdbLength, void* Data, uint32_t Length,
                       bool ToDevice) override;

  uint8_t* Block(uint32_t Number) { return Bytes.data() + size_t(Number) * kBlock; }
  uint32_t Capacity() const { return uint32_t(Bytes.size() / kBlock); }

  // What a command did: 'R'ead, 'W'rite or 'F'lush, with its blocks.
  struct Call {
    char Op;
    uint32_t First, Count;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> Calls;
  // A read or write touching a listed block answers its status; a read failure with a count
  // fails that many times, then reads (0 = always).
  struct Fault {
    uint32_t Status;
    uint32_t Times = 0;
  };
  std::map<uint32_t, Fault> ReadFaults, WriteFaults;
  uint32_t FlushStatus = 0;
  // Closes answer this status while the count lasts (0 = never fail).
  uint32_t CloseFailures = 0, CloseStatus = kCommandFailed;
  std::vector<uint32_t> SessionCloseFlags;  // each successful session close

  std::vector<uint8_t> Bytes;
  CciDriveDetails Details{};
  CciMediaInfo Media{};
  std::vector<CciSessionRecord> Sessions;  // session n at n - 1
  std::vector<CciTrackRecord> Tracks;      // track n at n - 1
  std::vector<std::vector<uint8_t>> CommandsSent;  // SCSI commands, in order

 private:
  static constexpr size_t kBlock = 2048;
  MemoryDrive() = default;
  uint32_t FaultAt(std::map<uint32_t, Fault>& Faults, uint32_t First, uint32_t Count);
  void Renumber();
};

}  // namespace image
