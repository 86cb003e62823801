// The core's control device "\\.\ZEVIFS": what the rest of the core and its tests reach of it.
#pragma once
#include <fscore/callback_record.h>
#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <fscore/status.h>
#include <fscore/wire/command_packet.h>
#include <ntddk.h>
#include <nt/caller_memory.h>

#include "control/drive.h"

// What one open of the control device holds: the operations it started, the callbacks it
// registered and the drives it reserved. Every handle a command names must be its own; at
// cleanup what is left goes. Guarded by the system lock.
struct ControlOpen;

// Who sends a packet: the open it came through (null for a kernel caller, which owns every
// handle) and the identity of the calling process (null for a kernel caller).
struct CommandRequester {
  ControlOpen* Open;
  const IO_CALLER* Caller;
};

// Executes one packet in place under the system lock; the number of bytes to report.
ULONG ExecuteDriveCommand(CommandPacket* Packet, ULONG Length, const CommandRequester* From);
// Whether a command changes state, and so needs write access and an administrator.
BOOLEAN CommandChangesState(const CommandPacket* Packet);

// --- command_owners.cpp ---
ControlOpen* CreateControlOpen(const IO_CALLER* Caller);
// Gives back what the open still holds: callbacks cancelled (their waiters woken), operations
// freed, reservations released. The record stays until DeleteControlOpen.
VOID ReleaseControlOpen(ControlOpen* Open);
VOID DeleteControlOpen(ControlOpen* Open);
// At the core's teardown: the tables the handles lived in go, so the opens forget them.
VOID ForgetAllControlOpens();

enum class OwnedKind { Operation, Callback };
// A kernel requester (null open) owns every handle.
BOOLEAN OwnsHandle(ControlOpen* Open, OwnedKind Kind, ULONG Handle);
BOOLEAN AddOwnedHandle(ControlOpen* Open, OwnedKind Kind, ULONG Handle);
VOID RemoveOwnedHandle(ControlOpen* Open, OwnedKind Kind, ULONG Handle);

// Reservations made through the device, by letter, with the identity of the caller that made
// them (the name a packet claims is never taken on its own).
VOID RecordReservation(ControlOpen* Open, ULONG Letter, const IO_CALLER* Caller, const CHAR* Claimed);
VOID ForgetReservation(ULONG Letter);
// The recorded reservation of the letter: false when none was made through the device.
BOOLEAN FindReservation(ULONG Letter, ControlOpen** Open, BOOLEAN* ByAdministrator, CHAR* Owner,
                        ULONG OwnerSize);

// --- control_device.cpp ---
NTSTATUS CreateControlDevice(PDRIVER_OBJECT Driver);
// Ends the waits still running and deletes the device (at the core's teardown).
VOID DeleteControlDevice();
NTSTATUS ControlDeviceDispatch(PDEVICE_OBJECT Device, PIRP Irp);
BOOLEAN IsControlDevice(PDEVICE_OBJECT Device);
