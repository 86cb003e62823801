// Control requests of the engine's control device "\Device\cdbport", as its clients send them.
#pragma once
#include <cdbport/wire/records.h>

#define CDB_CONTROL_DEVICE_NAME u"\\Device\\cdbport"
#define CDB_CONTROL_LINK_NAME u"\\DosDevices\\cdbport"

// Device type 0x22, METHOD_BUFFERED, any access; function numbers 0x902..0x919, 0x928 and 0x929.
#define IOCTL_CDB_INSTALL 0x222408
#define IOCTL_CDB_UNINSTALL 0x22240C
#define IOCTL_CDB_SETMODE 0x222410
#define IOCTL_CDB_REQIO 0x222414
#define IOCTL_CDB_WAITIO 0x222418
#define IOCTL_CDB_ABORTIO 0x22241C
#define IOCTL_CDB_DEQUEUEIO 0x222424
#define IOCTL_CDB_PENDINGIO 0x222428
#define IOCTL_CDB_CURRENTIO 0x22242C
#define IOCTL_CDB_MAPBUFFER 0x222430
#define IOCTL_CDB_UNMAPBUFFER 0x222434
#define IOCTL_CDB_VERSION 0x222438
#define IOCTL_CDB_ALLOCSESSION 0x222440
#define IOCTL_CDB_INSTALLEX 0x222444
#define IOCTL_CDB_UNINSTALLEX 0x222448
#define IOCTL_CDB_SETMODEEX 0x22244C
#define IOCTL_CDB_REQIOEX 0x222450
#define IOCTL_CDB_WAITIOEX 0x222454
#define IOCTL_CDB_ABORTIOEX 0x222458
#define IOCTL_CDB_DEQUEUEIOEX 0x22245C
#define IOCTL_CDB_PENDINGIOEX 0x222460
#define IOCTL_CDB_CURRENTIOEX 0x222464
#define IOCTL_CDB_NOP 0x2224A0
// No buffer: the system stops; uninstalls from now on give up on a stuck worker after a few
// seconds (CdbBeginSystemStop).
#define IOCTL_CDB_SYSTEMSTOPPING 0x2224A4

// What each request reads and writes: the engine serves a request only when its buffers are at
// least this long, and a filter above it reads no more. A request that takes or hands back an
// address needs a pointer-sized buffer for it.
struct CdbControlNeeds {
  ULONG Code;
  ULONG In;   // bytes the request reads
  ULONG Out;  // bytes the request writes back
};
constexpr ULONG CDB_ADDRESS_BYTES = sizeof(ULONG_PTR);
inline constexpr CdbControlNeeds CDB_CONTROL_NEEDS[] = {
    {IOCTL_CDB_INSTALL, sizeof(DRIVER_CONFIG), 0}, {IOCTL_CDB_UNINSTALL, 0, 0},
    {IOCTL_CDB_SETMODE, 1, 1}, {IOCTL_CDB_REQIO, CDB_ADDRESS_BYTES, 0},
    {IOCTL_CDB_WAITIO, CDB_ADDRESS_BYTES, 0}, {IOCTL_CDB_ABORTIO, 2, 0},
    {IOCTL_CDB_DEQUEUEIO, 2, CDB_ADDRESS_BYTES}, {IOCTL_CDB_PENDINGIO, 0, 2},
    {IOCTL_CDB_CURRENTIO, 0, CDB_ADDRESS_BYTES}, {IOCTL_CDB_MAPBUFFER, 8, CDB_ADDRESS_BYTES},
    {IOCTL_CDB_UNMAPBUFFER, CDB_ADDRESS_BYTES, 2}, {IOCTL_CDB_VERSION, 0, 5},
    {IOCTL_CDB_ALLOCSESSION, sizeof(CLIENT_BLOCK), CDB_ADDRESS_BYTES},
    {IOCTL_CDB_INSTALLEX, sizeof(CLIENT_BLOCK), 2},
    {IOCTL_CDB_UNINSTALLEX, sizeof(CLIENT_BLOCK), 0},
    {IOCTL_CDB_SETMODEEX, sizeof(CLIENT_BLOCK), 4}, {IOCTL_CDB_REQIOEX, sizeof(CLIENT_BLOCK), 0},
    {IOCTL_CDB_WAITIOEX, sizeof(CLIENT_BLOCK), 0}, {IOCTL_CDB_ABORTIOEX, sizeof(CLIENT_BLOCK), 0},
    {IOCTL_CDB_DEQUEUEIOEX, sizeof(CLIENT_BLOCK), CDB_ADDRESS_BYTES},
    {IOCTL_CDB_PENDINGIOEX, sizeof(CLIENT_BLOCK), 4},
    {IOCTL_CDB_CURRENTIOEX, sizeof(CLIENT_BLOCK), CDB_ADDRESS_BYTES}, {IOCTL_CDB_NOP, 0, 0},
    {IOCTL_CDB_SYSTEMSTOPPING, 0, 0},
};
