// The registry as a program sees it: keys made and opened under the roots, values of each kind
// round-tripped with the sizes the calls report, enumeration in order, and deletion.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Closes a key when the test leaves, however it leaves.
struct KeyCloser {
  HKEY Key = nullptr;
  ~KeyCloser() {
    if (Key) RegCloseKey(Key);
  }
};

// Deletes a key with everything under it; false when it is not there or stays.
bool DeleteTree(HKEY Parent, const char* Path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(Parent, Path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  char child[256];
  DWORD chars = sizeof child;
  // Always the first subkey, until none is left or one will not go.
  while (RegEnumKeyExA(key, 0, child, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         DeleteTree(key, child))
    chars = sizeof child;
  RegCloseKey(key);
  return RegDeleteKeyA(Parent, Path) == ERROR_SUCCESS;
}

// The machine's registry outlives a test: each starts with no keys of an earlier run.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteTree(HKEY_CURRENT_USER, "Software\\ZevTests");
    DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZevTests");
  }
};

TEST_F(Registry, ValuesRoundTripWithTheirSizes) {
  KeyCloser key;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\ZevTests\\Values", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key.Key, &disposition));
  EXPECT_EQ(DWORD(REG_CREATED_NEW_KEY), disposition);
  const char text[] = "E:\\Program Files\\";
  const DWORD number = 0x12345678;
  const BYTE binary[] = {0, 1, 2, 0xFF};
  const char list[] = "one\0two\0";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Key, "Bytes", 0, REG_BINARY, binary, sizeof binary));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Key, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), sizeof list));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("d"), 2));

  struct Case {
    const char* Name;
    DWORD Type;
    std::vector<BYTE> Data;
  };
  const Case cases[] = {
      {"path", REG_SZ, std::vector<BYTE>(text, text + sizeof text)},
      {"NUMBER", REG_DWORD, std::vector<BYTE>{0x78, 0x56, 0x34, 0x12}},
      {"Bytes", REG_BINARY, std::vector<BYTE>(binary, binary + sizeof binary)},
      {"List", REG_MULTI_SZ, std::vector<BYTE>(list, list + sizeof list)},
      {"", REG_SZ, std::vector<BYTE>{'d', 0}},
  };
  for (const Case& c : cases) {
    DWORD type = 0, size = 0;
    // Asked with no buffer: the size; with too small a buffer: the size and ERROR_MORE_DATA.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.Key, c.Name, nullptr, &type, nullptr, &size)) << c.Name;
    EXPECT_EQ(c.Type, type) << c.Name;
    EXPECT_EQ(c.Data.size(), size) << c.Name;
    std::vector<BYTE> data(size);
    DWORD small = size - 1;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key.Key, c.Name, nullptr, nullptr, data.data(), &small)) << c.Name;
    EXPECT_EQ(size, small) << c.Name;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.Key, c.Name, nullptr, nullptr, data.data(), &size)) << c.Name;
    EXPECT_EQ(c.Data, data) << c.Name;
  }
  DWORD size = 4;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key.Key, "Missing", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key.Key, "Bytes"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key.Key, "Bytes"));
  // The roots serve values directly too.
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(HKEY_CURRENT_USER, "AtTheRoot", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(HKEY_CURRENT_USER, "AtTheRoot"));
}

TEST_F(Registry, EnumerationAndDeletionOfATree) {
  KeyCloser root;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZevTests\\Tree", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &root.Key, nullptr));
  for (const char* child : {"Beta", "alpha", "Gamma\\Deep"}) {
    KeyCloser k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root.Key, child, 0, nullptr, 0, KEY_WRITE, nullptr, &k.Key, nullptr));
  }
  for (const char* value : {"z", "a"})
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(root.Key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), 2));

  std::vector<std::string> keys;
  char name[120];
  for (DWORD i = 0;; ++i) {
    DWORD chars = sizeof name;
    LSTATUS e = RegEnumKeyExA(root.Key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (e != ERROR_SUCCESS) {
      EXPECT_EQ(ERROR_NO_MORE_ITEMS, e);
      break;
    }
    EXPECT_EQ(std::strlen(name), chars);
    keys.push_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{"alpha", "Beta", "Gamma"}), keys) << "in name order, case kept";
  DWORD tight = 5;  // "alpha" needs room for its terminator
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(root.Key, 0, name, &tight, nullptr, nullptr, nullptr, nullptr));

  DWORD chars = sizeof name, type = 0, size = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(root.Key, 0, name, &chars, nullptr, &type, nullptr, &size));
  EXPECT_EQ(std::string("z"), name) << "in the order first set";
  EXPECT_EQ(DWORD(REG_SZ), type);
  EXPECT_EQ(2u, size);
  chars = sizeof name;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(root.Key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr));

  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(root.Key, "Gamma")) << "a key with subkeys stays";
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(root.Key, "Gamma\\Deep"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(root.Key, "Gamma"));
  KeyCloser gone;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(root.Key, "gamma", 0, KEY_READ, &gone.Key));
  EXPECT_EQ(nullptr, gone.Key);
  // Reopened through another path, the same key.
  KeyCloser again;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\zevtests\\TREE\\alpha", 0, KEY_READ, &again.Key));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(again.Key));
  again.Key = nullptr;
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(uintptr_t(0x400))));
}

}  // namespace
