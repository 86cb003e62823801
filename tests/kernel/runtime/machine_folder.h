// A fresh machine folder per test, with helpers to see drive C: from the host side.
#pragma once
#include <gtest/gtest.h>
#include <nt/machine.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class MachineFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zevrtl-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_EQ(NtMachineAttach(folder_.c_str()), STATUS_SUCCESS);
    driveC_ = NtMachineDriveC();
  }
  void TearDown() override {
    NtMachineDetach();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Host path of a path below C:, written with forward slashes.
  std::string Host(const std::string& relative) const { return driveC_ + "/" + relative; }
  void Put(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(Host(relative));
  }
  // Names in a folder below C:, sorted.
  std::vector<std::string> List(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Host(relative)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string folder_;
  std::string driveC_;
};

// A narrow ASCII path as the runtime's wide path.
inline std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }
