// Packets to the core's control device as a program sends them, shared by the tests that reach
// the core through the host.
#pragma once
#include <command_packet_build.h>
#include <gtest/gtest.h>
#include <wait_until.h>
#include <windows.h>
#include <fscore/wire/command_packet.h>

namespace test {

inline HANDLE OpenCore() {
  return CreateFileA("\\\\.\\ZEVIFS", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Sends the packet; the bytes the core reported, or ~0 when the request failed.
inline DWORD Send(HANDLE Core, CommandPacket* P) {
  DWORD n = 0;
  return DeviceIoControl(Core, IOCTL_ZEVIFS_COMMAND, P, sizeof(*P), P, sizeof(*P), &n, nullptr) ? n : ~0u;
}

// The drive's status words, or false when the core did not answer.
inline bool DriveStatusOf(HANDLE Core, USHORT Letter, DriveStatus* Out) {
  CommandPacket p = Packet(core::MekGetDriveStatus2, Letter);
  if (Send(Core, &p) != COMMAND_PACKET_SIZE || !p.Result) return false;
  *Out = p.Payload.Status;
  return true;
}

// What the core's status words show while a drive is still coming up or its medium is being
// looked at: a test started then would meet the arrival's notifications and callbacks.
constexpr ULONG kDriveUnsettled = S3_BUSY | S3_ENABLING | S3_MOUNTING | S3_AUTOMOUNTING | S3_UNMOUNTING;

// Whether the core has the drive attached, enabled and at rest.
inline bool DriveAtRest(HANDLE Core, USHORT Letter) {
  DriveStatus s{};
  return DriveStatusOf(Core, Letter, &s) && (s.Status1 & S1_ENABLED) && !(s.Status3 & kDriveUnsettled);
}

// Waits (bounded) until the operation has finished; its last status in *Out.
inline ::testing::AssertionResult OperationFinishes(HANDLE Core, ULONG Operation, OperationStatus* Out) {
  constexpr DWORD kStatusPollMs = 20;
  return WaitUntil(
      [&] {
        CommandPacket status = Packet(core::ZEVOperationStatus);
        status.Payload.Word = Operation;
        if (Send(Core, &status) != COMMAND_PACKET_SIZE || !status.Result) return false;
        *Out = status.Payload.Operation;
        return Out->State == OPSTATE_FINISHED;
      },
      "the operation to finish", [] { Sleep(kStatusPollMs); });
}

// Runs an operation without data on the drive to its end and frees it; whether it finished.
inline ::testing::AssertionResult RunOperation(HANDLE Core, USHORT Letter, USHORT Type) {
  CommandPacket start = Packet(core::ZEVOperationStartNoData, Letter);
  start.Payload.Start.Type = Type;
  if (Send(Core, &start) != COMMAND_PACKET_SIZE || !start.Result)
    return ::testing::AssertionFailure() << "operation " << Type << " was not started";
  const ULONG operation = static_cast<ULONG>(start.Payload.Wide);
  OperationStatus status{};
  ::testing::AssertionResult finished = OperationFinishes(Core, operation, &status);
  CommandPacket release = Packet(core::ZEVOperationFree);
  release.Payload.Word = operation;
  Send(Core, &release);
  return finished;
}

}  // namespace test
