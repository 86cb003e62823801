// Generic tables: ordered sets of caller-sized records, allocated through the caller's routines.
#pragma once
#include "types.h"

enum RTL_GENERIC_COMPARE_RESULTS { GenericLessThan, GenericGreaterThan, GenericEqual };

struct RTL_GENERIC_TABLE;
typedef RTL_GENERIC_TABLE* PRTL_GENERIC_TABLE;
typedef RTL_GENERIC_COMPARE_RESULTS (*PRTL_GENERIC_COMPARE_ROUTINE)(PRTL_GENERIC_TABLE Table, PVOID First,
                                                                    PVOID Second);
typedef PVOID (*PRTL_GENERIC_ALLOCATE_ROUTINE)(PRTL_GENERIC_TABLE Table, ULONG ByteSize);
typedef VOID (*PRTL_GENERIC_FREE_ROUTINE)(PRTL_GENERIC_TABLE Table, PVOID Buffer);

// Our own layout. TableRoot holds the stand-in's ordered index (made on the first insert, freed
// when the last element goes); InsertOrderList chains the elements in insertion order.
struct RTL_GENERIC_TABLE {
  PVOID TableRoot;
  LIST_ENTRY InsertOrderList;
  PVOID OrderedPointer;  // where RtlEnumerateGenericTable stands
  ULONG WhichOrderedElement;
  ULONG NumberGenericTableElements;
  PRTL_GENERIC_COMPARE_ROUTINE CompareRoutine;
  PRTL_GENERIC_ALLOCATE_ROUTINE AllocateRoutine;
  PRTL_GENERIC_FREE_ROUTINE FreeRoutine;
  PVOID TableContext;
};

// The allocate routine is asked for this many bytes more than the record's size.
#define RTL_GENERIC_TABLE_ELEMENT_HEADER 32

NTKERNELAPI VOID RtlInitializeGenericTable(PRTL_GENERIC_TABLE Table, PRTL_GENERIC_COMPARE_ROUTINE CompareRoutine,
                                           PRTL_GENERIC_ALLOCATE_ROUTINE AllocateRoutine,
                                           PRTL_GENERIC_FREE_ROUTINE FreeRoutine, PVOID TableContext);
// Returns the table's copy of the record (the existing one when an equal record is present, with
// *NewElement FALSE), or null when the allocation failed.
NTKERNELAPI PVOID RtlInsertElementGenericTable(PRTL_GENERIC_TABLE Table, PVOID Buffer, ULONG BufferSize,
                                               PBOOLEAN NewElement);
NTKERNELAPI BOOLEAN RtlDeleteElementGenericTable(PRTL_GENERIC_TABLE Table, PVOID Buffer);
NTKERNELAPI PVOID RtlLookupElementGenericTable(PRTL_GENERIC_TABLE Table, PVOID Buffer);
// In key order; Restart TRUE begins at the smallest.
NTKERNELAPI PVOID RtlEnumerateGenericTable(PRTL_GENERIC_TABLE Table, BOOLEAN Restart);
// In key order from the record after *RestartKey (null: the first); updates *RestartKey.
NTKERNELAPI PVOID RtlEnumerateGenericTableWithoutSplaying(PRTL_GENERIC_TABLE Table, PVOID* RestartKey);
// The I-th record in insertion order, or null.
NTKERNELAPI PVOID RtlGetElementGenericTable(PRTL_GENERIC_TABLE Table, ULONG I);
NTKERNELAPI ULONG RtlNumberGenericTableElements(PRTL_GENERIC_TABLE Table);
NTKERNELAPI BOOLEAN RtlIsGenericTableEmpty(PRTL_GENERIC_TABLE Table);
