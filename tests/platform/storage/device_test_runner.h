// Runs CDBs against any emulated device the way the port does, for the tape and disk tests;
// the answers and sense checks are the recorder tests' own.
#pragma once
#include "recorder_test_fixture.h"

namespace storage::test {

inline Answer RunCdb(ScsiDevice& Device, const std::vector<uint8_t>& Cdb, uint32_t InLength = 0) {
  Answer A;
  A.Data.assign(InLength, 0xCC);
  ScsiCommand C;
  C.Cdb = Cdb.data();
  C.CdbLength = uint32_t(Cdb.size());
  C.Data = InLength ? A.Data.data() : nullptr;
  C.DataLength = InLength;
  C.Direction = InLength ? DataDirection::In : DataDirection::None;
  return Finished(Device.Execute(C), std::move(A));
}

inline Answer SendCdb(ScsiDevice& Device, const std::vector<uint8_t>& Cdb, std::vector<uint8_t> Out) {
  ScsiCommand C;
  C.Cdb = Cdb.data();
  C.CdbLength = uint32_t(Cdb.size());
  C.Data = Out.empty() ? nullptr : Out.data();
  C.DataLength = uint32_t(Out.size());
  C.Direction = Out.empty() ? DataDirection::None : DataDirection::Out;
  return Finished(Device.Execute(C), Answer{});
}

// Sends Count random commands of the opcodes, with random parameter lists and buffers, straight to
// the device: each must end GOOD or CHECK CONDITION and move no more than it was given.
// AfterEach runs after every command (to put a medium back that a command took out).
template <typename After>
void CommandStorm(ScsiDevice& Device, const std::vector<uint8_t>& Opcodes, uint32_t Seed, After&& AfterEach,
                  int Count = 3000) {
  auto Next = [&] { return Seed = Seed * 1103515245 + 12345, (Seed >> 16) & 0xFF; };
  std::vector<uint8_t> Buffer(0x10000);
  for (int I = 0; I < Count; ++I) {
    std::vector<uint8_t> Cdb(Next() & 1 ? 10 : 6);
    for (uint8_t& B : Cdb) B = uint8_t(Next());
    Cdb[0] = Opcodes[Next() % Opcodes.size()];
    if (Next() & 1) Cdb[1] &= 0x07;                   // mostly without the LUN bits, so that commands run
    if (Next() & 1) Cdb[2] = Cdb[3] = Cdb[4] = 0;  // small addresses, so that transfers run
    Cdb.back() = 0;
    for (size_t B = 0; B < 64; ++B) Buffer[B] = uint8_t(Next());  // parameter lists
    ScsiCommand C;
    C.Cdb = Cdb.data();
    C.CdbLength = uint32_t(Cdb.size());
    C.Data = Buffer.data();
    C.DataLength = Next() % 2 ? uint32_t(Buffer.size()) : Next() * 8;
    C.Direction = Next() & 1 ? DataDirection::In : DataDirection::Out;
    ScsiResult R = Device.Execute(C);
    ASSERT_TRUE(R.Status == SCSISTAT_GOOD || R.Status == SCSISTAT_CHECK_CONDITION) << I;
    ASSERT_LE(R.Transferred, C.DataLength) << I;
    AfterEach();
  }
}

// Sense bits of sequential-access devices.
inline bool Filemark(const Answer& A) { return A.Raw.Sense[2] & 0x80; }
inline bool EndOfMedium(const Answer& A) { return A.Raw.Sense[2] & 0x40; }
inline bool IncorrectLength(const Answer& A) { return A.Raw.Sense[2] & 0x20; }
inline bool InformationValid(const Answer& A) { return A.Raw.Sense[0] & 0x80; }
inline int32_t Residue(const Answer& A) { return int32_t(SenseInformation(A)); }

}  // namespace storage::test
