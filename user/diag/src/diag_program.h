// ZEVDiag on the program shell: every command line only looks for new trace windows; the main
// window's timer updates the display windows ten times a second.
#pragma once
#include <common/kernel_shell.h>

const KernelShellProgram& DiagProgram();
