// Executive pool: tagged allocations with failure injection for tests.
#pragma once
#include "types.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolMustSucceed = 2 };

NTKERNELAPI PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
NTKERNELAPI PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
NTKERNELAPI VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
NTKERNELAPI VOID ExFreePool(PVOID P);

// Four characters in memory order, as pool tags and record tags are written: TAG4('R','t','L','d').
constexpr ULONG TAG4(char a, char b, char c, char d) {
  return (ULONG)(UCHAR)a | (ULONG)(UCHAR)b << 8 | (ULONG)(UCHAR)c << 16 | (ULONG)(UCHAR)d << 24;
}
