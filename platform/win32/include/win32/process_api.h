// Threads, processes, waits, time, thread-local storage and modules of a program. Threads and
// waits run on the kernel stand-in's dispatcher in this process, so time-outs, Sleep and
// GetTickCount follow the one clock (real, or a test's virtual clock).
#pragma once
#include "win32/base_types.h"

typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef intptr_t (*FARPROC)();

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259u
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define MAX_PATH 260
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
// Which of the start-up record's fields the new program's first window takes.
#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESIZE 0x00000002u

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

// The calling process and thread, as pseudo-handles that need no closing.
WINBASEAPI HANDLE GetCurrentProcess();
WINBASEAPI HANDLE GetCurrentThread();
WINBASEAPI DWORD GetCurrentProcessId();
WINBASEAPI DWORD GetCurrentThreadId();

// CREATE_SUSPENDED is not served (ERROR_NOT_SUPPORTED); the stack size is the system's.
WINBASEAPI HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, size_t dwStackSize,
                               LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                               LPDWORD lpThreadId);
WINBASEAPI __attribute__((noreturn)) VOID ExitThread(DWORD dwExitCode);
WINBASEAPI BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// The calling thread ends as ExitThread ends it. Another thread of the program cannot be cut
// off safely here (it may hold the locks of this layer or of the kernel stand-in): the call
// fails with ERROR_NOT_SUPPORTED and the thread runs on, so a caller must not free what the
// thread still uses.
WINBASEAPI BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);
// The runtime library's thread start: the thread's handle, closed by itself as the thread ends
// (so the caller may not wait on it), or (uintptr_t)-1 when no thread could be started.
WINBASEAPI uintptr_t _beginthread(void (*start_address)(void*), unsigned stack_size, void* arglist);

// Starts another of the machine's programs. The program is lpApplicationName, or else the first
// word of lpCommandLine: a full path ("C:\...") inside the machine, or a bare name found in this
// program's folder or the system folder. It gets lpCommandLine as GetCommandLineA answers it.
WINBASEAPI BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                               LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                               BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                               LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                               LPPROCESS_INFORMATION lpProcessInformation);
WINBASEAPI BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
WINBASEAPI BOOL TerminateProcess(HANDLE hProcess, DWORD uExitCode);
WINBASEAPI LPSTR GetCommandLineA();
WINBASEAPI __attribute__((noreturn)) VOID ExitProcess(DWORD uExitCode);

WINBASEAPI DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
WINBASEAPI DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
WINBASEAPI VOID Sleep(DWORD dwMilliseconds);
WINBASEAPI DWORD GetTickCount();

WINBASEAPI DWORD TlsAlloc();
WINBASEAPI BOOL TlsFree(DWORD dwTlsIndex);
WINBASEAPI LPVOID TlsGetValue(DWORD dwTlsIndex);
WINBASEAPI BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);

// Libraries are loaded by full path only; a bare name is looked for in this program's folder
// and then the system folder, never in the current folder. A library that exports DllMain has
// it called with DLL_PROCESS_ATTACH when LoadLibraryA first loads it (FALSE fails the load with
// ERROR_DLL_INIT_FAILED) and with DLL_PROCESS_DETACH when FreeLibrary gives back the last of
// those loads.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
WINBASEAPI HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// Only flags 0 and LOAD_LIBRARY_AS_DATAFILE, without a file handle; the name is found as
// LoadLibraryA finds it.
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
WINBASEAPI HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
WINBASEAPI FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
WINBASEAPI BOOL FreeLibrary(HMODULE hLibModule);
WINBASEAPI HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// The module's file as the machine names it ("C:\..." inside the machine's drive C).
WINBASEAPI DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// Only the form that finds the module holding an address (lpModuleName is then the address);
// with UNCHANGED_REFCOUNT the module gets no reference.
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u
WINBASEAPI BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule);
// No error boxes are ever shown; the mode is kept and the previous one answered.
#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOOPENFILEERRORBOX 0x8000u
WINBASEAPI unsigned int SetErrorMode(unsigned int uMode);
