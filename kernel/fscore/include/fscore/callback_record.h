// The core's exports that keep the drive access library's callback registrations.
#pragma once
#include <fscore/operation.h>
#include <fscore/wire/callback_record.h>

// A handle for a copy of the record, or 0 (bad kind, letter or mode, stale operation handle,
// no memory). A record that is due already fires during registration.
FSCORE_API ULONG RegisterCallbackRecord(const CallbackRecord* Record);
// The core's copy, with its fired mark; false for a stale or unknown handle.
FSCORE_API BOOLEAN GetCallbackRecord(ULONG Handle, CallbackRecord* Out);
// Frees the record and wakes its waiter; false for a stale or unknown handle.
FSCORE_API BOOLEAN CancelCallback(ULONG Handle);
// Blocks (with the system lock released) until the record fires; false when it is unknown, is
// waited for already, or goes away while polled.
FSCORE_API BOOLEAN WaitCallback(ULONG Handle);
