// Privileges follow the caller record of a request: kernel code and the system account hold
// them; administrators and requests that claim user mode without a caller do not.
#include <gtest/gtest.h>

#include <nt/se.h>

namespace {

TEST(Privileges, OnlyKernelCodeAndTheSystemAccountActAsTheSystem) {
  IO_CALLER admin{}, system{};
  admin.Administrator = TRUE;
  system.System = TRUE;
  struct Case {
    const char* What;
    const IO_CALLER* Caller;
    KPROCESSOR_MODE Mode;
    BOOLEAN Held;
  } cases[] = {
      {"kernel code", nullptr, KernelMode, TRUE},
      {"user mode without a caller", nullptr, UserMode, FALSE},
      {"an administrator", &admin, UserMode, FALSE},
      {"the system account", &system, UserMode, TRUE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Held, SeSinglePrivilegeCheckForCaller(RtlConvertLongToLuid(SE_TCB_PRIVILEGE), c.Caller, c.Mode))
        << c.What;
}

}  // namespace
