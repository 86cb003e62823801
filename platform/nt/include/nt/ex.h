// Executive pool: tagged allocations with failure injection for tests.
#pragma once
#include "types.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolMustSucceed = 2 };

NTKERNELAPI PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
NTKERNELAPI PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
NTKERNELAPI VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
NTKERNELAPI VOID ExFreePool(PVOID P);


// Raise instead of answering null (FsRtlAllocatePoolWithTag honours it).
#define POOL_RAISE_IF_ALLOCATION_FAILURE 16

#include "ex_raise.h"
#include "ex_resource.h"
