// The medium's kind from its status, tried in a fixed order: +R media, RAM, then BD, HD DVD,
// DVD and CD, each rewritable or write-once; each kind needs its own configuration switch.
#include "driver/media_key.h"

#include <fscore/config_values.h>
#include <fscore/status.h>

namespace bmfs {

namespace {
bool On(ULONG Item) {
  ULONG value = 0;
  return GetPCLongValue(Item, &value) && value;
}

// A key on its switch (and a second one where the medium needs it).
bool Allowed(ULONG Key, ULONG Item, ULONG* Out, bool Also = true) {
  if (!On(Item) || !Also) return false;
  *Out = Key;
  return true;
}
}  // namespace

bool SelectBlankLayoutKey(ULONG Status1Low, ULONG Status1High, ULONG* Key) {
  const ULONGLONG s1 = (ULONGLONG(Status1High) << 32) | Status1Low;
  if (!On(PC_BLANKMOUNT)) return false;
  const bool rewritable = s1 & S1_OPTICAL_REWRITABLE, writeOnce = s1 & S1_OPTICAL_WRITEONCE;
  const bool easyWrite = (s1 & S1_MOUNT_RAINER_DEVICE) && On(PC_ALLOWEASYWRITE);
  if (s1 & S1_OPTICAL_PLUSR)
    return rewritable ? Allowed(easyWrite ? 0x22 : 0x20, PC_MOUNTBLANKDVDPRW, Key)
                      : Allowed(0x28, PC_MOUNTBLANKDVDPR, Key);
  if (s1 & S1_OPTICAL_RAM) return Allowed(0x80, PC_MOUNTBLANKDVDRAM, Key);
  if (s1 & S1_OPTICAL_BD) {
    if (rewritable) return Allowed(0x100, PC_MOUNTBLANKBDRE, Key);
    return writeOnce && Allowed(0x108, PC_MOUNTBLANKBDR, Key);
  }
  if (s1 & S1_OPTICAL_HD_DVD) {
    if (writeOnce) return Allowed(0x408, PC_MOUNTBLANKHDDVDR, Key);
    if (!rewritable) return false;
    return (s1 & S1_HARDWARE_DEFECT_MAPPING) ? Allowed(0x800, PC_MOUNTBLANKHDDVDRAM, Key)
                                             : Allowed(0x200, PC_MOUNTBLANKHDDVDRW, Key);
  }
  if (s1 & S1_OPTICAL_DVD) {
    if (rewritable) return Allowed(0x40, PC_MOUNTBLANKDVDDRW, Key);
    return writeOnce && Allowed(0x48, PC_MOUNTBLANKDVDDR, Key);
  }
  const bool doubleDensity = s1 & S1_OPTICAL_DOUBLE_DENSITY;
  if (rewritable)
    return Allowed(easyWrite ? 0x12 : 0x10, PC_MOUNTBLANKCDRW, Key, !doubleDensity || On(PC_MOUNTBLANKDDCDRW));
  return writeOnce && Allowed(0x18, PC_MOUNTBLANKCDR, Key, !doubleDensity || On(PC_MOUNTBLANKDDCDR));
}

ULONG BlankRevision(ULONG Key) {
  if (!On(PC_USEUDF15)) return 0x200;
  return Key == 0x12 || Key == 0x22 ? 0x102 : 0x150;
}

}  // namespace bmfs
