// Runs CDBs against any emulated device the way the port does, for the tape and disk tests;
// the answers and sense checks are the recorder tests' own.
#pragma once
#include "recorder_test_fixture.h"

namespace storage::test {

inline Answer Finished(const ScsiResult& R, Answer A) {
  A.Raw = R;
  A.Status = R.Status;
  A.Transferred = R.Transferred;
  if (R.Status == kStatusCheckCondition) {
    A.Key = R.Sense[2] & 0x0F;
    A.Asc = R.Sense[12];
    A.Ascq = R.Sense[13];
  }
  A.Data.resize(std::min<size_t>(A.Data.size(), R.Transferred));
  return A;
}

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

// Sense bits of sequential-access devices.
inline bool Filemark(const Answer& A) { return A.Raw.Sense[2] & 0x80; }
inline bool EndOfMedium(const Answer& A) { return A.Raw.Sense[2] & 0x40; }
inline bool IncorrectLength(const Answer& A) { return A.Raw.Sense[2] & 0x20; }
inline bool InformationValid(const Answer& A) { return A.Raw.Sense[0] & 0x80; }
inline int32_t Residue(const Answer& A) { return int32_t(SenseInformation(A)); }

}  // namespace storage::test
