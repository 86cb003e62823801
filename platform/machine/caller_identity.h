// Who a connected program is, as the host system vouches for it: the program's own claims play
// no part. The superuser counts as an administrator of the machine; every other account as an
// ordinary user of the interactive session.
#pragma once
#include <ntddk.h>

// Fills *Caller from the peer of a connected Unix socket; false when the system cannot say.
bool CallerOfSocket(int Fd, IO_CALLER* Caller);
