// Lookaside lists: caches of fixed-size blocks in front of the pool.
#pragma once
#include "ex.h"
#include "ke.h"

typedef PVOID (*PALLOCATE_FUNCTION)(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
typedef VOID (*PFREE_FUNCTION)(PVOID Buffer);

// Our own layout (one record serves both pool kinds). Free blocks are chained through their
// first word under Lock; at most Depth are kept.
struct GENERAL_LOOKASIDE {
  PVOID FreeList;
  USHORT Depth;
  USHORT FreeCount;
  POOL_TYPE Type;
  ULONG Tag;
  ULONG Size;
  ULONG TotalAllocates;
  ULONG AllocateMisses;
  PALLOCATE_FUNCTION Allocate;
  PFREE_FUNCTION Free;
  KSPIN_LOCK Lock;
};
typedef GENERAL_LOOKASIDE NPAGED_LOOKASIDE_LIST, PAGED_LOOKASIDE_LIST;
typedef GENERAL_LOOKASIDE* PNPAGED_LOOKASIDE_LIST;
typedef GENERAL_LOOKASIDE* PPAGED_LOOKASIDE_LIST;

// Allocate and Free may be null (the pool is used). Depth 0 takes the stand-in's default.
NTKERNELAPI VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                                 PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag,
                                                 USHORT Depth);
NTKERNELAPI VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
NTKERNELAPI PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
NTKERNELAPI VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);
NTKERNELAPI VOID ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                                PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag,
                                                USHORT Depth);
NTKERNELAPI VOID ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside);
NTKERNELAPI PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside);
NTKERNELAPI VOID ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);
