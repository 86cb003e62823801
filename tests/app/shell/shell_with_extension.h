// The stand-in shell with the extension registered in the machine, as the installer leaves it.
#pragma once
#include <gtest/gtest.h>

#include "extension_machine.h"
#include "stand_in_shell.h"

namespace test {

class ShellWithTovShell : public StandInShell {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, InstalledExtension());
    ASSERT_EQ(S_OK, CallExport("DllRegisterServer"));
    StandInShell::SetUp();
  }
  void TearDown() override {
    StandInShell::TearDown();
    CallExport("DllUnregisterServer");
  }
};

}  // namespace test
