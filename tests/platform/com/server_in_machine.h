// The test server library copied into the machine's system folder and registered there, as an
// installer would; unregistered and removed again when the test leaves.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <com/com.h>

#include <filesystem>

#include "machine_environment.h"

namespace test {

constexpr char kServerName[] = "TestServer.dll";

class ServerInMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    Copy_ = std::filesystem::path(test::TestMachine()) / "drive_c" / "WINDOWS" / "system32" / kServerName;
    std::filesystem::copy_file(TEST_COM_SERVER_PATH, Copy_, std::filesystem::copy_options::overwrite_existing);
    Server_ = LoadLibraryA(kServerName);
    ASSERT_NE(nullptr, Server_) << GetLastError();
    ASSERT_EQ(S_OK, Call("DllRegisterServer"));
  }
  void TearDown() override {
    if (Server_) {
      Call("DllUnregisterServer");
      FreeLibrary(Server_);
    }
    CoFreeUnusedLibraries();
    std::error_code ignored;
    std::filesystem::remove(Copy_, ignored);
  }
  HRESULT Call(const char* Export) {
    auto call = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(Server_, Export)));
    return call ? call() : E_FAIL;
  }
  HMODULE Server_ = nullptr;
  std::filesystem::path Copy_;
};

}  // namespace test
