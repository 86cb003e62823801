// The command processor started in this process as the shell starts it, on the test machine,
// with a main window of this thread; every modal must be answered by the test.
#pragma once
#include <common/kernel_shell.h>
#include <gtest/gtest.h>

#include "command_processor.h"
#include "machine_environment.h"
#include "responder_transcript.h"

namespace test {

struct ProcessorInProcess : ::testing::Test {
  void SetUp() override {
    StartMachine();
    GuiResponderReset(TRUE);
    KernelShellReset(&CmdProgram());
    CmdReset();
    MekTermInstance();
    WNDCLASSA c = {};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "CommandTestMain";
    RegisterClassA(&c);
    Main = CreateWindowExA(0, c.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(CmdInit(Main));
  }
  void TearDown() override {
    CmdReset();
    CmdTerm();
    KernelShellReset(nullptr);
    DestroyWindow(Main);
    EXPECT_EQ(0u, GuiResponderUnanswered()) << ResponderTranscript();
    GuiResponderReset(FALSE);
  }
  HWND Main = nullptr;
};

}  // namespace test
