/*
 * Turns a drive's status word and the write permission into the yes/no answers of a MediumClass.
 * DescribeMedium gathers both inputs and ClassifyMedium decides from them alone, without touching
 * the drive. A drive that cannot report its status counts as status 0, which makes every answer
 * false.
 */
#include "driver/medium_class.h"

#include <fscore/config_values.h>
#include <fscore/status.h>

namespace udfa {

namespace {
constexpr ULONGLONG kPresentAndFormatted = S1_PHYSMOUNTED | S1_PHYSFORMATTED | S1_FIXEDCAPACITY;
constexpr ULONGLONG kInitialisable = S1_PHYSMOUNTED | S1_PHYSFORMATTABLE | S1_DUALDENSITY;
}  // namespace

MediumClass ClassifyMedium(ULONGLONG S1, bool AllowWrite) {
  MediumClass c;
  bool rewritable = (S1 & S1_OPTICAL_REWRITABLE) != 0;
  bool protectedMedium = (S1 & S1_WRITEPROTECTED) != 0;
  // All three bits must be set; with one missing the medium is neither Readable nor Appendable.
  bool formatted = (S1 & kPresentAndFormatted) == kPresentAndFormatted;
  c.WriteOnceMedium = (S1 & S1_OPTICAL_WRITEONCE) && !rewritable;
  c.HasSessions = (S1 & S1_SESSIONS) != 0;
  c.Readable = formatted && (S1 & S1_PHYSREADABLE);
  // Does not imply WriteOnceMedium, so the mount entry tests both.
  c.Appendable = formatted && AllowWrite && (S1 & S1_PHYSWRITABLE) && !protectedMedium && !rewritable &&
                 !((S1 & S1_PHYSFORMATTABLE) && (S1 & S1_WRITEONCE));
  c.NeedsInitialisation = AllowWrite && !rewritable && (S1 & kInitialisable) == kInitialisable && !protectedMedium;
  return c;
}

BlockIoTable* DescribeMedium(DRIVE Drive, MediumClass* Out) {
  ULONG status2 = 0;
  ULONGLONG s1 = Drive && Drive->GetDriveStatus ? Drive->GetDriveStatus(Drive, &status2) : 0;
  ULONG allowWrite = 0;
  if (!GetPCLongValue(PC_ALLOWWRITE, &allowWrite)) allowWrite = 0;
  if (Out) *Out = ClassifyMedium(s1, allowWrite != 0);
  return Drive ? reinterpret_cast<BlockIoTable*>(GetBlockHandle(Drive)) : nullptr;
}

}  // namespace udfa
