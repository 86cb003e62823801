/*
 * Asks the reservation driver who holds a recorder: it opens the driver by the first path that
 * works, sends one query for the letter and closes the handle again. Nothing is kept between
 * calls, so an answer holds only for that moment.
 */
#include "outside/recorder_reservations.h"

#include <windows.h>

#include <shared/recorder_reservation.h>

#include <cstring>

namespace outside {

namespace {

// The driver as a program reaches it; INVALID_HANDLE_VALUE when it is not installed.
HANDLE OpenReservationDriver() {
  for (const char* path : kRecorderReservationPaths) {
    HANDLE driver = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (driver != INVALID_HANDLE_VALUE) return driver;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool ReservedThroughRecorderDriver(char Letter, std::string* Holder) {
  HANDLE driver = OpenReservationDriver();
  if (driver == INVALID_HANDLE_VALUE) return false;
  RecorderReservation r = {};
  // Going through unsigned char keeps a negative char from being sign-extended.
  r.Letter = static_cast<ULONG>(static_cast<unsigned char>(Letter));
  DWORD returned = 0;
  // An answer of any other size counts as not reserved, and Holder is then left untouched.
  const bool reserved = DeviceIoControl(driver, KWR4_IOCTL_QUERY, &r, sizeof(r), &r, sizeof(r), &returned, nullptr) &&
                        returned == sizeof(r) && ReservationReply(r) != 0;
  CloseHandle(driver);
  if (reserved && Holder) Holder->assign(r.Owner, strnlen(r.Owner, sizeof(r.Owner)));
  return reserved;
}

}  // namespace outside
