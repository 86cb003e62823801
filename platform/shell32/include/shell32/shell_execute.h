// Opening a file as the user would: a program starts with the parameters; a document, a link
// or a folder is recorded for the shell (there is no viewer of them here yet).
#pragma once
#include <windows.h>

#include "shell32/shell_export.h"

// The answers below 33 are failures.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8

SHELLAPI HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                 LPCSTR lpDirectory, int nShowCmd);
#define ShellExecute ShellExecuteA
