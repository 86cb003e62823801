// The product configuration record: built-in defaults, switches by item number, the user's
// share of the record, the disable-mount mask and the write lock-out.
#include <fscore/config_values.h>

#include "control/config_bits.h"
#include "control/drive.h"

namespace {

// Where each item number reads and writes. Items 9 to 12 have no bit; 39 (EasyWrite) has one
// but is not readable by number.
constexpr ConfigBit NoBit = {CONFIG_NO_BIT, 0};
constexpr ConfigBit ItemBits[PC_ITEM_COUNT] = {
    Flags0Bit(0),  Flags0Bit(1),  Flags0Bit(2),  Flags0Bit(3),  ByteBit(40, 0), Flags0Bit(4),
    Flags0Bit(5),  Flags0Bit(11), Flags0Bit(8),  NoBit,         NoBit,          NoBit,
    NoBit,         Flags0Bit(9),  Flags0Bit(10), Flags0Bit(12), Flags0Bit(13),  Flags0Bit(14),
    Flags0Bit(15), Flags0Bit(16), Flags0Bit(17), Flags0Bit(18), Flags0Bit(19),  Flags0Bit(20),
    Flags0Bit(21), Flags0Bit(22), Flags0Bit(23), Flags0Bit(24), Flags0Bit(25),  Flags0Bit(26),
    Flags0Bit(27), Flags0Bit(28), Flags0Bit(29), Flags0Bit(31), Flags0Bit(30),  Flags1Bit(0),
    Flags1Bit(1),  Flags1Bit(2),  ByteBit(40, 2), ByteBit(40, 3), Flags1Bit(3), Flags1Bit(4),
    Flags1Bit(5),  ByteBit(40, 5),
};

bool Readable(ULONG Item) {
  return Item < PC_ITEM_COUNT && Item != PC_EASYWRITE && ItemBits[Item].Offset != CONFIG_NO_BIT;
}

bool Settable(ULONG Item) {
  switch (Item) {
    case PC_ALLOWDRTDM:
    case PC_ALLOWHDDVD:
    case PC_APPLICATIONENABLED:
    case PC_USEIMAPI2:
    case PC_NOSETSPEED:
      return false;
    default:
      return Item < PC_ITEM_COUNT && ItemBits[Item].Offset != CONFIG_NO_BIT;
  }
}

constexpr ULONG DEFAULT_FLAGS0 =
    CONFIG_F0_ALLOWDRTDM | CONFIG_F0_ALLOWEASYWRITE | CONFIG_F0_BLANKMOUNT |
    CONFIG_F0_DISABLEFENCING | CONFIG_F0_IGNOREISO | CONFIG_F0_MOUNTAOMEDIA |
    CONFIG_F0_MOUNTBLANKBDR | CONFIG_F0_MOUNTBLANKBDRE | CONFIG_F0_MOUNTBLANKCDR |
    CONFIG_F0_MOUNTBLANKCDRW | CONFIG_F0_MOUNTBLANKDDCDR | CONFIG_F0_MOUNTBLANKDDCDRW |
    CONFIG_F0_MOUNTBLANKDVDDR | CONFIG_F0_MOUNTBLANKDVDDRW | CONFIG_F0_MOUNTBLANKDVDPR |
    CONFIG_F0_MOUNTBLANKDVDPRW | CONFIG_F0_MOUNTBLANKDVDRAM | CONFIG_F0_MOUNTBLANKSLOW |
    CONFIG_F0_MOUNTDVDROM;
// The HD DVD blank-mount bits keep whatever they held.
constexpr ULONG KEPT_FLAGS0 =
    CONFIG_F0_MOUNTBLANKHDDVDR | CONFIG_F0_MOUNTBLANKHDDVDRW | CONFIG_F0_MOUNTBLANKHDDVDRAM;

// What the application may change for the user.
constexpr ULONG USER_FLAGS0 = 0xFFF1FB12u;
constexpr ULONG USER_FLAGS1 = 0x0Fu;
constexpr UCHAR USER_APPLICATION = CONFIG_APP_DRTDM | CONFIG_APP_VERIFYFORMAT;
static_assert((USER_FLAGS0 & (CONFIG_F0_ALLOWWRITE | CONFIG_F0_INSTALLDISABLED |
                              CONFIG_F0_DISABLEFENCING)) == 0);

VOID LoadWhenNeeded() {
  if (!(CurrentConfig.Application & CONFIG_APP_LOADED)) LoadProductConfig();
}

}  // namespace

VOID SetDefaultConfig() {
  ConfigValues& c = CurrentConfig;
  c.Flags0 = (c.Flags0 & KEPT_FLAGS0) | DEFAULT_FLAGS0;
  c.Flags1 = (c.Flags1 & ~0x3Fu) | CONFIG_F1_RECALCULATEESTIMATES;
  c.Display = (c.Display & ~0x3Fu) | CONFIG_DISPLAY_DISPLAYONINSERT | CONFIG_DISPLAY_SHOWTRAY |
              CONFIG_DISPLAY_STARTLOWERRIGHT;
  c.Application = (c.Application & 0x80u) | CONFIG_APP_APPLICATIONENABLED;
  c.VolNumber = 1;
}

FSCORE_API BOOLEAN InitProductConfig() {
  CurrentConfig = ConfigValues{};
  FactoryConfig = ConfigValues{};
  LockoutDecided = 0;
  LockoutValue = 0;
  SetDefaultConfig();
  return LoadProductConfig();
}

FSCORE_API BOOLEAN GetPCLongValue(ULONG Item, ULONG* Value) {
  LoadWhenNeeded();
  if (!Value || !Readable(Item)) return 0;
  *Value = ConfigBitGet(CurrentConfig, ItemBits[Item]);
  return 1;
}

// The core's own reads: an item that does not exist reads as 0.
ULONG GetPCLongValue(ULONG Item) {
  ULONG value = 0;
  GetPCLongValue(Item, &value);
  return value;
}

FSCORE_API BOOLEAN SetPCLongValue(ULONG Item, ULONG Value) {
  if (!Settable(Item)) return 0;
  ConfigBitSet(CurrentConfig, ItemBits[Item], Value & 1);
  return 1;
}

FSCORE_API BOOLEAN GetPCStringValue(ULONG, CHAR* Buffer, ULONG Size) {
  if (Buffer && Size) LoadWhenNeeded();
  return 0;
}

FSCORE_API VOID GetCurrentConfigValues(ConfigValues* Out) {
  LoadWhenNeeded();
  if (Out) *Out = CurrentConfig;
}

FSCORE_API VOID GetFactoryConfigValues(ConfigValues* Out) {
  LoadWhenNeeded();
  if (Out) *Out = FactoryConfig;
}

FSCORE_API VOID SetUserConfigValues(const ConfigValues* In) {
  if (!In) return;
  ConfigValues& c = CurrentConfig;
  c.Flags0 = (c.Flags0 & ~USER_FLAGS0) | (In->Flags0 & USER_FLAGS0);
  c.Flags1 = (c.Flags1 & ~USER_FLAGS1) | (In->Flags1 & USER_FLAGS1);
  c.Application = static_cast<UCHAR>((c.Application & ~USER_APPLICATION) |
                                     (In->Application & USER_APPLICATION));
}

FSCORE_API BOOLEAN IsMountDisabled(ULONG Letter) {
  if (Letter < 'A' || Letter > 'Z') return 1;
  return (CurrentConfig.MountDisabledMask >> (Letter - 'A')) & 1;
}

FSCORE_API VOID SetMountDisabled(ULONG Letter, BOOLEAN Disabled) {
  if (Letter < 'A' || Letter > 'Z') return;
  ULONG bit = 1u << (Letter - 'A');
  if (Disabled)
    CurrentConfig.MountDisabledMask |= bit;
  else
    CurrentConfig.MountDisabledMask &= ~bit;
}

FSCORE_API BOOLEAN IsWriteLockedOut() {
  if (!LockoutDecided) {
    LockoutValue = GetPCLongValue(PC_MEI_DVDRAM) == 0 && GetPCLongValue(PC_MEIINSTALLED) == 1;
    LockoutDecided = 1;
  }
  return LockoutValue;
}

FSCORE_API const WCHAR* GetIniFileName() { return u"SYSTEM32\\ZEV\\ZEV.INI"; }

FSCORE_API ULONG GetSystemType() { return 2; }
