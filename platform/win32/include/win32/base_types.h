// Basic types of the user-mode stand-in, for a 32-bit target. The names the kernel stand-in has
// too come from the shared base types.
#pragma once
#include <cstddef>
#include <cstdint>
#include <shared/base_types.h>

#define WINAPI
#if defined(WIN32_BUILD)
#define WINBASEAPI extern "C" __attribute__((visibility("default")))
#else
#define WINBASEAPI extern "C"
#endif

typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const CHAR* LPCSTR;
typedef CHAR* LPSTR;
typedef DWORD* LPDWORD;
typedef int BOOL;
typedef BOOL* LPBOOL;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

// Times as the system keeps them: 100 ns units since 1601, in two halves.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;
typedef FILETIME* LPFILETIME;
