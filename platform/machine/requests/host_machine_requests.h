// What a program asks of the machine as a whole: a line in the machine's log (its debugger
// output), the power state, and its ask to keep the machine awake; and the operator's change of
// the power state.
#pragma once
#include <hostlink/channel.h>
#include <ntddk.h>

#include <vector>

class HostServer;

// False when R is none of these requests.
bool ServeMachineRequest(HostServer* Server, const IO_CALLER& Caller, hostlink::Request R,
                         hostlink::PayloadReader& In, std::vector<uint8_t>* Reply);
