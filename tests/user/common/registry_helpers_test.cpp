// The registry helpers on the test machine's registry, as the installers and the command
// processor call them.
#include <common/registry.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_environment.h"

namespace {

constexpr char kBase[] = "SOFTWARE\\RegistryHelpersTest";

struct RegistryHelpers : ::testing::Test {
  void SetUp() override { test::StartMachine(); }
  void TearDown() override { RegistryDeleteTree(kBase, HKEY_CURRENT_USER); }
  static std::string Key(const char* Sub) { return std::string(kBase) + "\\" + Sub; }
  static std::vector<std::string> List(const std::string& K) {
    char buffer[kMultiStringBufferSize];
    LPSTR list[kMultiStringMaxEntries + 1];
    std::vector<std::string> out;
    if (!RegistryReadMultiString(K.c_str(), "List", buffer, sizeof buffer, list, kMultiStringMaxEntries + 1,
                                 HKEY_CURRENT_USER))
      return {"<missing>"};
    for (size_t i = 0; list[i] && *list[i]; ++i) out.push_back(list[i]);
    return out;
  }
};

TEST_F(RegistryHelpers, MultiStringListsKeepEachEntryOnceInAnyCase) {
  const std::string k = Key("Filters");
  const LPCSTR start[] = {"cdbport", "Other", nullptr};
  ASSERT_TRUE(RegistryWriteMultiString(k.c_str(), "List", start, HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryMultiStringAddRemove(k.c_str(), "List", "CDBPORT", TRUE, HKEY_CURRENT_USER));
  EXPECT_EQ((std::vector<std::string>{"cdbport", "Other"}), List(k)) << "already there in another case";
  EXPECT_TRUE(RegistryMultiStringAddRemove(k.c_str(), "List", "New", TRUE, HKEY_CURRENT_USER));
  EXPECT_EQ((std::vector<std::string>{"New", "cdbport", "Other"}), List(k)) << "a new entry goes first";
  EXPECT_TRUE(RegistryMultiStringMoveLast(k.c_str(), "List", "NEW", HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryMultiStringMoveFirst(k.c_str(), "List", "other", HKEY_CURRENT_USER));
  EXPECT_EQ((std::vector<std::string>{"Other", "cdbport", "New"}), List(k));
  EXPECT_TRUE(RegistryMultiStringMoveFirst(k.c_str(), "List", "absent", HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryMultiStringRemove(k.c_str(), "List", "absent", HKEY_CURRENT_USER));
  for (const char* e : {"Other", "New"}) EXPECT_TRUE(RegistryMultiStringRemove(k.c_str(), "List", e, HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryMultiStringAddRemove(k.c_str(), "List", "cdbport", FALSE, HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryValueExists(k.c_str(), "List", HKEY_CURRENT_USER)) << "removing the only entry deletes the value";
}

TEST_F(RegistryHelpers, TrailingEmptyEntriesAreDroppedOnReading) {
  const std::string k = Key("Trailing");
  const char value[] = "A\0B\0\0\0\0";
  ASSERT_TRUE(RegistryWriteValue(k.c_str(), "List", REG_MULTI_SZ, value, sizeof value, HKEY_CURRENT_USER));
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), List(k));
}

TEST_F(RegistryHelpers, CopyTreeReplacesTheDestinationWholeAndMoveTreeTakesTheSourceAway) {
  const std::string from = Key("From"), to = Key("To");
  ASSERT_TRUE(RegistryWriteString((from + "\\Sub\\Deeper").c_str(), "Name", "deep", HKEY_CURRENT_USER));
  ASSERT_TRUE(RegistryWriteDword(from.c_str(), "Start", 2, HKEY_CURRENT_USER));
  ASSERT_TRUE(RegistryWriteString(to.c_str(), "Stale", "old", HKEY_CURRENT_USER));
  ASSERT_TRUE(RegistryWriteString((to + "\\StaleKey").c_str(), "x", "y", HKEY_CURRENT_USER));
  ASSERT_TRUE(RegistryCopyTree(to.c_str(), HKEY_CURRENT_USER, from.c_str(), HKEY_CURRENT_USER));
  DWORD start = 0;
  EXPECT_TRUE(RegistryReadDword(to.c_str(), "Start", &start, HKEY_CURRENT_USER));
  EXPECT_EQ(2u, start);
  char text[16];
  EXPECT_TRUE(RegistryReadString((to + "\\Sub\\Deeper").c_str(), "Name", text, sizeof text, HKEY_CURRENT_USER));
  EXPECT_STREQ("deep", text);
  EXPECT_FALSE(RegistryValueExists(to.c_str(), "Stale", HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryKeyExists((to + "\\StaleKey").c_str(), HKEY_CURRENT_USER));

  const std::string moved = Key("Moved");
  ASSERT_TRUE(RegistryMoveTree(moved.c_str(), HKEY_CURRENT_USER, from.c_str(), HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryKeyExists(from.c_str(), HKEY_CURRENT_USER));
  EXPECT_TRUE(RegistryKeyExists((moved + "\\Sub\\Deeper").c_str(), HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryCopyTree(to.c_str(), HKEY_CURRENT_USER, from.c_str(), HKEY_CURRENT_USER))
      << "a missing source copies nothing";
  EXPECT_TRUE(RegistryKeyExists(to.c_str(), HKEY_CURRENT_USER)) << "and leaves the destination alone";
}

TEST_F(RegistryHelpers, TypedReadsRefuseOtherTypes) {
  const std::string k = Key("Typed");
  ASSERT_TRUE(RegistryWriteString(k.c_str(), "Text", "12", HKEY_CURRENT_USER));
  ASSERT_TRUE(RegistryWriteString(k.c_str(), "Empty", nullptr, HKEY_CURRENT_USER));
  DWORD number = 7;
  EXPECT_FALSE(RegistryReadDword(k.c_str(), "Text", &number, HKEY_CURRENT_USER));
  EXPECT_EQ(7u, number);
  char cut[3];
  EXPECT_TRUE(RegistryReadString(k.c_str(), "Text", cut, sizeof cut, HKEY_CURRENT_USER));
  EXPECT_STREQ("12", cut);
  char small[2];
  EXPECT_FALSE(RegistryReadString(k.c_str(), "Text", small, sizeof small, HKEY_CURRENT_USER)) << "does not fit";
  EXPECT_TRUE(RegistryValueExists(k.c_str(), "Empty", HKEY_CURRENT_USER));
  EXPECT_FALSE(RegistryRemoveKey(kBase, HKEY_CURRENT_USER)) << "a key with sub-keys stays";
}

}  // namespace
