// ZEVDiag: the diagnostics display, one instance per desktop.
#include <common/kernel_shell.h>

#include "diag_program.h"

int main() {
  return KernelShellWinMain(DiagProgram(), GetModuleHandleA(nullptr), KernelShellArguments(GetCommandLineA()));
}
