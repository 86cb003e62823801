// Lets the host reach this program's memory: a driver copies a request's buffers through the host
// system by process id, which systems that restrict such access allow only to a process the
// program names. The host is the peer of the program's socket.
#include <sys/prctl.h>
#include <sys/socket.h>

#include "host_connection.h"

namespace win32 {

void AllowHostToReachMemory(int Fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return;
  // Where the system does not restrict access this changes nothing; refusal is not an error.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(peer.pid), 0, 0, 0);
}

}  // namespace win32
