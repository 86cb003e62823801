// The core's exports that report status changes and queue user notifications.
#pragma once
#include <fscore/drive_table.h>
#include <fscore/wire/status_words.h>

#ifndef FSCORE_API
#define FSCORE_API extern "C" __attribute__((visibility("default")))
#endif

// A layer changed something: compare with the last words and act on the edges.
FSCORE_API VOID StatusChange(DRIVE Drive);
// The medium went (or came and is readable); the core's own media state wins over the slot's.
FSCORE_API VOID MediaRemoved(DRIVE Drive);
FSCORE_API VOID MediaPhysMounted(DRIVE Drive);
// The media monitor saw the eject button.
FSCORE_API VOID EjectNeeded(DRIVE Drive);
// Wakes the operation-status clients of the drive's operations.
FSCORE_API VOID ProgressChange(DRIVE Drive);
// Queues a notification for the drive's letter, or for no drive.
FSCORE_API VOID NotifyUser(DRIVE Drive, ULONG Code);
FSCORE_API VOID NotifyUser2(ULONG Code);
// Takes the oldest user notification without waiting: its code (0 when none) and its letter.
FSCORE_API ULONG GetNotification(ULONG* Letter);
// The drive's current status words, as command 39 answers them.
FSCORE_API BOOLEAN GetDriveStatusWords(DRIVE Drive, DriveStatus* Out);
