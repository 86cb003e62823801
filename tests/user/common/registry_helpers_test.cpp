// The registry helpers as the command processor and the installers use them on the test
// machine's registry: typed values, LowerFilters-style lists, key trees, and the command
// processor's settings read from the registry, "PConfig.KCF" and "SETUPOPT.INI".
#include <common/processor_settings.h>
#include <common/profile.h>
#include <common/registry.h>
#include <gtest/gtest.h>
#include <kcf/kcf_transform.h>
#include <windows.h>

#include <string>
#include <vector>

#include "machine_environment.h"
#include "profile_files.h"

namespace {

// Checks the registry helpers on the test machine's registry, then the settings that the command
// processor builds on them. The helper tests keep to one key under HKEY_CURRENT_USER, which is
// deleted before each test, so what an earlier run left behind does not matter. The settings tests
// put an AppPath in the registry and lay the scrambled configuration or the setup options in the
// folder it names. Some settings are kept once read, so ResetProcessorSettings has to come between
// a change and the read that should see it.
constexpr char kRoot[] = "Software\\ZevTests\\Registry";
const std::string kValues = std::string(kRoot) + "\\Values";

// Reads a list value into strings a test can compare. The entries point into the local buffer and
// are copied before it goes, and the walk ends at the null pointer after the last one. A failed
// read gives "<missing>", which cannot be confused with a list that is merely empty.
std::vector<std::string> ListOf(const char* Name) {
  char buffer[kMultiStringBufferSize];
  LPSTR list[kMultiStringMaxEntries];
  std::vector<std::string> out;
  if (!RegistryReadMultiString(kValues.c_str(), Name, buffer, sizeof buffer, list, kMultiStringMaxEntries,
                               HKEY_CURRENT_USER))
    return {"<missing>"};
  for (size_t i = 0; list[i]; ++i) out.push_back(list[i]);
  return out;
}

// Stores exactly the bytes of Joined and adds no terminators. The caller supplies the zeros, which
// lets a test store a list with too many of them.
void WriteList(const char* Name, const std::string& Joined) {
  RegistryWriteValue(kValues.c_str(), Name, REG_MULTI_SZ, Joined.data(), static_cast<DWORD>(Joined.size()),
                     HKEY_CURRENT_USER);
}

class RegistryHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    RegistryDeleteTree(kRoot, HKEY_CURRENT_USER);
  }
};

TEST_F(RegistryHelpers, TypedValuesRoundTripAndCheckTheirType) {
  const BYTE bytes[] = {1, 2, 3};
  ASSERT_TRUE(RegistryWriteString(kValues.c_str(), "Text", "C:\\ZEV\\", HKEY_CURRENT_USER));
  // A null text is stored as an empty string, not refused: the "Empty" row below reads it back as
  // "".
  ASSERT_TRUE(RegistryWriteString(kValues.c_str(), "Empty", nullptr, HKEY_CURRENT_USER));
  ASSERT_TRUE(RegistryWriteDword(kValues.c_str(), "Number", 77, HKEY_CURRENT_USER));
  ASSERT_TRUE(RegistryWriteBinary(kValues.c_str(), "Bytes", bytes, sizeof bytes, HKEY_CURRENT_USER));

  // "C:\ZEV\" takes 8 bytes with its terminator; a stored text without one needs a byte more.
  const std::string unterminated = "ABCD";
  // Four bytes with no terminator among them, as another program might store a text.
  RegistryWriteValue(kValues.c_str(), "Bare", REG_SZ, unterminated.data(), 4, HKEY_CURRENT_USER);
  struct {
    const char* Name;
    DWORD Size;
    const char* Expect;  // null: refused
  } reads[] = {{"Text", 16, "C:\\ZEV\\"}, {"Text", 8, "C:\\ZEV\\"}, {"Text", 7, nullptr}, {"Text", 4, nullptr},
               {"Bare", 5, "ABCD"},       {"Bare", 4, nullptr},      {"Number", 16, nullptr}, {"Empty", 4, ""},
               {"Absent", 16, nullptr}};
  for (const auto& read : reads) {
    // The buffer starts with other text, so the empty string expected after a refusal shows that
    // the reader clears it. The size passed is the row's, often smaller than the real buffer.
    char text[16] = "junk";
    const bool ok = RegistryReadString(kValues.c_str(), read.Name, text, read.Size, HKEY_CURRENT_USER);
    EXPECT_EQ(read.Expect != nullptr, ok) << read.Name << " in " << read.Size;
    EXPECT_STREQ(read.Expect ? read.Expect : "", text) << read.Name << " in " << read.Size;
  }
  DWORD number = 0;
  EXPECT_TRUE(RegistryReadDword(kValues.c_str(), "Number", &number, HKEY_CURRENT_USER));
  EXPECT_EQ(77u, number);
  // The value is there but is text, so the type is what refuses it.
  EXPECT_FALSE(RegistryReadDword(kValues.c_str(), "Text", &number, HKEY_CURRENT_USER));
  EXPECT_EQ(77u, number) << "a refused read leaves the number alone";
  BYTE back[3] = {};
  EXPECT_TRUE(RegistryReadBinary(kValues.c_str(), "Bytes", back, sizeof back, HKEY_CURRENT_USER));
  EXPECT_EQ(0, memcmp(bytes, back, sizeof back));

  // Presence, whatever the value's size.
  EXPECT_TRUE(RegistryValueExists(kValues.c_str(), "Text", HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryValueExists(kValues.c_str(), "Empty", HKEY_CURRENT_USER));
  // kRegistryDeleteValue in place of a type turns the write into a deletion. The same call under a
  // key that does not exist must fail without creating the key, as an ordinary write would.
  EXPECT_TRUE(RegistryWriteValue(kValues.c_str(), "Text", kRegistryDeleteValue, nullptr, 0, HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryValueExists(kValues.c_str(), "Text", HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryWriteValue((kValues + "\\Nowhere").c_str(), "Text", kRegistryDeleteValue, nullptr, 0,
                                  HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryKeyExists((kValues + "\\Nowhere").c_str(), HKEY_CURRENT_USER)) << "deleting made no key";
  EXPECT_TRUE(RegistryRemoveValue(kValues.c_str(), "Number", HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryRemoveValue(kValues.c_str(), "Number", HKEY_CURRENT_USER));
  // Only subkeys stand in the way of a removal: kValues still holds "Empty", "Bytes" and "Bare"
  // and is removed below.
  EXPECT_FALSE(RegistryRemoveKey(kRoot, HKEY_CURRENT_USER)) << "it has a subkey";
  EXPECT_TRUE(RegistryRemoveKey(kValues.c_str(), HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryKeyExists(kValues.c_str(), HKEY_CURRENT_USER));
}

TEST_F(RegistryHelpers, ListsDropTrailingEmptiesAndEndWithAnEmptyEntry) {
  // The length is given because the constructor without it would stop at the first zero. The 11
  // bytes are "one" and "two" with their terminators, 8 in all, and three more zeros, of which
  // only one empty entry is left after reading.
  WriteList("Filters", std::string("one\0two\0\0\0\0", 11));
  EXPECT_EQ((std::vector<std::string>{"one", "two", ""}), ListOf("Filters"));
  RegistryWriteString(kValues.c_str(), "Plain", "text", HKEY_CURRENT_USER);
  // A value of type REG_SZ is not read as a list, and an absent one fails in the same way.
  EXPECT_EQ(std::vector<std::string>{"<missing>"}, ListOf("Plain"));
  EXPECT_EQ(std::vector<std::string>{"<missing>"}, ListOf("Absent"));

  // The null pointer ends the input. The empty entry between "a" and "b" is kept, since dropping
  // it would shift the entries after it; the two at the end are dropped.
  const LPCSTR list[] = {"a", "", "b", "", "", nullptr};
  ASSERT_TRUE(RegistryWriteMultiString(kValues.c_str(), "Written", list, HKEY_CURRENT_USER));
  char raw[32];
  DWORD size = 0;
  ASSERT_TRUE(RegistryReadValue(kValues.c_str(), "Written", raw, sizeof raw, nullptr, &size, HKEY_CURRENT_USER));
  // Two bytes for "a", one for the empty entry, two for "b" and one closing zero make 6.
  EXPECT_EQ(std::string("a\0\0b\0\0", 6), std::string(raw, size)) << "entries up to the last non-empty one";
  const LPCSTR none[] = {"", nullptr};
  // A list with no text in it removes the value instead of storing an empty one.
  ASSERT_TRUE(RegistryWriteMultiString(kValues.c_str(), "Written", none, HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryValueExists(kValues.c_str(), "Written", HKEY_CURRENT_USER));
}

TEST_F(RegistryHelpers, ListEntriesAreAddedMovedAndRemovedIgnoringCase) {
  const char* kFilters = "LowerFilters";
  EXPECT_TRUE(RegistryMultiStringAddRemove(kValues.c_str(), kFilters, "cdbport", TRUE, HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryMultiStringAddRemove(kValues.c_str(), kFilters, "hook", TRUE, HKEY_CURRENT_USER));
  // The entry is already there in another case, so it is neither added again, moved nor respelled.
  EXPECT_TRUE(RegistryMultiStringAddRemove(kValues.c_str(), kFilters, "CDBPORT", TRUE, HKEY_CURRENT_USER));
  EXPECT_EQ((std::vector<std::string>{"hook", "cdbport", ""}), ListOf(kFilters)) << "new entries go first";
  EXPECT_TRUE(RegistryMultiStringMoveFirst(kValues.c_str(), kFilters, "CdbPort", HKEY_CURRENT_USER));
  EXPECT_EQ((std::vector<std::string>{"cdbport", "hook", ""}), ListOf(kFilters));
  EXPECT_TRUE(RegistryMultiStringMoveLast(kValues.c_str(), kFilters, "cdbport", HKEY_CURRENT_USER));
  // Moving an entry that is not in the list succeeds and changes nothing.
  EXPECT_TRUE(RegistryMultiStringMoveLast(kValues.c_str(), kFilters, "absent", HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryMultiStringMoveFirst(kValues.c_str(), kFilters, "absent", HKEY_CURRENT_USER));
  EXPECT_EQ((std::vector<std::string>{"hook", "cdbport", ""}), ListOf(kFilters));
  // The plain removal reports that there was nothing to remove. RegistryMultiStringAddRemove
  // reports success for the same entry, because the list is already as asked.
  EXPECT_FALSE(RegistryMultiStringRemove(kValues.c_str(), kFilters, "absent", HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryMultiStringAddRemove(kValues.c_str(), kFilters, "absent", FALSE, HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryMultiStringRemove(kValues.c_str(), kFilters, "HOOK", HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryMultiStringAddRemove(kValues.c_str(), kFilters, "cdbport", FALSE, HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryValueExists(kValues.c_str(), kFilters, HKEY_CURRENT_USER)) << "the last entry took the value";

  // A value of another type is no list to change.
  RegistryWriteDword(kValues.c_str(), "Number", 5, HKEY_CURRENT_USER);
  EXPECT_FALSE(RegistryMultiStringAddRemove(kValues.c_str(), "Number", "x", TRUE, HKEY_CURRENT_USER));
  DWORD number = 0;
  // The number still reads with its own type, so the refused change did not overwrite it with a
  // list.
  EXPECT_TRUE(RegistryReadDword(kValues.c_str(), "Number", &number, HKEY_CURRENT_USER));
}

TEST_F(RegistryHelpers, TreesAreCopiedReplacingTheDestinationAndMoved) {
  const std::string source = std::string(kRoot) + "\\Source", copy = std::string(kRoot) + "\\Copy";
  // Writing a value creates the keys on its path, so Source and Child come into being here as
  // well.
  RegistryWriteString((source + "\\Child\\Grandchild").c_str(), "Deep", "yes", HKEY_CURRENT_USER);
  RegistryWriteDword(source.c_str(), "Top", 1, HKEY_CURRENT_USER);
  WriteList("Ignored", std::string("x\0\0", 3));
  // These leftovers in the destination tell a replacement from a merge: a copy that only added
  // keys would leave them in place.
  RegistryWriteDword(copy.c_str(), "Stale", 1, HKEY_CURRENT_USER);
  RegistryWriteDword((copy + "\\OldChild").c_str(), "Stale", 1, HKEY_CURRENT_USER);

  // The destination comes first and the source second, each with its own root; RegistryMoveTree
  // takes them in the same order.
  ASSERT_TRUE(RegistryCopyTree(copy.c_str(), HKEY_CURRENT_USER, source.c_str(), HKEY_CURRENT_USER));
  char deep[8];
  EXPECT_TRUE(RegistryReadString((copy + "\\Child\\Grandchild").c_str(), "Deep", deep, sizeof deep, HKEY_CURRENT_USER));
  EXPECT_STREQ("yes", deep);
  EXPECT_TRUE(RegistryValueExists(copy.c_str(), "Top", HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryValueExists(copy.c_str(), "Stale", HKEY_CURRENT_USER)) << "the old key is gone entirely";
  EXPECT_FALSE(RegistryKeyExists((copy + "\\OldChild").c_str(), HKEY_CURRENT_USER));

  // Copies into or over its own source are refused and change nothing.
  EXPECT_FALSE(RegistryCopyTree((source + "\\Child\\Inner").c_str(), HKEY_CURRENT_USER, source.c_str(), HKEY_CURRENT_USER));
  // The destination is the parent of the source, so clearing it for the copy would delete the
  // source before it was read.
  EXPECT_FALSE(RegistryCopyTree(kRoot, HKEY_CURRENT_USER, source.c_str(), HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryKeyExists((source + "\\Child\\Grandchild").c_str(), HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryKeyExists((source + "\\Child\\Inner").c_str(), HKEY_CURRENT_USER));

  const std::string moved = std::string(kRoot) + "\\Moved";
  ASSERT_TRUE(RegistryMoveTree(moved.c_str(), HKEY_CURRENT_USER, source.c_str(), HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryKeyExists(source.c_str(), HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryKeyExists((moved + "\\Child\\Grandchild").c_str(), HKEY_CURRENT_USER));
  // The move took the source away, so this copy has nothing to open. The source has to be opened
  // before the old destination is deleted, or this failure would cost the existing copy.
  EXPECT_FALSE(RegistryCopyTree(copy.c_str(), HKEY_CURRENT_USER, source.c_str(), HKEY_CURRENT_USER)) << "no source";
  EXPECT_TRUE(RegistryKeyExists(copy.c_str(), HKEY_CURRENT_USER)) << "a failed open touches no destination";
}

TEST_F(RegistryHelpers, DeleteTreeStopsAtAKeyThatStays) {
  // One value at the bottom creates the chain Tree, A and B, so the deletion has to work through
  // nested keys. A second deletion reports failure because the key is gone.
  RegistryWriteDword((std::string(kRoot) + "\\Tree\\A\\B").c_str(), "V", 1, HKEY_CURRENT_USER);
  EXPECT_TRUE(RegistryDeleteTree((std::string(kRoot) + "\\Tree").c_str(), HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryKeyExists((std::string(kRoot) + "\\Tree").c_str(), HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryDeleteTree((std::string(kRoot) + "\\Tree").c_str(), HKEY_CURRENT_USER));
}

// ---- the command processor's settings ----

const std::string kAppFolderDos = "C:\\PellucidTest\\";

// Works on its own copy of the text and returns it scrambled, with the length unchanged.
std::string Scrambled(std::string Plain) {
  kcf::Scramble(reinterpret_cast<uint8_t*>(Plain.data()), static_cast<uint32_t>(Plain.size()));
  return Plain;
}

// Deletes the keys the settings are read from, under both roots, and resets last, so that the
// first read in a test sees the cleared registry. The reset on the way down keeps a test's answers
// from reaching the next one. Folder is the host's side of kAppFolderDos, so files written there
// are found through AppPath.
class ProcessorSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    RegistryDeleteTree(kComponentKey, HKEY_LOCAL_MACHINE);
    RegistryDeleteTree(kOlderComponentKey, HKEY_LOCAL_MACHINE);
    RegistryDeleteTree(kComponentKey, HKEY_CURRENT_USER);
    for (const char* app : {"ZevTestApp", "{644F9DBE-CEDB-45AF-ACB8-E26692B74F62}"})
      RegistryDeleteTree((std::string(kUninstallKey) + app).c_str(), HKEY_LOCAL_MACHINE);
    ResetProcessorSettings();
  }
  void TearDown() override { ResetProcessorSettings(); }
  test::DriveCTestFolder Folder{"PellucidTest"};
};

TEST_F(ProcessorSettings, TheAppPathIsFoundUnderTheOlderKeyToo) {
  char path[MAX_PATH];
  EXPECT_FALSE(GetAppPath(path));
  RegistryWriteString(kOlderComponentKey, "AppPath", "C:\\Older\\", HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(GetAppPath(path));
  EXPECT_STREQ("C:\\Older\\", path);
  // The older key is still there, so this shows that the current key wins when both hold a path.
  // No reset is needed in between: the path is looked up anew.
  RegistryWriteString(kComponentKey, "AppPath", kAppFolderDos.c_str(), HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(GetAppPath(path));
  EXPECT_EQ(kAppFolderDos, path);
}

TEST_F(ProcessorSettings, ThePconfigDecidesDevicePreparationAndTheChecks) {
  RegistryWriteString(kComponentKey, "AppPath", kAppFolderDos.c_str(), HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(PnpSupported()) << "no PConfig.KCF";
  // This call also reads ForceRO for the first time, while it is absent, and that answer is kept
  // until the next reset.
  EXPECT_TRUE(AvailabilityChecksOff()) << "no fence";
  test::Write(Folder.HostFile(kPconfigFile),
              Scrambled(std::string(kcf::kHeader) + "\r\n[All]\r\nFullName=Pellucid Suite\r\nPnpSupport=0 off\r\n"
                                                    "[ZEV]\r\nDeviceFence1=*\r\n"));
  char value[kKcfValueSize];
  ASSERT_TRUE(ReadPconfigString("FullName", value, nullptr));
  EXPECT_STREQ("Pellucid Suite", value);
  EXPECT_FALSE(ReadPconfigString("Name", value, nullptr));
  // The text after the 0 does not matter: "0 off" still switches preparation off. The file was
  // written after the first call and no reset came between, so the setting is not kept from then.
  EXPECT_FALSE(PnpSupported());
  EXPECT_FALSE(AvailabilityChecksOff());

  // ForceRO, of any type and size, turns the checks off; it is read once per process.
  RegistryWriteString(kComponentKey, "ForceRO", "TRUE", HKEY_CURRENT_USER);
  EXPECT_FALSE(AvailabilityChecksOff()) << "the first answer stands";
  ResetProcessorSettings();
  EXPECT_TRUE(AvailabilityChecksOff());
  // Removing the value does not change the answer until the reset, since ForceReadOnly returns
  // what was read first.
  RegistryRemoveValue(kComponentKey, "ForceRO", HKEY_CURRENT_USER);
  EXPECT_TRUE(ForceReadOnly()) << "kept from the first read";
  ResetProcessorSettings();
  EXPECT_FALSE(ForceReadOnly());
}

TEST_F(ProcessorSettings, AnIncompatibleApplicationCountsWhenItsUninstallKeyIsThere) {
  RegistryWriteString(kComponentKey, "AppPath", kAppFolderDos.c_str(), HKEY_LOCAL_MACHINE);
  // The lines of the section are names of uninstall keys. ZevTestApp also stands in another
  // section and in a comment line, and its real entry has blanks around it, so the name has to be
  // trimmed before the key is looked up.
  test::Write(Folder.HostFile(kSetupOptionsFile),
              "[Other]\r\nZevTestApp\r\n[IncompatibleAppUninstall]\r\n;ZevTestApp\r\n"
              "{644F9DBE-CEDB-45AF-ACB8-E26692B74F62}\r\n  ZevTestApp  \r\n[After]\r\n");
  const std::string versioned = std::string(kUninstallKey) + "{644F9DBE-CEDB-45AF-ACB8-E26692B74F62}";
  const std::string plain = std::string(kUninstallKey) + "ZevTestApp";
  // One row is a state of the two uninstall keys. For the application in braces the key alone does
  // not count, and it needs a "Version" value as well; for ZevTestApp the key is enough.
  struct Row {
    bool Versioned;  // the key of the application that must have a version
    bool WithVersion;
    bool Plain;
    bool Expect;
  } rows[] = {{false, false, false, false}, {true, false, false, false}, {true, true, false, true},
              {false, false, true, true}};
  for (const Row& row : rows) {
    // Both keys are deleted for each row, or a version written for the third row would still count
    // in the fourth.
    RegistryDeleteTree(versioned.c_str(), HKEY_LOCAL_MACHINE);
    RegistryDeleteTree(plain.c_str(), HKEY_LOCAL_MACHINE);
    if (row.Versioned) RegistryWriteString(versioned.c_str(), "DisplayName", "x", HKEY_LOCAL_MACHINE);
    if (row.WithVersion) RegistryWriteString(versioned.c_str(), "Version", "6.0.1", HKEY_LOCAL_MACHINE);
    if (row.Plain) RegistryWriteString(plain.c_str(), "DisplayName", "x", HKEY_LOCAL_MACHINE);
    // Drops what the previous row's question may have left behind, so that the registry is looked
    // at again.
    ResetProcessorSettings();
    EXPECT_EQ(row.Expect, bool(IncompatibleAppInstalled()))
        << row.Versioned << row.WithVersion << row.Plain;
  }
}

TEST_F(ProcessorSettings, IntegersAreWrittenAsDecimalText) {
  const std::string ini = Folder.DosFile("ZEV.INI");
  // Neither the file nor the section exists yet, so the write creates both. The negative number
  // shows that the sign is kept in the text.
  ASSERT_TRUE(WriteIniInt("Preferences", "DiskCacheSize", -12, ini.c_str()));
  char value[16];
  ASSERT_TRUE(ProfileGetString(ini.c_str(), "Preferences", "DiskCacheSize", value, sizeof value));
  EXPECT_STREQ("-12", value);
}

}  // namespace
