// Commands that move data or record marks: READ(6) and WRITE(6) in fixed-block and variable
// mode, WRITE FILEMARKS and ERASE.
//
// A cartridge holds blocks of one size. A write of another size is taken only where nothing
// recorded would remain in the old size (at the beginning of a partition, the others empty):
// the cartridge then takes the new size.
#include <algorithm>
#include <vector>

#include "filemarks.h"
#include "tape_core.h"

namespace storage {
namespace {

ScsiResult WithData(ScsiResult R, uint32_t Transferred) {
  R.Transferred = Transferred;
  return R;
}

bool WriteProtected(TapeCore& C) {
  if (!C.State().WriteProtected) return false;
  C.Raise(kAlertWriteProtect);
  return true;
}

// The first injected bad block in [From, To) of the current partition, or To.
uint32_t FirstBadBlock(const TapeCore& C, uint32_t From, uint32_t To) {
  auto It = C.MediumErrors.lower_bound({C.Partition, From});
  if (It == C.MediumErrors.end() || It->first != C.Partition || It->second >= To) return To;
  return It->second;
}

bool AdoptBlockSize(TapeCore& C, uint32_t Length) {
  TapeState& S = C.State();
  if (C.Object != 0 || Length == 0 || Length > kMaxTapeBlockSize) return false;
  for (uint32_t P = 0; P < S.Partitions.size(); ++P)
    if (P != C.Partition && S.Partitions[P].Eod != 0) return false;
  TapeState New = S;
  New.BlockSize = Length;
  New.Capacity = uint32_t(std::min<uint64_t>(uint64_t(S.Capacity) * S.BlockSize / Length, 0xFFFFFFFFu));
  for (TapePartition& P : New.Partitions) {
    P = TapePartition{uint32_t(std::min<uint64_t>(uint64_t(P.Size) * S.BlockSize / Length, 0xFFFFFFFFu)), 0, {}};
  }
  if (!CheckTapeState(New).empty() || !C.Cartridge->DiscardData()) return false;
  S = std::move(New);
  return true;
}

// After a write of Done of Asked units: the end of the partition reached, the early-warning
// zone entered, or nothing to report.
ScsiResult WriteOutcome(TapeCore& C, uint32_t Done, uint32_t Asked, uint32_t Transferred) {
  const TapePartition& P = C.Current();
  SenseDetail D = InformationOf(int64_t(Asked) - Done);
  D.EndOfMedium = true;
  if (Done < Asked) return WithData(Check(sense::kVolumeOverflow, D), Transferred);
  if (C.Object > EarlyWarning(P)) return WithData(Check(sense::kEndOfPartition, D), Transferred);
  return Good(Transferred);
}

ScsiResult ReadFixed(TapeCore& C, const ScsiCommand& Cmd, uint32_t Count) {
  const uint32_t Length = C.Mode.BlockLength;
  if (uint64_t(Count) * Length > Cmd.DataLength) return Check(sense::kInvalidFieldInCdb);
  const TapePartition& P = C.Current();
  uint32_t Done = 0;
  while (Done < Count) {
    const uint32_t Left = Count - Done;
    if (C.Object >= P.Eod) return WithData(Check(sense::kEndOfData, InformationOf(Left)), Done * Length);
    if (tape::IsFilemark(P, C.Object)) {
      ++C.Object;
      SenseDetail D = InformationOf(Left);
      D.Filemark = true;
      return WithData(Check(sense::kFilemarkDetected, D), Done * Length);
    }
    if (Length != C.State().BlockSize) {
      // A block of another length than the drive's: nothing of it is transferred.
      ++C.Object;
      SenseDetail D = InformationOf(Left);
      D.IncorrectLength = true;
      return WithData(Check(sense::kNoSense, D), Done * Length);
    }
    uint32_t End = std::min({C.Object + Left, P.Eod, tape::NextFilemark(P, C.Object)});
    uint32_t Bad = FirstBadBlock(C, C.Object, End);
    if (Bad == C.Object) {
      ++C.Object;
      return WithData(Check(sense::kUnrecoveredReadError, InformationOf(Left)), Done * Length);
    }
    End = std::min(End, Bad);
    if (!C.Cartridge->ReadBlocks(C.Partition, C.Object, End - C.Object, Cmd.Data + size_t(Done) * Length))
      return WithData(Check(sense::kUnrecoveredReadError, InformationOf(Left)), Done * Length);
    Done += End - C.Object;
    C.Object = End;
  }
  return Good(Done * Length);
}

ScsiResult ReadVariable(TapeCore& C, const ScsiCommand& Cmd, uint32_t Length, bool SuppressIli) {
  if (Length > Cmd.DataLength) return Check(sense::kInvalidFieldInCdb);
  const TapePartition& P = C.Current();
  if (C.Object >= P.Eod) return Check(sense::kEndOfData, InformationOf(Length));
  if (tape::IsFilemark(P, C.Object)) {
    ++C.Object;
    SenseDetail D = InformationOf(Length);
    D.Filemark = true;
    return Check(sense::kFilemarkDetected, D);
  }
  if (FirstBadBlock(C, C.Object, C.Object + 1) == C.Object) {
    ++C.Object;
    return Check(sense::kUnrecoveredReadError, InformationOf(Length));
  }
  const uint32_t Block = C.State().BlockSize;
  std::vector<uint8_t> Data(Block);
  if (!C.Cartridge->ReadBlocks(C.Partition, C.Object, 1, Data.data()))
    return Check(sense::kUnrecoveredReadError, InformationOf(Length));
  ++C.Object;
  const uint32_t Moved = std::min(Length, Block);
  std::copy(Data.begin(), Data.begin() + Moved, Cmd.Data);
  if (Block == Length || (Block < Length && SuppressIli)) return Good(Moved);
  SenseDetail D = InformationOf(int64_t(Length) - Block);
  D.IncorrectLength = true;
  return WithData(Check(sense::kNoSense, D), Moved);
}

}  // namespace

ScsiResult CmdRead(TapeCore& C, const ScsiCommand& Cmd) {
  const bool Fixed = Cmd.Cdb[1] & 0x01, SuppressIli = Cmd.Cdb[1] & 0x02;
  const uint32_t Count = Get24(Cmd.Cdb + 2);
  if (Fixed && (C.Mode.BlockLength == 0 || SuppressIli)) return Check(sense::kInvalidFieldInCdb);
  if (Count == 0) return Good();
  return Fixed ? ReadFixed(C, Cmd, Count) : ReadVariable(C, Cmd, Count, SuppressIli);
}

ScsiResult CmdWrite(TapeCore& C, const ScsiCommand& Cmd) {
  const bool Fixed = Cmd.Cdb[1] & 0x01;
  const uint32_t Count = Get24(Cmd.Cdb + 2);
  if (Fixed && C.Mode.BlockLength == 0) return Check(sense::kInvalidFieldInCdb);
  if (Count == 0) return Good();
  const uint32_t Length = Fixed ? C.Mode.BlockLength : Count;
  const uint32_t Blocks = Fixed ? Count : 1;
  if (uint64_t(Length) * Blocks > Cmd.DataLength) return Check(sense::kInvalidFieldInCdb);
  if (WriteProtected(C)) return Check(sense::kWriteProtected);
  if (Length != C.State().BlockSize && !AdoptBlockSize(C, Length)) return Check(sense::kIncompatibleFormat);

  TapePartition& P = C.Current();
  const uint32_t Start = C.Object;
  const uint32_t Fit = std::min(Blocks, P.Size - Start);  // blocks before the end of the partition
  tape::TruncateAt(P, Start);
  uint32_t Written = FirstBadBlock(C, Start, Start + Fit) - Start;
  if (Written && !C.Cartridge->WriteBlocks(C.Partition, Start, Written, Cmd.Data)) Written = 0;
  P.Eod = C.Object = Start + Written;
  if (Written < Fit)
    return WithData(Check(sense::kWriteError, InformationOf(Fixed ? Blocks - Written : Length)), Written * Length);
  return WriteOutcome(C, Fixed ? Written : (Written ? Length : 0), Fixed ? Blocks : Length, Written * Length);
}

ScsiResult CmdWriteFilemarks(TapeCore& C, const ScsiCommand& Cmd) {
  if (Cmd.Cdb[1] & 0x02) return Check(sense::kInvalidFieldInCdb);  // setmarks
  const uint32_t Count = Get24(Cmd.Cdb + 2);
  if (Count == 0) return Good();  // writes out the buffer, which holds nothing
  if (WriteProtected(C)) return Check(sense::kWriteProtected);
  TapePartition& P = C.Current();
  const uint32_t N = std::min(Count, P.Size - C.Object);
  tape::TruncateAt(P, C.Object);
  // A mark that cannot join a run needs a run of its own; the cartridge keeps a bounded number.
  bool Joins = !P.Filemarks.empty() && P.Filemarks.back().End() == P.Eod;
  if (N && !Joins && tape::FilemarkRuns(C.State()) >= kMaxTapeFilemarkRuns)
    return Check(sense::kWriteError, InformationOf(Count));
  tape::AppendFilemarks(P, N);
  C.Object = P.Eod;
  return WriteOutcome(C, N, Count, 0);
}

ScsiResult CmdErase(TapeCore& C, const ScsiCommand&) {
  if (WriteProtected(C)) return Check(sense::kWriteProtected);
  // Short and long alike: nothing past the position can be read again.
  tape::TruncateAt(C.Current(), C.Object);
  return Good();
}

}  // namespace storage
