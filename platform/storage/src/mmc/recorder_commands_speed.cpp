// Speeds: SET CD SPEED and GET PERFORMANCE (nominal performance and write speeds).
#include "recorder_core.h"

namespace storage {

ScsiResult CmdSetCdSpeed(RecorderCore& C, const ScsiCommand& Cmd) {
  auto Speed = [](uint32_t V) -> uint32_t { return V == 0xFFFF ? 0 : (V ? V : 1); };
  C.ReadSpeed = Speed(Get16(Cmd.Cdb + 2));
  C.WriteSpeed = Speed(Get16(Cmd.Cdb + 4));
  return Good();
}

ScsiResult CmdGetPerformance(RecorderCore& C, const ScsiCommand& Cmd) {
  uint8_t DataType = Cmd.Cdb[1];
  uint32_t MaxDescriptors = Get16(Cmd.Cdb + 8);
  uint8_t Type = Cmd.Cdb[10];
  bool Present = C.Disc && !C.TrayOpen && C.CurrentProfile();
  if (!Present) return Check(C, sense::kNoMedium);
  const MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  std::vector<uint8_t> D(8);
  if (Type == 0x00) {
    bool Write = DataType & 0x04;
    uint8_t Except = DataType & 0x03;
    if (Except == 3) return Check(C, sense::kInvalidFieldInCdb);
    D[4] = uint8_t((Write ? 0x02 : 0) | (Except ? 0x01 : 0));
    if (!Except && MaxDescriptors) {  // no exception areas to report
      uint8_t E[16];
      uint32_t Speed = C.SpeedKBps(Write);
      Put32(E, 0);
      Put32(E + 4, Speed);
      Put32(E + 8, S.Capacity - 1);
      Put32(E + 12, Speed);
      D.insert(D.end(), E, E + 16);
    }
  } else if (Type == 0x03) {
    uint32_t Count = 0;
    for (uint32_t X = I.MaxSpeedX; X >= 1 && Count < MaxDescriptors; X /= 2, ++Count) {
      uint8_t E[16] = {};
      Put32(E + 4, S.Capacity - 1);
      Put32(E + 8, I.OneXKBps * I.MaxSpeedX);
      Put32(E + 12, I.OneXKBps * X);
      D.insert(D.end(), E, E + 16);
      if (X == 1) break;
    }
  } else {
    return Check(C, sense::kInvalidFieldInCdb);
  }
  Put32(D.data(), uint32_t(D.size() - 4));
  uint32_t Allocation = uint32_t(D.size());
  return DataIn(Cmd, D.data(), uint32_t(D.size()), Allocation);
}

}  // namespace storage
