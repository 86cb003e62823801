// What the tests of the layer's locked parts share: the runtime driver started afresh for each
// test and unloaded after it, the system lock held as a driver's entry point holds it, the
// result code the layer reported to the caller's context, and an empty runtime heap at the end
// so that a record the layer forgot fails the test that forgot it.
#pragma once
#include <fscore/operation.h>
#include <gtest/gtest.h>
#include <nt/loader.h>
#include <nt/testhooks.h>
#include <runtime/memory.h>
#include <runtime/thread.h>

#include <optional>

namespace udf::test {

// The property of the caller's context in which the core keeps an operation's first error.
constexpr CHAR kResultProperty[] = "ERRCODE";
constexpr WCHAR kRuntimeService[] = u"ZEVRTL_M";

class LayerContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PDRIVER_OBJECT driver;
    ASSERT_EQ(STATUS_SUCCESS, NtLoadDriverImage(UDF_RUNTIME_DRIVER_PATH, kRuntimeService, nullptr, &driver));
    loaded_ = true;
    lock_.emplace();
  }
  void TearDown() override {
    NtPoolFailAfter(0, 0);
    lock_.reset();
    if (!loaded_) return;
    EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(kRuntimeService));
    EXPECT_EQ(RtlHeapRegionCount(), 0u) << "runtime heap blocks left behind";
    EXPECT_EQ(RtlHeapLargeBlockCount(), 0u) << "large runtime heap blocks left behind";
  }

  // The code the layer reported since the last call (RESULT_SUCCESS for none), cleared for the
  // next step, as the core clears it before each operation.
  ULONG TakeResult() {
    SystemContext* context = lock_->Context();
    ULONG result = ThreadGetProperty(context, kResultProperty);
    ThreadSetProperty(context, kResultProperty, RESULT_SUCCESS);
    return result;
  }

 private:
  bool loaded_ = false;
  std::optional<SystemLockScope> lock_;
};

}  // namespace udf::test
