// The control requests of the recorder maker's reservation devices, and their record: how a
// client reserves a drive letter's recorder for itself and asks who holds it. The same in kernel
// and user mode: the core reaches the devices by their names, the maker's runtime and other
// programs by the names the driver links ("\\.\KWR4_XP").
#pragma once
#include <shared/base_types.h>
#include <stddef.h>

constexpr ULONG KWR4_IOCTL_ATTACH = 0xC3002030;
constexpr ULONG KWR4_IOCTL_REGISTER = 0xC3002014;
constexpr ULONG KWR4_IOCTL_UNREGISTER = 0xC3002018;
constexpr ULONG KWR4_IOCTL_RESERVE = 0xC3002044;
constexpr ULONG KWR4_IOCTL_RELEASE = 0xC3002020;
constexpr ULONG KWR4_IOCTL_QUERY = 0xC3002048;

// The device names, tried in this order; programs open the same names under "\\.\".
inline const WCHAR* const kRecorderReservationDevices[] = {
    u"\\Device\\KWR4_XP", u"\\Device\\KWR4_2K", u"\\Device\\KWR4_XP3", u"\\Device\\KWR4_2K3"};
inline const char* const kRecorderReservationPaths[] = {"\\\\.\\KWR4_XP", "\\\\.\\KWR4_2K", "\\\\.\\KWR4_XP3",
                                                        "\\\\.\\KWR4_2K3"};

constexpr ULONG RESERVATION_OWNER_SIZE = 64;
constexpr USHORT RESERVATION_MODE_EXCLUSIVE = 1, RESERVATION_MODE_SHARED = 2;

// In and out of RESERVE, RELEASE and QUERY. The reply's first word: non-zero when the drive is
// reserved (query) or held by another client (reserve).
#pragma pack(push, 4)
struct RecorderReservation {
  ULONG Letter;
  ULONG Client;  // the same for every request of one client
  CHAR Owner[RESERVATION_OWNER_SIZE];
  UCHAR Reserved72[16];
  USHORT Mode;
  UCHAR Reserved90[10];
};
#pragma pack(pop)
static_assert(sizeof(RecorderReservation) == 100);
static_assert(offsetof(RecorderReservation, Owner) == 8 && offsetof(RecorderReservation, Mode) == 88);

// The reply's first word takes the letter's place.
inline ULONG ReservationReply(const RecorderReservation& R) { return R.Letter; }
inline VOID SetReservationReply(RecorderReservation* R, ULONG Value) { R->Letter = Value; }
