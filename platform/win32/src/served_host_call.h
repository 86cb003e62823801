// A host call that waits for another program (a message sent to its window, a broadcast): the
// call runs on a helper thread while the calling thread handles what is sent to it, so that the
// program waited for may send to this thread meanwhile without either waiting for ever.
#pragma once
#include <hostlink/protocol.h>

#include <cstdint>
#include <vector>

namespace win32 {

// Asks the host on a connection of its own. LimitMs (INFINITE for none) counts on the one clock,
// and on real time for the other program: once it has passed the call is abandoned (the host
// takes the connection as gone and drops the delivery) and ERROR_TIMEOUT is set. False (the
// error set) when the call was not served.
bool CallServingSentMessages(hostlink::Request What, const std::vector<uint8_t>& Payload,
                             std::vector<uint8_t>* Reply, uint32_t LimitMs);

}  // namespace win32
