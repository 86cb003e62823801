// The sample resource library (sample.rc, compiled at build time), loaded by name as programs
// load theirs, for the time of one test.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include "sample_ids.h"

namespace resources_test {

class SampleLibrary : public testing::Test {
 protected:
  void SetUp() override {
    Module = LoadLibraryA("sample_resources.dll");
    ASSERT_NE(nullptr, Module);
  }
  void TearDown() override {
    if (Module) FreeLibrary(Module);
  }
  HMODULE Module = nullptr;
};

}  // namespace resources_test
