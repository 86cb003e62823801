// Data transfer: READ CAPACITY, READ (10)/(12), WRITE (10)/(12), VERIFY (10) and SYNCHRONIZE
// CACHE, with the write rules of each recording kind and the injected faults.
#include "vendor_commands.h"

namespace storage {
namespace {

bool IsCd(const ProfileInfo& I) {
  return I.Family == MediumFamily::Cd || I.Family == MediumFamily::Ddcd;
}

// Blocks a random or restricted-overwrite medium exposes to reads and writes.
uint32_t UserBlocks(const MediumState& S) {
  return S.Format == FormatState::Unformatted ? 0 : S.FormattedBlocks;
}

// Checks that a read of Count blocks at Lba touches only recorded blocks.
ScsiResult CheckReadable(RecorderCore& C, uint32_t Lba, uint32_t Count, bool* Ok) {
  *Ok = false;
  MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  if (uint64_t(Lba) + Count > S.Capacity) return Check(C, sense::kLbaOutOfRange, true, Lba);
  RecordingKind Kind = EffectiveKind(S);
  if (Kind == RecordingKind::Sequential) {
    for (uint32_t B = Lba; B < Lba + Count; ++B)
      if (!BlockReadable(S, B))
        return Check(C, SenseFor(C, SenseCase::BlankBlock,
                                 IsCd(I) ? sense::kIllegalModeForTrack : sense::kLbaOutOfRange),
                     true, B);
  } else if (uint64_t(Lba) + Count > UserBlocks(S)) {
    return Check(C, sense::kLbaOutOfRange, true, Lba);
  }
  *Ok = true;
  return Good();
}

}  // namespace

ScsiResult CmdReadCapacity(RecorderCore& C, const ScsiCommand& Cmd) {
  MediumState& S = C.State();
  uint32_t Blocks = EffectiveKind(S) == RecordingKind::Sequential ? RecordedEnd(S) : UserBlocks(S);
  uint8_t Data[8];
  Put32(Data, Blocks ? Blocks - 1 : 0);
  Put32(Data + 4, kBlockSize);
  return DataIn(Cmd, Data, 8, 8);
}

ScsiResult CmdRead(RecorderCore& C, const ScsiCommand& Cmd) {
  const bool Twelve = Cmd.Cdb[0] == scsiop::kRead12;
  uint32_t Lba = Get32(Cmd.Cdb + 2);
  uint32_t Count = Twelve ? Get32(Cmd.Cdb + 6) : Get16(Cmd.Cdb + 7);
  if (Count == 0) return Good();
  if (Cmd.Direction != DataDirection::In || uint64_t(Count) * kBlockSize > Cmd.DataLength)
    return Check(C, sense::kInvalidFieldInCdb);
  bool Ok;
  ScsiResult R = CheckReadable(C, Lba, Count, &Ok);
  if (!Ok) return R;
  uint32_t Bad = FirstBadBlock(C, Lba, Count);
  uint32_t Good_ = Bad - Lba;
  if (Good_ && !C.Disc->ReadBlocks(Lba, Good_, Cmd.Data))
    return Check(C, sense::kUnrecoveredReadError, true, Lba);
  C.AccountTransfer(Lba, Good_, false);
  if (Bad < Lba + Count) {
    ScsiResult E = Check(C, sense::kUnrecoveredReadError, true, Bad);
    E.Transferred = Good_ * kBlockSize;
    return E;
  }
  return Good(Count * kBlockSize);
}

ScsiResult CmdVerify(RecorderCore& C, const ScsiCommand& Cmd) {
  uint32_t Lba = Get32(Cmd.Cdb + 2);
  uint32_t Count = Get16(Cmd.Cdb + 7);
  bool ByteCheck = Cmd.Cdb[1] & 0x02;
  if (Count == 0) return Good();
  if (ByteCheck && (Cmd.Direction != DataDirection::Out ||
                    uint64_t(Count) * kBlockSize > Cmd.DataLength))
    return Check(C, sense::kInvalidFieldInCdb);
  bool Ok;
  ScsiResult R = CheckReadable(C, Lba, Count, &Ok);
  if (!Ok) return R;
  uint32_t Bad = FirstBadBlock(C, Lba, Count);
  if (Bad < Lba + Count) return Check(C, sense::kUnrecoveredReadError, true, Bad);
  C.AccountTransfer(Lba, Count, false);
  if (ByteCheck) {
    std::vector<uint8_t> Block(kBlockSize);
    for (uint32_t B = 0; B < Count; ++B) {
      if (!C.Disc->ReadBlocks(Lba + B, 1, Block.data()))
        return Check(C, sense::kUnrecoveredReadError, true, Lba + B);
      if (memcmp(Block.data(), Cmd.Data + size_t(B) * kBlockSize, kBlockSize) != 0)
        return Check(C, {0xE, 0x1D, 0x00}, true, Lba + B);  // miscompare
    }
  }
  return Good(ByteCheck ? Count * kBlockSize : 0);
}

ScsiResult CmdWrite(RecorderCore& C, const ScsiCommand& Cmd) {
  const bool Twelve = Cmd.Cdb[0] == scsiop::kWrite12;
  uint32_t Lba = Get32(Cmd.Cdb + 2);
  uint32_t Count = Twelve ? Get32(Cmd.Cdb + 6) : Get16(Cmd.Cdb + 7);
  MediumState& S = C.State();
  const ProfileInfo& I = C.Disc->Info();
  if (Count && (Cmd.Direction != DataDirection::Out ||
                uint64_t(Count) * kBlockSize > Cmd.DataLength))
    return Check(C, sense::kInvalidFieldInCdb);
  RecordingKind Kind = EffectiveKind(S);
  if (Kind == RecordingKind::ReadOnly) return Check(C, sense::kCannotWriteIncompatible);
  if (S.WriteProtected) return Check(C, sense::kWriteProtected);
  // A write that starts on the disc and runs past its end fills it; the older sets say so.
  if (uint64_t(Lba) + Count > S.Capacity)
    return Check(C, Lba < S.Capacity ? SenseFor(C, SenseCase::DiscFull, sense::kLbaOutOfRange)
                                     : sense::kLbaOutOfRange,
                 true, Lba);

  TrackRecord* Track = nullptr;
  switch (Kind) {
    case RecordingKind::Sequential: {
      Track = WritableTrackAt(S, Lba);
      if (!Track)
        return Check(C, SenseFor(C, SenseCase::NotWritable, sense::kInvalidAddressForWrite), true,
                     Lba);
      const bool Invisible = Track->State == TrackState::Invisible;
      uint64_t Limit = WriteLimit(S, *Track);
      if (Lba + uint64_t(Count) > Limit)
        return Check(C, SenseFor(C, Invisible ? SenseCase::DiscFull : SenseCase::TrackFull,
                                 sense::kInvalidAddressForWrite),
                     true, Lba);
      if (C.Write.FixedPacket && C.Write.WriteType == 0 && Count % C.Write.PacketSize)
        return Check(C, sense::kInvalidFieldInCdb);
      break;
    }
    case RecordingKind::RestrictedOverwrite:
      if (Lba % I.EccBlocks || Count % I.EccBlocks)
        return Check(C, sense::kInvalidAddressForWrite, true, Lba);
      [[fallthrough]];
    case RecordingKind::Random:
    case RecordingKind::RandomWriteOnce: {
      if (S.Format == FormatState::Unformatted) return Check(C, sense::kMediumNotFormatted);
      if (uint64_t(Lba) + Count > UserBlocks(S)) return Check(C, sense::kLbaOutOfRange, true, Lba);
      uint32_t Packet = S.Tracks[0].FixedPacket;
      // Mount Rainier drives take single blocks and rewrite their packet themselves.
      if (IsCd(I) && Packet && !S.Mrw && (Lba % Packet || Count % Packet))
        return Check(C, sense::kInvalidAddressForWrite, true, Lba);
      break;
    }
    case RecordingKind::ReadOnly:
      break;
  }
  if (Count == 0) return Good();
  if (C.Write.TestWrite && Kind == RecordingKind::Sequential) {
    C.AccountTransfer(Lba, Count, true);  // simulation: the laser stays cold
    return Good(Count * kBlockSize);
  }

  // Faults cut the write short: the disc taken out part way, or a bad block. A medium with
  // defect management replaces bad blocks by spare blocks while it has any left.
  const uint32_t End = Lba + Count;
  uint32_t Limit = End;
  bool Removed = false;
  if (C.RemoveArmed && C.RemoveAfterBlocks < Count) {
    Limit = Lba + C.RemoveAfterBlocks;
    Removed = true;
  }
  uint32_t Stop = FirstBadBlock(C, Lba, Limit - Lba);
  uint32_t FirstReplaced = End;
  bool NoSpare = false;
  if (DefectManaged(S)) {
    while (Stop < Limit) {
      if (!ReplaceBlock(S, Stop)) {
        NoSpare = true;
        break;
      }
      if (FirstReplaced == End) FirstReplaced = Stop;
      Stop = FirstBadBlock(C, Stop + 1, Limit - Stop - 1);
    }
  }
  if (Stop < Limit) Removed = false;  // the bad block comes first
  else Stop = Limit;
  uint32_t Done = Stop - Lba;
  // An armed removal counts down the blocks written until it comes.
  if (C.RemoveArmed && !Removed) C.RemoveAfterBlocks -= Done < C.RemoveAfterBlocks ? Done : C.RemoveAfterBlocks;
  if (Done && !C.Disc->WriteBlocks(Lba, Done, Cmd.Data))
    return Check(C, sense::kWriteError, true, Lba);
  C.AccountTransfer(Lba, Done, true);
  if (Track) {
    if (Track->Blank() && Track->State == TrackState::Invisible) {
      Track->TrackMode = C.Write.TrackMode;
      Track->DataMode = C.Write.DataBlockType == 8 ? 1 : 2;
      Track->FixedPacket = C.Write.FixedPacket ? C.Write.PacketSize : 0;
    }
    Track->Next += Done;
    if (Done && S.Disc == DiscStatus::Empty) S.Disc = DiscStatus::Incomplete;
    C.WritingTrack = Track->Number;
  }
  if (Done) {
    C.PendingFlush = true;
    uint32_t Buffer = C.Model.BufferKB / (kBlockSize / 1024);
    C.CachedBlocks = C.CachedBlocks + Done < Buffer ? C.CachedBlocks + Done : Buffer;
  }
  if (FirstReplaced != End) C.SaveDisc();  // the defect list lives in the state file
  if (Removed) {
    C.RemoveArmed = false;
    C.OpenTray();
    C.UnitAttentions.push_back(sense::kMediumChanged);
    ScsiResult E = Check(C, sense::kNoMedium, true, Stop);
    E.Transferred = Done * kBlockSize;
    return E;
  }
  if (Stop < End) {
    ScsiResult E = Check(C, NoSpare ? sense::kNoDefectSpare : sense::kWriteError, true, Stop);
    E.Transferred = Done * kBlockSize;
    return E;
  }
  // With post error reporting (page 1 PER) a replacement is told as a recovered error.
  if (FirstReplaced != End && (C.ErrorRecovery & 0x04)) {
    ScsiResult E = Check(C, sense::kWriteRecoveredReallocated, true, FirstReplaced);
    E.Transferred = Count * kBlockSize;
    return E;
  }
  return Good(Count * kBlockSize);
}

// The drive's write buffer: its size and what is free of it, in bytes, or (Block) the free
// part in blocks.
ScsiResult CmdReadBufferCapacity(RecorderCore& C, const ScsiCommand& Cmd) {
  const bool Block = Cmd.Cdb[1] & 0x01;
  const uint32_t Allocation = Get16(Cmd.Cdb + 7);
  const uint32_t Buffer = C.Model.BufferKB / (kBlockSize / 1024);
  const uint32_t Free = Buffer > C.CachedBlocks ? Buffer - C.CachedBlocks : 0;
  uint8_t D[12] = {};
  Put16(D, sizeof D - 2);
  if (Block) {
    D[3] = 0x01;
    Put32(D + 8, Free);
  } else {
    Put32(D + 4, Buffer * kBlockSize);
    Put32(D + 8, Free * kBlockSize);
  }
  return DataIn(Cmd, D, sizeof D, Allocation);
}

ScsiResult CmdSynchronizeCache(RecorderCore& C, const ScsiCommand& Cmd) {
  bool Immediate = Cmd.Cdb[1] & 0x02;
  uint32_t Cached = C.CachedBlocks;  // what the drive still has to write out
  if (IsMmc(C)) FlushPacket(C);
  else VendorFlush(C);
  C.SaveDisc();
  C.BeginOperation(LongOperation::Flush, CacheFlushTimeMs(C, Cached), Immediate);
  return Good();
}

}  // namespace storage
