// The application's resource library loaded for a test and named as the source of its texts,
// as the application does at start.
#pragma once
#include <disc/app_strings.h>
#include <gtest/gtest.h>
#include <windows.h>

namespace test {

class ResourceLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Library = LoadLibraryA(TVLRES_PATH);
    ASSERT_NE(nullptr, Library) << TVLRES_PATH;
    disc::SetAppStringModule(Library);
  }
  void TearDown() override {
    disc::SetAppStringModule(nullptr);
    if (Library) FreeLibrary(Library);
    Library = nullptr;
  }

  HMODULE Library = nullptr;
};

}  // namespace test
