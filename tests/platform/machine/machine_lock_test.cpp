// The machine's lock: one holder at a time, named in the file while it holds it, and a second
// taker told that another host has the machine without anything in the folder changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <temp_folder.h>

#include "boot/machine_lock.h"

namespace {

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(MachineLock, OneHolderAtATimeNamedInTheFile) {
  testtools::TempFolder root;
  const std::string folder = root.Path + "/machine";
  std::string error;
  bool another = true;
  MachineLock first;
  ASSERT_TRUE(first.Take(folder, &error, &another)) << error;
  EXPECT_FALSE(another);
  EXPECT_EQ(std::to_string(getpid()) + "\n", ReadAll(folder + "/host.lock"));

  MachineLock second;
  EXPECT_FALSE(second.Take(folder, &error, &another));
  EXPECT_TRUE(another);
  EXPECT_NE(std::string::npos, error.find("another host serves")) << error;
  EXPECT_EQ(std::to_string(getpid()) + "\n", ReadAll(folder + "/host.lock")) << "the holder stays named";

  first.Release();
  EXPECT_EQ("", ReadAll(folder + "/host.lock")) << "no process named once it has gone";
  EXPECT_TRUE(second.Take(folder, &error, &another)) << error;
  second.Release();
}

TEST(MachineLock, AFolderThatCannotBeMadeSaysWhy) {
  std::string error;
  bool another = true;
  MachineLock lock;
  EXPECT_FALSE(lock.Take("/proc/no-such-machine", &error, &another));
  EXPECT_FALSE(another);
  EXPECT_NE(std::string::npos, error.find("cannot make the machine folder /proc/no-such-machine: ")) << error;
}

}  // namespace
