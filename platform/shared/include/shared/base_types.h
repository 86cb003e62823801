// The Windows names of the basic types, the same in kernel and user mode: the records that
// cross between a program and the kernel are built on the fixed-width ones alone.
#pragma once
#include <cstddef>
#include <cstdint>

// Fixed widths.
typedef uint8_t UCHAR, BOOLEAN, BYTE;
typedef char CHAR;
typedef uint16_t USHORT, WORD;
typedef int16_t SHORT;
typedef uint32_t ULONG, DWORD;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
// Wide characters are UTF-16 code units, as on the target platform (Linux wchar_t is 32-bit).
typedef char16_t WCHAR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;
static_assert(sizeof(LARGE_INTEGER) == 8);

// Pointer-sized.
typedef void VOID;
typedef void* PVOID;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef PVOID HANDLE;
typedef HANDLE* PHANDLE;
