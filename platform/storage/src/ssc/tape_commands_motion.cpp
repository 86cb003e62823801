// Commands that move the tape without moving data: REWIND, SPACE, LOCATE, READ POSITION and
// the vendor block seek (0x0C) and block address request (0x02) of older drives, which address
// physical blocks.
#include "filemarks.h"
#include "tape_core.h"

namespace storage {
namespace {

// Over Count blocks; a filemark stops the motion past it (forward) or before it (backward).
ScsiResult SpaceBlocks(TapeCore& C, int32_t Count) {
  const TapePartition& P = C.Current();
  const uint32_t At = C.Object;
  if (Count > 0) {
    uint32_t Mark = tape::NextFilemark(P, At);
    uint32_t Limit = Mark < P.Eod ? Mark : P.Eod;
    if (uint64_t(At) + uint32_t(Count) <= Limit) {
      C.Object = At + uint32_t(Count);
      return Good();
    }
    if (Mark < P.Eod) {
      C.Object = Mark + 1;
      SenseDetail D = InformationOf(int64_t(Count) - (Mark - At));
      D.Filemark = true;
      return Check(sense::kFilemarkDetected, D);
    }
    C.Object = P.Eod;
    return Check(sense::kEndOfData, InformationOf(int64_t(Count) - (P.Eod - At)));
  }
  const uint32_t Back = uint32_t(-int64_t(Count));
  uint32_t Mark = tape::PreviousFilemark(P, At);
  uint32_t Lower = Mark == tape::kNone ? 0 : Mark + 1;
  if (At - Lower >= Back) {
    C.Object = At - Back;
    return Good();
  }
  SenseDetail D = InformationOf(-(int64_t(Back) - (At - Lower)));
  if (Mark != tape::kNone) {
    C.Object = Mark;
    D.Filemark = true;
    return Check(sense::kFilemarkDetected, D);
  }
  C.Object = 0;
  D.EndOfMedium = true;
  return Check(sense::kBeginningOfPartition, D);
}

// Over Count filemarks: forward to just past the last one, backward to just before it.
ScsiResult SpaceFilemarks(TapeCore& C, int32_t Count) {
  const TapePartition& P = C.Current();
  uint32_t Found = 0;
  if (Count > 0) {
    uint32_t Mark = tape::NthFilemarkForward(P, C.Object, uint32_t(Count), &Found);
    if (Mark != tape::kNone) {
      C.Object = Mark + 1;
      return Good();
    }
    C.Object = P.Eod;
    return Check(sense::kEndOfData, InformationOf(int64_t(Count) - Found));
  }
  uint32_t Mark = tape::NthFilemarkBackward(P, C.Object, uint32_t(-int64_t(Count)), &Found);
  if (Mark != tape::kNone) {
    C.Object = Mark;
    return Good();
  }
  C.Object = 0;
  SenseDetail D = InformationOf(int64_t(Count) + Found);
  D.EndOfMedium = true;
  return Check(sense::kBeginningOfPartition, D);
}

// Positions at an object of the current partition; past the end of data is a blank check
// that leaves the tape at the end of data.
ScsiResult PositionAt(TapeCore& C, uint32_t Object) {
  const TapePartition& P = C.Current();
  if (Object > P.Eod) {
    C.Object = P.Eod;
    return Check(sense::kEndOfData);
  }
  C.Object = Object;
  return Good();
}

uint32_t Physical(TapeCore& C, uint32_t Logical) {
  return PhysicalTapeBlock(C.Cartridge->Format(), C.State().BlockSize, Logical);
}

uint32_t Logical(TapeCore& C, uint32_t Physical) {
  return LogicalTapeBlock(C.Cartridge->Format(), C.State().BlockSize, Physical);
}

}  // namespace

ScsiResult CmdRewind(TapeCore& C, const ScsiCommand&) {
  C.Object = 0;
  return Good();
}

ScsiResult CmdSpace(TapeCore& C, const ScsiCommand& Cmd) {
  const int32_t Count = int32_t(Get24(Cmd.Cdb + 2) << 8) >> 8;  // 24-bit two's complement
  switch (Cmd.Cdb[1] & 0x07) {
    case 0:
      return Count == 0 ? Good() : SpaceBlocks(C, Count);
    case 1:
      return Count == 0 ? Good() : SpaceFilemarks(C, Count);
    case 3:
      C.Object = C.Current().Eod;
      return Good();
    default:  // sequential filemarks and setmarks are not supported
      return Check(sense::kInvalidFieldInCdb);
  }
}

ScsiResult CmdLocate(TapeCore& C, const ScsiCommand& Cmd) {
  const bool BlockType = Cmd.Cdb[1] & 0x04, ChangePartition = Cmd.Cdb[1] & 0x02;
  uint32_t Address = Get32(Cmd.Cdb + 3);
  if (ChangePartition) {
    if (Cmd.Cdb[8] >= C.State().Partitions.size()) return Check(sense::kInvalidFieldInCdb);
    C.Partition = Cmd.Cdb[8];
  }
  return PositionAt(C, BlockType ? Logical(C, Address) : Address);
}

ScsiResult CmdReadPosition(TapeCore& C, const ScsiCommand& Cmd) {
  if (Cmd.Cdb[1] & 0x06) return Check(sense::kInvalidFieldInCdb);  // only the short form
  const bool BlockType = Cmd.Cdb[1] & 0x01;
  const TapePartition& P = C.Current();
  uint8_t Data[20] = {};
  Data[0] = uint8_t((C.Object == 0 ? 0x80 : 0) | (C.Object > EarlyWarning(P) ? 0x40 : 0));
  Data[1] = uint8_t(C.Partition);
  uint32_t At = BlockType ? Physical(C, C.Object) : C.Object;
  Put32(Data + 4, At);  // first block: the next to move
  Put32(Data + 8, At);  // last block: nothing is held in the buffer
  return DataIn(Cmd, Data, sizeof Data, sizeof Data);
}

ScsiResult CmdSeekBlock(TapeCore& C, const ScsiCommand& Cmd) {
  return PositionAt(C, Logical(C, Get24(Cmd.Cdb + 2)));
}

ScsiResult CmdRequestBlockAddress(TapeCore& C, const ScsiCommand& Cmd) {
  uint8_t Data[3];
  Put24(Data, Physical(C, C.Object));
  return DataIn(Cmd, Data, sizeof Data, Cmd.Cdb[4]);
}

}  // namespace storage
