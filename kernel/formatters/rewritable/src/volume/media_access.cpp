// What the medium in a drive allows (read, write, physical format, append only), the physical
// format and session close through the block interface, and whether the volume takes a change.
#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <fscore/status.h>

#include "volume/block_interface.h"
#include "volume/udf_volume.h"

namespace udfm {

namespace {
constexpr ULONGLONG kPresentAndFormatted = S1_PHYSMOUNTED | S1_PHYSFORMATTED | S1_FIXEDCAPACITY;
constexpr ULONGLONG kFormattableKinds = S1_PHYSMOUNTED | S1_PHYSFORMATTABLE | S1_DUALDENSITY;
// Flags every physical format adds to the caller's operation flags.
constexpr ULONG kPhysicalFormatFlags = 7;
}  // namespace

BlockIoTable* QueryMediaAccess(DRIVE Drive, MediaAccess* Out) {
  MediaAccess access;
  ULONG status2 = 0;
  ULONGLONG s1 = Drive && Drive->GetDriveStatus ? Drive->GetDriveStatus(Drive, &status2) : 0;
  ULONG allowWrite = 0;
  if (!GetPCLongValue(PC_ALLOWWRITE, &allowWrite)) allowWrite = 0;
  bool formatted = (s1 & kPresentAndFormatted) == kPresentAndFormatted;
  access.Readable = formatted && (s1 & S1_PHYSREADABLE);
  access.Writable = formatted && allowWrite && (s1 & S1_PHYSWRITABLE) && !(s1 & S1_WRITEPROTECTED) &&
                    !(s1 & S1_APPENDONLY) && !((s1 & S1_PHYSFORMATTABLE) && !(s1 & S1_REWRITES));
  access.PhysicallyFormattable =
      allowWrite && (s1 & kFormattableKinds) == kFormattableKinds && !(s1 & S1_WRITEPROTECTED);
  access.AppendOnly = (s1 & S1_APPENDONLY) != 0;
  if (Out) *Out = access;
  return Drive ? reinterpret_cast<BlockIoTable*>(GetBlockHandle(Drive)) : nullptr;
}

bool PhysicalFormat(DRIVE Drive, ULONG OperationFlags) {
  MediaAccess access;
  QueryMediaAccess(Drive, &access);
  if (access.PhysicallyFormattable)
    return WithBlockInterface(Drive, [&](BlockIoTable* Table, BoioCache* Handle) {
      return Table->InitMedia(Handle, OperationFlags | kPhysicalFormatFlags) != 0;
    });
  if (access.Writable && access.AppendOnly)
    return WithBlockInterface(Drive, [](BlockIoTable* Table, BoioCache* Handle) {
      return Table->CloseSession(Handle, 0) != 0;
    });
  return false;
}

bool UdfVolume::CloseSession() {
  MediaAccess access;
  QueryMediaAccess(Drive, &access);
  if (!access.Writable) return false;
  return WithBlockInterface(Drive, [](BlockIoTable* Table, BoioCache* Handle) {
    return Table->CloseSession(Handle, 0) != 0;
  });
}

bool UdfVolume::WritableQuietly(ULONG BlocksNeeded) {
  if (!Writer || !Writer->AcceptsWrites() || ReadOnly()) return false;
  if (!BlocksNeeded) return true;
  PartitionSpace* partition = Partition0();
  ULONGLONG available = partition ? partition->FreeBlocks : 0;
  if (BlockBytes) available += FreedExtents.CountBlocks(BlockBytes);
  return available > BlocksNeeded;
}

bool UdfVolume::IsWritable(ULONG BlocksNeeded) {
  if (!Writer || !Writer->AcceptsWrites()) return false;
  if (WritableQuietly(BlocksNeeded)) return true;
  // A volume only read is protected, not full, whatever room it has.
  fscore::ReportException(ReadOnly() ? RESULT_WRITEPROTECTED : RESULT_MEDIAFULL);
  return false;
}

}  // namespace udfm
