// ZEVCMD_W: the command processor, one instance per desktop.
#include <common/kernel_shell.h>

#include "command_processor.h"

int main() {
  return KernelShellWinMain(CmdProgram(), GetModuleHandleA(nullptr), KernelShellArguments(GetCommandLineA()));
}
