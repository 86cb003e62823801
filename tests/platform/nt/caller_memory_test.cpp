// A program's buffers are reached through the host system by its process id, never by following
// its address here; bad addresses and gone processes are clean errors.
#include <gtest/gtest.h>
#include <nt/caller_memory.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// A child process standing in for a program: its copy of Buffer changes after the fork, so a
// read that followed the address here would see the parent's bytes instead.
struct ProgramProcess {
  char Buffer[64] = "the parent's bytes";
  pid_t Pid = -1;
  int ToChild[2] = {-1, -1}, FromChild[2] = {-1, -1};

  void Start() {
    ASSERT_EQ(0, pipe(ToChild));
    ASSERT_EQ(0, pipe(FromChild));
    Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      std::strcpy(Buffer, "the program's bytes");
      char c = 'r';
      if (write(FromChild[1], &c, 1) != 1) _exit(2);
      if (read(ToChild[0], &c, 1) != 1) _exit(3);
      _exit(std::strcmp(Buffer, "written by the kernel") == 0 ? 0 : 1);
    }
    char ready;
    ASSERT_EQ(1, read(FromChild[0], &ready, 1));
  }
  // The child's verdict on what was written into its buffer.
  int Finish() {
    char c = 'f';
    EXPECT_EQ(1, write(ToChild[1], &c, 1));
    int status = 0;
    waitpid(Pid, &status, 0);
    for (int fd : {ToChild[0], ToChild[1], FromChild[0], FromChild[1]}) close(fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ULONGLONG Address() const { return reinterpret_cast<ULONG_PTR>(Buffer); }
};

TEST(CallerMemory, ProgramsBuffersAreReadAndWrittenInTheirOwnProcess) {
  ProgramProcess program;
  ASSERT_NO_FATAL_FAILURE(program.Start());
  IO_CALLER caller{};
  caller.ProcessId = static_cast<ULONG>(program.Pid);

  char seen[64] = {};
  ASSERT_EQ(STATUS_SUCCESS, IoCopyFromCaller(&caller, seen, program.Address(), sizeof seen));
  EXPECT_STREQ("the program's bytes", seen);

  const char text[] = "written by the kernel";
  ASSERT_EQ(STATUS_SUCCESS, IoCopyToCaller(&caller, program.Address(), text, sizeof text));
  EXPECT_STREQ("the parent's bytes", program.Buffer) << "the kernel's own copy is untouched";

  EXPECT_EQ(STATUS_ACCESS_VIOLATION, IoCopyFromCaller(&caller, seen, 0x10, sizeof seen))
      << "an address the program does not have";
  EXPECT_EQ(0, program.Finish());
  EXPECT_EQ(STATUS_ACCESS_VIOLATION, IoCopyFromCaller(&caller, seen, program.Address(), sizeof seen))
      << "the program has gone";
}

TEST(CallerMemory, BadRangesAreRefusedForEveryCaller) {
  char buffer[8] = {};
  IO_CALLER self{};
  self.ProcessId = static_cast<ULONG>(getpid());
  struct Case {
    const IO_CALLER* Caller;
    ULONGLONG Address;
    SIZE_T Length;
  } cases[] = {
      {nullptr, 0, 4},                     // no address
      {&self, 0, 4},                       //
      {&self, ~0ULL - 2, 8},               // wraps
      {nullptr, ~0ULL - 2, 8},             //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(STATUS_ACCESS_VIOLATION, IoCopyFromCaller(c.Caller, buffer, c.Address, c.Length));
    EXPECT_EQ(STATUS_ACCESS_VIOLATION, IoCopyToCaller(c.Caller, c.Address, buffer, c.Length));
  }
  char kernel[8] = "kernel";
  EXPECT_EQ(STATUS_SUCCESS, IoCopyFromCaller(nullptr, buffer, reinterpret_cast<ULONG_PTR>(kernel), 7));
  EXPECT_STREQ("kernel", buffer) << "a kernel caller's address is the kernel's own";
  EXPECT_EQ(STATUS_SUCCESS, IoCopyFromCaller(&self, buffer, 0, 0)) << "nothing to copy";
}

}  // namespace
