// Status and fixed-format sense data of the recorder's answers.
#include "recorder_core.h"

namespace storage {

ScsiResult Good(uint32_t Transferred) {
  ScsiResult R;
  R.Transferred = Transferred;
  return R;
}

ScsiResult Check(RecorderCore& C, SenseCode Code, bool InfoValid, uint32_t Info, int Progress) {
  ScsiResult R;
  R.Status = SCSISTAT_CHECK_CONDITION;
  R.SenseLength = sizeof R.Sense;
  R.Sense[0] = uint8_t(0x70 | (InfoValid ? 0x80 : 0));
  R.Sense[2] = Code.Key;
  if (InfoValid) Put32(R.Sense + 3, Info);
  R.Sense[7] = 10;  // additional sense length: bytes 8 to 17
  R.Sense[12] = Code.Asc;
  R.Sense[13] = Code.Ascq;
  if (Progress >= 0) {
    R.Sense[15] = 0x80;  // sense key specific valid: progress indication
    Put16(R.Sense + 16, uint32_t(Progress));
  }
  C.LastSense = Code;
  C.LastInformationValid = InfoValid;
  C.LastInformation = Info;
  return R;
}

ScsiResult DataIn(const ScsiCommand& Cmd, const uint8_t* Answer, uint32_t Length,
                  uint32_t Allocation) {
  uint32_t N = Length;
  if (N > Allocation) N = Allocation;
  if (N > Cmd.DataLength) N = Cmd.DataLength;
  if (N && Cmd.Data) memcpy(Cmd.Data, Answer, N);
  return Good(Cmd.Data ? N : 0);
}

}  // namespace storage
