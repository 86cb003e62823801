// A fresh machine folder per test, attached for the test's length.
#pragma once
#include <gtest/gtest.h>

#include <nt/machine.h>
#include <nt/rtl.h>
#include <nt/zw.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Gives each test a new folder under /tmp, attaches it as the machine and removes it afterwards,
// detaching first so that no attached folder is deleted. The host file helpers go straight to the
// disk, past the machine, while ObjectName supplies names for calls that take object attributes.
class MachineFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zev-machine-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    Folder = pattern;
    ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Folder.c_str()));
    DriveC = Folder + "/drive_c";
  }
  void TearDown() override {
    NtMachineDetach();
    std::filesystem::remove_all(Folder);
  }

  // A file that cannot be opened reads as empty, the same as an empty one.
  static std::string ReadHostFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteHostFile(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
  }

  std::string Folder;
  std::string DriveC;
};

// Object attributes over a name that lives as long as the object.
struct ObjectName {
  explicit ObjectName(std::u16string Name, HANDLE Root = nullptr) : Text(std::move(Name)) {
    Us.Buffer = Text.data();
    Us.Length = Us.MaximumLength = static_cast<USHORT>(Text.size() * sizeof(WCHAR));
    InitializeObjectAttributes(&Oa, &Us, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, Root, nullptr);
  }
  // Us points into Text and Oa points at Us, so a copy would refer to the original's members.
  ObjectName(const ObjectName&) = delete;
  POBJECT_ATTRIBUTES Get() { return &Oa; }

  std::u16string Text;
  UNICODE_STRING Us;
  OBJECT_ATTRIBUTES Oa;
};
