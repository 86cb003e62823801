// Fault injection of the kernel stand-in, for tests.
#pragma once
#include "types.h"

// The next Count calls of PsCreateSystemThread fail with STATUS_INSUFFICIENT_RESOURCES.
NTKERNELAPI VOID NtFailThreadCreations(LONG Count);
// The allocation that comes Countdown allocations from now (1: the next) with a matching tag
// (0 matches every tag) fails; Countdown 0 switches the injection off.
NTKERNELAPI VOID NtPoolFailAfter(ULONG Tag, LONG Countdown);
// Live pool allocations with a tag (0: all tags).
NTKERNELAPI LONG NtPoolOutstanding(ULONG Tag);
// MmQuerySystemSize answers Size (an MM_SYSTEMSIZE value) from now on; the stand-in starts as a
// large system.
NTKERNELAPI VOID NtSetSystemSize(ULONG Size);
