// Shared fixture of the recorder tests: a drive behind the emulated port on the virtual clock,
// media in a temporary folder, and CDBs sent the way the engine sends them: as SCSI request
// blocks with autosense, the queue released after an error.
#pragma once
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <nt/loader.h>
#include <nt/scsi.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/port.h"
#include "storage/recorder.h"
#include "virtual_clock.h"

namespace storage::test {

struct Answer {
  uint8_t Status = 0;
  uint8_t Key = 0, Asc = 0, Ascq = 0;
  uint32_t Transferred = 0;
  std::vector<uint8_t> Data;
  ScsiResult Raw;
  bool Good() const { return Status == SCSISTAT_GOOD; }
};

inline std::string SenseText(const Answer& A) {
  char B[64];
  snprintf(B, sizeof B, "status %02X sense %X/%02X/%02X", A.Status, A.Key, A.Asc, A.Ascq);
  return B;
}

inline testing::AssertionResult HasSense(const Answer& A, int Key, int Asc, int Ascq) {
  if (A.Status == SCSISTAT_CHECK_CONDITION && A.Key == Key && A.Asc == Asc && A.Ascq == Ascq)
    return testing::AssertionSuccess();
  char B[32];
  snprintf(B, sizeof B, "%X/%02X/%02X", Key, Asc, Ascq);
  return testing::AssertionFailure() << "expected CHECK CONDITION " << B << ", got "
                                     << SenseText(A);
}
inline testing::AssertionResult IsGood(const Answer& A) {
  if (A.Status == SCSISTAT_GOOD) return testing::AssertionSuccess();
  return testing::AssertionFailure() << SenseText(A);
}
#define EXPECT_SENSE(A, K, C, Q) EXPECT_TRUE(HasSense((A), K, C, Q))
#define EXPECT_GOOD(A) EXPECT_TRUE(IsGood(A))
#define ASSERT_GOOD(A) ASSERT_TRUE(IsGood(A))

inline uint32_t Be16(const std::vector<uint8_t>& D, size_t At) { return D[At] << 8 | D[At + 1]; }
inline uint32_t Be32(const std::vector<uint8_t>& D, size_t At) {
  return uint32_t(D[At]) << 24 | uint32_t(D[At + 1]) << 16 | uint32_t(D[At + 2]) << 8 | D[At + 3];
}

// CDBs as the engine builds them.
namespace cdb {
using Bytes = std::vector<uint8_t>;
inline Bytes TestUnitReady() { return {0x00, 0, 0, 0, 0, 0}; }
inline Bytes RequestSense() { return {0x03, 0, 0, 0, 18, 0}; }
inline Bytes Inquiry(uint8_t Length = 36) { return {0x12, 0, 0, 0, Length, 0}; }
inline Bytes StartStop(bool Start, bool Eject, bool Immediate = false) {
  return {0x1B, uint8_t(Immediate), 0, 0, uint8_t((Eject ? 2 : 0) | (Start ? 1 : 0)), 0};
}
inline Bytes PreventAllow(bool Prevent, bool Persistent = false) {
  return {0x1E, 0, 0, 0, uint8_t((Persistent ? 2 : 0) | (Prevent ? 1 : 0)), 0};
}
inline Bytes Rw10(uint8_t Op, uint32_t Lba, uint16_t Count) {
  return {Op, 0, uint8_t(Lba >> 24), uint8_t(Lba >> 16), uint8_t(Lba >> 8), uint8_t(Lba), 0,
          uint8_t(Count >> 8), uint8_t(Count), 0};
}
inline Bytes Read10(uint32_t Lba, uint16_t Count) { return Rw10(0x28, Lba, Count); }
inline Bytes Write10(uint32_t Lba, uint16_t Count) { return Rw10(0x2A, Lba, Count); }
inline Bytes Verify10(uint32_t Lba, uint16_t Count) { return Rw10(0x2F, Lba, Count); }
inline Bytes SyncCache() { return {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
inline Bytes ReadCapacity() { return {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
inline Bytes DiscInfo() { return {0x51, 0, 0, 0, 0, 0, 0, 0, 44, 0}; }
inline Bytes TrackInfo(uint32_t Track) {
  return {0x52, 1, uint8_t(Track >> 24), uint8_t(Track >> 16), uint8_t(Track >> 8),
          uint8_t(Track), 0, 0, 36, 0};
}
inline Bytes Toc(uint8_t Format, uint8_t Track = 0, bool Msf = false) {
  return {0x43, uint8_t(Msf ? 2 : 0), Format, 0, 0, 0, Track, 0x03, 0x00, 0};
}
inline Bytes GetConfiguration(uint8_t Rt, uint16_t Feature, uint16_t Allocation = 2048) {
  return {0x46, Rt, uint8_t(Feature >> 8), uint8_t(Feature), 0, 0, 0, uint8_t(Allocation >> 8),
          uint8_t(Allocation), 0};
}
inline Bytes EventStatus(uint8_t Classes) { return {0x4A, 1, 0, 0, Classes, 0, 0, 0, 8, 0}; }
inline Bytes ModeSense10(uint8_t Page, uint16_t Allocation = 255) {
  return {0x5A, 0x08, Page, 0, 0, 0, 0, uint8_t(Allocation >> 8), uint8_t(Allocation), 0};
}
inline Bytes ModeSelect10(uint16_t Length) {
  return {0x55, 0x10, 0, 0, 0, 0, 0, uint8_t(Length >> 8), uint8_t(Length), 0};
}
inline Bytes CloseTrackSession(uint8_t Function, uint16_t Track = 0, bool Immediate = false) {
  return {0x5B, uint8_t(Immediate), Function, 0, uint8_t(Track >> 8), uint8_t(Track), 0, 0, 0, 0};
}
inline Bytes ReserveTrack(uint32_t Size) {
  return {0x53, 0, 0, 0, 0, uint8_t(Size >> 24), uint8_t(Size >> 16), uint8_t(Size >> 8),
          uint8_t(Size), 0};
}
inline Bytes Blank(uint8_t Type, bool Immediate) {
  return {0xA1, uint8_t(Type | (Immediate ? 0x10 : 0)), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}
inline Bytes FormatUnit() { return {0x04, 0x11, 0, 0, 0, 0}; }
inline Bytes ReadFormatCapacities() { return {0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0}; }
inline Bytes DiscStructure(uint8_t MediaType, uint8_t Format) {
  return {0xAD, MediaType, 0, 0, 0, 0, 0, Format, 0x08, 0x04, 0, 0};
}
}  // namespace cdb

// The 12-byte FORMAT UNIT parameter list.
inline std::vector<uint8_t> FormatList(uint8_t Type, uint32_t Blocks, uint32_t Parameter,
                                       bool Immediate) {
  return {0, uint8_t(Immediate ? 0x82 : 0x80), 0, 8, uint8_t(Blocks >> 24), uint8_t(Blocks >> 16),
          uint8_t(Blocks >> 8), uint8_t(Blocks), uint8_t(Type << 2), uint8_t(Parameter >> 16),
          uint8_t(Parameter >> 8), uint8_t(Parameter)};
}

// FORMAT UNIT as the engine builds it for its format types 0 to 8: the CDB and the list.
struct EngineFormat {
  std::vector<uint8_t> Cdb, List;
};
inline EngineFormat EngineFormatUnit(uint8_t Type, bool Immediate, uint32_t Blocks,
                                     uint32_t Parameter) {
  static const uint8_t kCode[9] = {0x00, 0, 0x98, 0x90, 0x4C, 0x90, 0, 0xC0, 0xC8};
  EngineFormat F;
  F.List.assign(Type == 1 ? 16 : 12, 0);
  F.List[1] = Immediate ? 0x82 : 0x00;  // IMMED only with FOV
  F.List[3] = Type == 6 ? 0 : 8;
  uint32_t Word = uint32_t(kCode[Type]) << 24 | ((Type == 4 ? 16 : Parameter) & 0xFFFFFF);
  for (int I = 0; I < 4; ++I) {
    F.List[4 + I] = uint8_t(Blocks >> (24 - 8 * I));
    F.List[8 + I] = uint8_t(Word >> (24 - 8 * I));
    if (Type == 1) F.List[12 + I] = uint8_t(Blocks >> (24 - 8 * I));
  }
  F.Cdb = {0x04, uint8_t(Type == 1 ? 0x17 : Type == 6 ? 0x15 : 0x11), 0, 0, 0, 0};
  return F;
}

// Information field and sense-key specific progress of an answer's sense data.
inline uint32_t SenseInformation(const Answer& A) {
  return uint32_t(A.Raw.Sense[3]) << 24 | A.Raw.Sense[4] << 16 | A.Raw.Sense[5] << 8 |
         A.Raw.Sense[6];
}
inline int SenseProgress(const Answer& A) {
  return (A.Raw.Sense[15] & 0x80) ? A.Raw.Sense[16] << 8 | A.Raw.Sense[17] : -1;
}

inline std::vector<uint8_t> Pattern(uint32_t Lba, uint32_t Count) {
  std::vector<uint8_t> D(size_t(Count) * kBlockSize);
  for (size_t I = 0; I < D.size(); ++I) D[I] = uint8_t((Lba + I / kBlockSize) * 31 + I % 251);
  return D;
}

// The answer a device gave, with its sense codes taken apart and its data cut to what came back.
inline Answer Finished(const ScsiResult& R, Answer A) {
  A.Raw = R;
  A.Status = R.Status;
  A.Transferred = R.Transferred;
  if (R.Status == SCSISTAT_CHECK_CONDITION) {
    A.Key = R.Sense[2] & 0x0F;
    A.Asc = R.Sense[12];
    A.Ascq = R.Sense[13];
  }
  A.Data.resize(std::min<size_t>(A.Data.size(), R.Transferred));
  return A;
}

// Sends one SRB to a port's target device and waits; the answer as the device gave it, with the
// sense data autosense brought back. A frozen queue is released, as the engine does.
inline ScsiResult SendSrb(PDEVICE_OBJECT Target, const std::vector<uint8_t>& Cdb, uint8_t* Data, uint32_t Length,
                          DataDirection Way) {
  SCSI_REQUEST_BLOCK srb = {};
  ScsiResult r;
  srb.Length = sizeof(srb);
  srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
  srb.CdbLength = uint8_t(Cdb.size());
  std::copy(Cdb.begin(), Cdb.end(), srb.Cdb);
  srb.SenseInfoBuffer = r.Sense;
  srb.SenseInfoBufferLength = sizeof(r.Sense);
  srb.DataBuffer = Length ? Data : nullptr;
  srb.DataTransferLength = Length;
  srb.SrbFlags = Way == DataDirection::In ? SRB_FLAGS_DATA_IN : Way == DataDirection::Out ? SRB_FLAGS_DATA_OUT : 0;
  srb.TimeOutValue = 3600;
  auto call = [&](SCSI_REQUEST_BLOCK* S) {
    PIRP irp = IoAllocateIrp(Target->StackSize, FALSE);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_SCSI;
    sp->Parameters.Scsi.Srb = S;
    S->OriginalRequest = irp;
    NtCallDriverAndWait(Target, irp, nullptr);
  };
  call(&srb);
  r.Status = srb.ScsiStatus;
  r.Transferred = srb.DataTransferLength;
  r.SenseLength = (srb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) ? sizeof(r.Sense) : 0;
  if (!r.SenseLength) std::fill(std::begin(r.Sense), std::end(r.Sense), 0);
  if (srb.SrbStatus & SRB_STATUS_QUEUE_FROZEN) {
    SCSI_REQUEST_BLOCK release = {};
    release.Length = sizeof(release);
    release.Function = SRB_FUNCTION_RELEASE_QUEUE;
    call(&release);
  }
  return r;
}

class RecorderTest : public ::testing::Test {
 protected:
  static constexpr UCHAR kTarget = 1;
  // Auto-advance: a command that waits for a long operation moves the clock to its end.
  testtools::VirtualClock Clock{TRUE};

  // The recorder behind the port: its operator's side (media, faults, counters) is reached
  // directly, its commands only as SRBs. reset() takes it off the bus, which saves its medium.
  class DriveHandle {
   public:
    explicit DriveHandle(RecorderTest* Owner) : Owner_(Owner) {}
    DriveHandle(const DriveHandle&) = delete;
    DriveHandle& operator=(const DriveHandle&) = delete;
    Recorder* operator->() const { return Owner_->Device_; }
    Recorder* get() const { return Owner_->Device_; }
    explicit operator bool() const { return Owner_->Device_ != nullptr; }
    void reset() {
      if (!Owner_->Device_) return;
      Owner_->Port->RemoveTarget(0, kTarget, 0);
      Owner_->Device_ = nullptr;
      Owner_->Target_ = nullptr;
    }

   private:
    RecorderTest* Owner_;
  };

  void SetUp() override {
    char Template[] = "/tmp/recorder_test_XXXXXX";
    Dir = mkdtemp(Template);
    PortConfig Config;
    Config.PortNumber = 7;
    Config.MaximumTransferLength = 1u << 24;
    ASSERT_EQ(STATUS_SUCCESS, ScsiPort::Create(Config, &Port));
    MakeDrive(RecorderModel::AllMedia({5, true, "EMUL", "RECORDER", "1.00"}));
  }
  void TearDown() override {
    Drive.reset();
    Port.reset();
    std::filesystem::remove_all(Dir);
  }
  void MakeDrive(RecorderModel Model) {
    Drive.reset();
    Model.BecomingReadyMs = 1500;
    auto Made = std::make_unique<Recorder>(std::move(Model));
    Device_ = Made.get();
    ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, kTarget, 0, std::move(Made), &Target_));
  }
  std::string Base(const char* Name = "disc") { return Dir + "/" + Name; }

  // Inserts a blank disc and waits until the drive is ready, consuming its unit attentions.
  void Load(uint16_t Profile, uint32_t Capacity = 0, const char* Name = "disc") {
    std::string Error;
    auto M = Medium::CreateBlank(Base(Name), Profile, Capacity, &Error);
    ASSERT_TRUE(M) << Error;
    Drive->InsertMedium(std::move(M));
    SettleReady();
  }
  void SettleReady() {
    NtClockAdvance(2000);
    for (int I = 0; I < 4 && !Run(cdb::TestUnitReady()).Good(); ++I) {
    }
    ASSERT_GOOD(Run(cdb::TestUnitReady()));
  }

  Answer Run(const std::vector<uint8_t>& Cdb, uint32_t InLength = 0) {
    Answer A;
    A.Data.assign(InLength, 0xCC);
    return Finish(SendSrb(Target_, Cdb, InLength ? A.Data.data() : nullptr, InLength,
                          InLength ? DataDirection::In : DataDirection::None),
                  A);
  }
  Answer Send(const std::vector<uint8_t>& Cdb, const std::vector<uint8_t>& Out) {
    Answer A;
    std::vector<uint8_t> Copy = Out;
    return Finish(SendSrb(Target_, Cdb, Copy.data(), uint32_t(Copy.size()), DataDirection::Out), A);
  }
  // A command straight to the device, beside the port: for a second caller while the port
  // serves a command that waits for a long operation.
  Answer RunDirect(const std::vector<uint8_t>& Cdb) {
    Answer A;
    ScsiCommand C;
    C.Cdb = Cdb.data();
    C.CdbLength = uint32_t(Cdb.size());
    return Finish(Device_->Execute(C), A);
  }
  Answer Format(const EngineFormat& F) { return Send(F.Cdb, F.List); }
  Answer Write(uint32_t Lba, uint32_t Count) { return Send(cdb::Write10(Lba, uint16_t(Count)), Pattern(Lba, Count)); }
  // Reads the blocks back and compares them with what Write put there.
  void ExpectPattern(uint32_t Lba, uint32_t Count) {
    Answer R = Read(Lba, Count);
    ASSERT_GOOD(R);
    EXPECT_EQ(Pattern(Lba, Count), R.Data) << "blocks from " << Lba;
  }
  Answer Read(uint32_t Lba, uint32_t Count) {
    return Run(cdb::Read10(Lba, uint16_t(Count)), Count * kBlockSize);
  }

  // The format descriptor of a type in READ FORMAT CAPACITIES: {blocks, parameter}, or
  // {0, 0} when the medium has none.
  std::pair<uint32_t, uint32_t> FormatDescriptor(uint8_t Type) {
    Answer A = Run(cdb::ReadFormatCapacities(), 252);
    EXPECT_GOOD(A);
    for (size_t At = 12; At + 8 <= A.Data.size() && At + 8 <= 4u + A.Data[3]; At += 8)
      if (A.Data[At + 4] >> 2 == Type) return {Be32(A.Data, At), Be32(A.Data, At + 4) & 0xFFFFFF};
    return {0, 0};
  }

  // Track information fields the engine reads.
  struct Track {
    uint32_t Number, Session, Start, Next, Free, Size, LastRecorded;
    bool Reserved, Blank, NextValid;
  };
  Track TrackInfo(uint32_t Number) {
    Answer A = Run(cdb::TrackInfo(Number), 36);
    EXPECT_GOOD(A);
    auto& D = A.Data;
    return {D[2], D[3], Be32(D, 8), Be32(D, 12), Be32(D, 16), Be32(D, 24), Be32(D, 28),
            (D[6] & 0x80) != 0, (D[6] & 0x40) != 0, (D[7] & 0x01) != 0};
  }
  struct Disc {
    int Status, LastSession, Sessions, FirstInLast, LastInLast;
    bool Erasable;
    int BackgroundFormat;
  };
  Disc DiscInfo() {
    Answer A = Run(cdb::DiscInfo(), 34);
    EXPECT_GOOD(A);
    auto& D = A.Data;
    return {D[2] & 3, (D[2] >> 2) & 3, D[4], D[5], D[6], (D[2] & 0x10) != 0, D[7] & 3};
  }
  // Sets mode page 5 fields through MODE SENSE and MODE SELECT.
  void SetWriteParameters(uint8_t WriteType, uint8_t MultiSession, uint32_t FixedPacket = 0) {
    Answer A = Run(cdb::ModeSense10(0x05), 60);
    ASSERT_GOOD(A);
    std::vector<uint8_t> P(A.Data.begin(), A.Data.begin() + 60);
    P[0] = P[1] = 0;
    P[8 + 2] = uint8_t((P[8 + 2] & 0xF0) | WriteType);
    P[8 + 3] = uint8_t(MultiSession << 6 | (FixedPacket ? 0x20 : 0) | (P[8 + 3] & 0x0F));
    P[8 + 10] = uint8_t(FixedPacket >> 24);
    P[8 + 11] = uint8_t(FixedPacket >> 16);
    P[8 + 12] = uint8_t(FixedPacket >> 8);
    P[8 + 13] = uint8_t(FixedPacket);
    ASSERT_GOOD(Send(cdb::ModeSelect10(60), P));
  }

  std::string Dir;
  std::unique_ptr<ScsiPort> Port;
  Recorder* Device_ = nullptr;
  PDEVICE_OBJECT Target_ = nullptr;
  DriveHandle Drive{this};

 private:

  static Answer Finish(const ScsiResult& R, Answer& A) { return Finished(R, std::move(A)); }
};

}  // namespace storage::test
