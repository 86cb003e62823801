// What the pool's tests share: a machine folder for the component INI file, the runtime driver
// loaded as the machine loads it, the pool started through its entry as the machine starts it,
// and at the end the pool unloaded and every buffer, record and heap block given back.
#pragma once
#include <gtest/gtest.h>
#include <ntddk.h>
#include <nt/loader.h>
#include <nt/machine.h>
#include <nt/mm.h>
#include <nt/testhooks.h>
#include <pool/pool.h>
#include <runtime/memory.h>
#include <runtime/profile.h>
#include <runtime/thread.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pool_data.h"
#include "pool_internal.h"
#include "runtime_fixture.h"
#include "temp_folder.h"

namespace pool::test {

constexpr WCHAR kRuntimeService[] = u"ZEVRTL_M";
constexpr WCHAR kPoolService[] = u"ZEVPoolM";
// Where GetIniFileName's relative name lands below drive C:.
constexpr char kIniFile[] = "WINDOWS/system32/ZEV/ZEV.INI";

// The block layer's registration.
constexpr ULONG kBlockPrivateSize = 184;
constexpr ULONG kBlockReserve = 4, kBlockSpare = 2, kBlockLimit = 80;

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(machine_.Path.c_str()));
    attached_ = true;
    PDRIVER_OBJECT driver;
    ASSERT_EQ(STATUS_SUCCESS, NtLoadDriverImage(POOL_RUNTIME_DRIVER_PATH, kRuntimeService, nullptr, &driver));
    runtimeLoaded_ = true;
  }

  void TearDown() override {
    StopPool();
    EXPECT_EQ(0, NtPoolOutstanding(POOL_DATA_POOL_TAG)) << "buffers left behind";
    if (runtimeLoaded_) {
      {
        SystemLockScope lock;
        ClearProfileCache();  // the component INI file read at the pool's start
      }
      EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(kRuntimeService));
      EXPECT_EQ(RtlHeapRegionCount(), 0u) << "runtime heap blocks left behind";
      EXPECT_EQ(RtlHeapLargeBlockCount(), 0u) << "large runtime heap blocks left behind";
    }
    NtPoolFailAfter(0, 0);
    NtSetSystemSize(MmLargeSystem);
    if (attached_) NtMachineDetach();
  }

  // Writes the component INI file (none for null), starts the pool and takes the system lock
  // for the test's own calls, as a client driver's entry point holds it.
  void StartPool(const char* IniText = nullptr) {
    if (IniText) {
      std::filesystem::path file = std::filesystem::path(NtMachineDriveC()) / kIniFile;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << IniText;
    }
    {
      SystemLockScope lock;
      ClearProfileCache();
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\ZEVPoolM");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, PoolDriverEntry));
    poolStarted_ = true;
    lock_.emplace();
  }

  // Unloads the pool, which gives back everything it holds.
  void StopPool() {
    lock_.reset();
    if (poolStarted_) {
      EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(kPoolService));
    }
    poolStarted_ = false;
  }

  PoolClient* Register(ULONG Reserve, ULONG Spare, ULONG Limit, POOL_RECLAIM_CALLBACK Callback = nullptr,
                       PVOID Context = nullptr) {
    return PoolRegisterClient(POOL_BUFFER_SIZE, kBlockPrivateSize, Reserve, Spare, Limit, Callback, Context);
  }

  // Every buffer is on exactly one list.
  static ::testing::AssertionResult Consistent() {
    if (PoolBuffersAccountedFor()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a buffer is misplaced or counted wrong";
  }

 private:
  testtools::TempFolder machine_;
  bool attached_ = false;
  bool runtimeLoaded_ = false;
  bool poolStarted_ = false;
  std::optional<SystemLockScope> lock_;
};

}  // namespace pool::test
