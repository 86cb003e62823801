// A stand-in of the recorder maker's reservation driver: its devices ("\Device\KWR4_XP" and the
// other names, linked for programs as "\\.\KWR4_XP") answer the attach, register, reserve,
// release and query requests, keep one holder per drive letter, and record what they were
// sent. Tests and the machine start it when they want the reservation path through it; a
// stand-in told to fail answers every request with failure, as a replacement driver may.
#pragma once
#include <ntddk.h>

#include <string>
#include <vector>

namespace storage {

class DRIVER_EXPORT RecorderReservationDriver {
 public:
  // Creates the driver and its device of that name; STATUS_OBJECT_NAME_COLLISION when one runs.
  static NTSTATUS Start(const WCHAR* DeviceName = u"\\Device\\KWR4_XP");
  // Deletes the device and the driver and forgets every holder.
  static void Stop();
  // Every request fails from now on (or answers again).
  static void FailRequests(bool Fail);
  // Another program takes the drive letter (as if through its own RESERVE).
  static void HoldFor(ULONG Letter, ULONG Client, const std::string& Owner);
  // Who holds the letter; "" when nobody.
  static std::string Holder(ULONG Letter);
  // The control codes received, oldest first; cleared by the call.
  static std::vector<ULONG> TakeRequests();
};

}  // namespace storage
