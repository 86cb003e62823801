// The product configuration: defaults, "PConfig.KCF" from either location, the item table, the
// user-settable share, the disable-mount mask and the write lock-out.
#include <fscore/config_values.h>
#include <runtime/kcf.h>

#include "../runtime/machine_folder.h"
#include "control/drive.h"

namespace {

// Each test writes scrambled files into a temporary machine folder, loads them through
// InitProductConfig and reads the result back as a whole record or item by item. The configuration
// is shared state: item writes and user values change the current record until the next load,
// while the factory copy keeps what was loaded. DriversFile is looked for before ZevFile.
constexpr const char* DriversFile = "WINDOWS/system32/drivers/PConfig.KCF";
constexpr const char* ZevFile = "WINDOWS/system32/ZEV/PConfig.KCF";

class ProductConfig : public MachineFolder {
 protected:
  // A scrambled file with the given plain text.
  void PutKcf(const std::string& relative, std::string plain) const {
    // KcfScramble works in place, so the text is taken by value and the caller's string stays
    // plain.
    KcfScramble(reinterpret_cast<PUCHAR>(plain.data()), static_cast<ULONG>(plain.size()));
    Put(relative, plain);
  }
  ConfigValues Current() {
    ConfigValues c;
    GetCurrentConfigValues(&c);
    return c;
  }
  ULONG Item(ULONG item) {
    // The odd start value shows up in a comparison if the read fails to store anything.
    ULONG v = 0xDEAD;
    EXPECT_TRUE(GetPCLongValue(item, &v)) << item;
    return v;
  }
  // As a member, the lock is taken after the base folder is set up and given back before that
  // folder goes, so it covers the whole test body.
  SystemLockScope lock;
};

TEST_F(ProductConfig, WithoutAFileTheDefaultsHoldAndLoadingIsRetried) {
  EXPECT_FALSE(InitProductConfig());
  ConfigValues c = Current();
  EXPECT_EQ(0xBFF1C233u, c.Flags0);
  EXPECT_EQ(CONFIG_F1_RECALCULATEESTIMATES, c.Flags1);
  EXPECT_EQ(0x31, c.Display);
  EXPECT_EQ(CONFIG_APP_APPLICATIONENABLED, c.Application) << "not marked loaded";
  EXPECT_EQ(1u, c.VolNumber);
  // The next read tries the file again.
  PutKcf(ZevFile, ";KCF\r\nAllowWrite=1\r\n");
  // No InitProductConfig call comes between the Put and this read; the item read itself must load
  // the file, because the failed load left the record unmarked.
  EXPECT_EQ(1u, Item(PC_ALLOWWRITE));
  EXPECT_TRUE(Current().Application & CONFIG_APP_LOADED);
}

TEST_F(ProductConfig, KeysOfEveryKindApplyAndTheFactoryCopyIsTaken) {
  PutKcf(DriversFile,
         ";KCF product\r\n"
         "AllowWrite=1\r\n"
         "MountBlankCDR=yes\r\n"       // only a leading "1" sets a switch
         "MountDVDROM=0\r\n"
         "VolNumber=7\r\n"
         "BDR_UDF=258\r\n"             // kept in the field's width
         "MP3=3\r\n"
         "CDRW_Joliet=1\r\n"
         "Finalize=1\r\n"
         "Hidden=1\r\n"
         "WriteProtect=1\r\n"
         "NoSetSpeed=1\r\n"
         "mountalludf=1\r\n"           // keys compare exactly
         "FSExcludeWriteUdf15=1\r\n"
         "no equals sign\r\n"
         "MEIInstalled=1");            // no CR LF: ignored
  // Files are not merged: AllowHDDVD must stay clear below although only this second file mentions
  // it.
  PutKcf(ZevFile, ";KCF\r\nAllowHDDVD=1\r\n");  // the first location wins
  EXPECT_TRUE(InitProductConfig());
  ConfigValues c = Current();
  EXPECT_TRUE(c.Flags0 & CONFIG_F0_ALLOWWRITE);
  EXPECT_FALSE(c.Flags0 & CONFIG_F0_MOUNTBLANKCDR);
  EXPECT_FALSE(c.Flags0 & CONFIG_F0_MOUNTDVDROM);
  EXPECT_FALSE(c.Flags0 & CONFIG_F0_ALLOWHDDVD);
  EXPECT_FALSE(c.Flags0 & CONFIG_F0_MOUNTALLUDF);
  EXPECT_FALSE(c.Flags0 & CONFIG_F0_MEIINSTALLED);
  EXPECT_EQ(7u, c.VolNumber);
  // 258 is 0x102, and the low byte 2 is what the field holds.
  EXPECT_EQ(2, c.Udf[0]);
  EXPECT_EQ(3, c.Content[3]);
  EXPECT_EQ(CONFIG_JOLIET_CDRW, c.Joliet);
  EXPECT_EQ(CONFIG_SESSION_FINALIZE, c.Session);
  // Hidden adds its bit to the default 0x31 and leaves the other display bits alone.
  EXPECT_EQ(0x31 | CONFIG_DISPLAY_HIDDEN, c.Display);
  EXPECT_EQ(CONFIG_APP_APPLICATIONENABLED | CONFIG_APP_LOADED | CONFIG_APP_WRITEPROTECT,
            c.Application);
  EXPECT_TRUE(c.Flags1 & CONFIG_F1_NOSETSPEED);

  // Changing the current record after the load proves the factory values are a separate copy and
  // not a view of it.
  SetPCLongValue(PC_ALLOWWRITE, 0);
  ConfigValues factory;
  GetFactoryConfigValues(&factory);
  EXPECT_TRUE(factory.Flags0 & CONFIG_F0_ALLOWWRITE) << "the factory copy is the loaded record";
}

TEST_F(ProductConfig, FileWithOnlyAHeaderLineStillCountsAsLoaded) {
  PutKcf(ZevFile, ";KCF\r\n");
  EXPECT_TRUE(InitProductConfig());
  ConfigValues factory;
  GetFactoryConfigValues(&factory);
  EXPECT_EQ(0xBFF1C233u, factory.Flags0);
  EXPECT_TRUE(factory.Application & CONFIG_APP_LOADED);
}

TEST_F(ProductConfig, MalformedFilesLeaveTheDefaultsAndTheLoadedMarkClear) {
  // The header-less case repeats its line so that a loader which skipped the first line unread
  // would still set AllowWrite from the second. The oversized case is well formed and scrambled, 6
  // + 70000 + 2 bytes long, so only its length can cause the refusal.
  struct {
    const char* name;
    std::string bytes;
    bool scramble;
  } cases[] = {
      {"no CR LF at all", ";KCF AllowWrite=1", true},
      {"no header", "AllowWrite=1\r\nAllowWrite=1\r\n", true},
      {"not scrambled", ";KCF\r\nAllowWrite=1\r\n", false},
      {"empty", "", false},
      {"too large", ";KCF\r\n" + std::string(70000, 'x') + "\r\n", true},
  };
  for (auto& c : cases) {
    std::string bytes = c.bytes;
    // Scrambles the local copy; the table keeps the plain text.
    if (c.scramble) KcfScramble(reinterpret_cast<PUCHAR>(bytes.data()), bytes.size());
    Put(DriversFile, bytes);
    EXPECT_FALSE(InitProductConfig()) << c.name;
    ConfigValues now = Current();
    // All the malformed texts with a setting try to turn AllowWrite on, so a partly applied file
    // would be seen here.
    EXPECT_FALSE(now.Flags0 & CONFIG_F0_ALLOWWRITE) << c.name;
    EXPECT_FALSE(now.Application & CONFIG_APP_LOADED) << c.name;
  }
}

TEST_F(ProductConfig, ItemTableReadsTheRightBits) {
  InitProductConfig();
  struct {
    ULONG item;
    bool readable;
    ULONG value;
  } rows[] = {
      {PC_ALLOWDRTDM, true, 1},      {PC_ALLOWWRITE, true, 0},   {PC_APPLICATIONENABLED, true, 1},
      {PC_BLANKMOUNT, true, 1},      {PC_MEI_DVDRAM, true, 0},   {PC_IGNOREISO, true, 1},
      {PC_MOUNTBLANKHDDVDR, true, 0}, {PC_MOUNTDVDROM, true, 1}, {PC_MOUNTDASHVRONLY, true, 0},
      {PC_RECALCULATEESTIMATES, true, 1}, {PC_DRTDM, true, 0},   {PC_VERIFYFORMAT, true, 0},
      {9, false, 0},  {12, false, 0},  {PC_EASYWRITE, false, 0}, {44, false, 0},
      {0xFFFFFFFF, false, 0},
  };
  for (auto& r : rows) {
    ULONG v = 0xDEAD;
    EXPECT_EQ(r.readable, GetPCLongValue(r.item, &v) != 0) << r.item;
    // An unreadable item must leave the caller's variable as it was, hence the expected 0xDEAD.
    EXPECT_EQ(r.readable ? r.value : 0xDEADu, v) << r.item;
  }
  EXPECT_FALSE(GetPCLongValue(PC_ALLOWDRTDM, nullptr));
  // This overload returns the value directly, so it has no way to report failure.
  EXPECT_EQ(1u, GetPCLongValue(PC_MOUNTDVDROM)) << "the core's own read";
  EXPECT_EQ(0u, GetPCLongValue(10));
}

TEST_F(ProductConfig, OnlySettableItemsChange) {
  InitProductConfig();
  // Zero is the value tried because the two items checked afterwards read 1 by default, and a
  // write that got through would show.
  for (ULONG item : {0u, 3u, 4u, 9u, 10u, 11u, 12u, 41u, 42u, 44u, 1000u})
    EXPECT_FALSE(SetPCLongValue(item, 0)) << item;
  EXPECT_EQ(1u, Item(PC_ALLOWDRTDM));
  EXPECT_EQ(1u, Item(PC_APPLICATIONENABLED));

  // 2 is binary 10, so its bit 0 is clear and the switch goes off.
  EXPECT_TRUE(SetPCLongValue(PC_MOUNTDVDROM, 2)) << "bit 0 of the value counts";
  EXPECT_EQ(0u, Item(PC_MOUNTDVDROM));
  EXPECT_TRUE(SetPCLongValue(PC_EASYWRITE, 1));
  // Easy write can be set but not read as an item, so the record is checked instead.
  EXPECT_TRUE(Current().Application & CONFIG_APP_EASYWRITE);
  EXPECT_TRUE(SetPCLongValue(PC_VERIFYFORMAT, 1));
  EXPECT_EQ(1u, Item(PC_VERIFYFORMAT));
  CHAR text[8] = "keep";
  EXPECT_FALSE(GetPCStringValue(0, text, sizeof text));
  EXPECT_STREQ("keep", text);
}

TEST_F(ProductConfig, UserValuesTakeOnlyTheUserBits) {
  InitProductConfig();
  ConfigValues before = Current();
  ConfigValues ones;
  // All ones would turn on any bit the call copies, so every bit still clear afterwards is outside
  // the user's share.
  memset(&ones, 0xFF, sizeof ones);
  SetUserConfigValues(&ones);
  ConfigValues after = Current();
  EXPECT_FALSE(after.Flags0 & CONFIG_F0_ALLOWWRITE);
  EXPECT_FALSE(after.Flags0 & CONFIG_F0_INSTALLDISABLED);
  EXPECT_TRUE(after.Flags0 & CONFIG_F0_DISABLEFENCING) << "kept at its default";
  EXPECT_TRUE(after.Flags0 & CONFIG_F0_EJECTAFTERFORMAT);
  // Only the low four bits of Flags1 belong to the user.
  EXPECT_EQ(before.Flags1 | 0x0Fu, after.Flags1);
  EXPECT_EQ(before.Application | CONFIG_APP_DRTDM | CONFIG_APP_VERIFYFORMAT, after.Application);
  EXPECT_EQ(before.VolNumber, after.VolNumber);
  EXPECT_EQ(before.MountDisabledMask, after.MountDisabledMask);
  ConfigValues zeros{};
  SetUserConfigValues(&zeros);
  // All zeros is the opposite probe: exactly the bits of 0xFFF1FB12 are cleared. From the default
  // 0xBFF1C233 that leaves 0x21, which the user cannot clear.
  EXPECT_EQ(before.Flags0 & ~0xFFF1FB12u, Current().Flags0);
}

TEST_F(ProductConfig, MountCanBeDisabledPerLetter) {
  InitProductConfig();
  EXPECT_FALSE(IsMountDisabled('E'));
  SetMountDisabled('E', 1);
  SetMountDisabled('e', 1);  // ignored, as is anything outside A..Z
  EXPECT_TRUE(IsMountDisabled('E'));
  EXPECT_FALSE(IsMountDisabled('F'));
  // The mask has one bit per letter counted from A, so E is bit 4, or 0x10.
  EXPECT_EQ(1u << 4, Current().MountDisabledMask);
  SetMountDisabled('E', 0);
  EXPECT_FALSE(IsMountDisabled('E'));
  // Anything outside A..Z counts as disabled, so a bad letter can never lead to a mount.
  EXPECT_TRUE(IsMountDisabled('a'));
  EXPECT_TRUE(IsMountDisabled('@'));
  // 0x145 would turn into 'E' if cut to a byte; the range check has to see the full value.
  EXPECT_TRUE(IsMountDisabled(0x100 + 'E'));
}

TEST_F(ProductConfig, WriteLockoutIsDecidedOnceFromTheForeignDvdRamSwitches) {
  PutKcf(ZevFile, ";KCF\r\nMEIInstalled=1\r\n");
  InitProductConfig();
  EXPECT_TRUE(IsWriteLockedOut());
  // The second switch would lift the lock-out if it came from the file, but a later item write
  // does not reopen the decision.
  SetPCLongValue(PC_MEI_DVDRAM, 1);
  EXPECT_TRUE(IsWriteLockedOut()) << "latched";
  PutKcf(ZevFile, ";KCF\r\nMEIInstalled=1\r\nMEI_DVDRAM=1\r\n");
  // Loading again decides afresh, now with both switches set.
  InitProductConfig();
  EXPECT_FALSE(IsWriteLockedOut());
}

TEST_F(ProductConfig, FixedAnswers) {
  EXPECT_EQ(2u, GetSystemType());
  EXPECT_EQ(std::u16string(u"SYSTEM32\\ZEV\\ZEV.INI"), GetIniFileName());
}

}  // namespace
