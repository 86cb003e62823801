#include "requests/host_machine_requests.h"

#include <cstdio>
#include <string>

#include "server/host_replies.h"
#include "server/host_server.h"

namespace {

using hostlink::PayloadReader;

// One log line of the program's text: a control character (a line break above all) would let
// it start a line that looks like the host's own, so each becomes a blank; a trailing line
// break, as most debugger output has, is dropped.
std::string LogLine(const uint8_t* Text, size_t Length) {
  while (Length && (Text[Length - 1] == '\n' || Text[Length - 1] == '\r')) --Length;
  std::string line(reinterpret_cast<const char*>(Text), Length);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return line;
}

std::vector<uint8_t> DebugOutput(const IO_CALLER& Caller, PayloadReader& In, size_t Length) {
  const uint8_t* text = nullptr;
  if (Length > hostlink::kMaxDebugOutput || !In.Bytes(Length, &text)) return StatusOnly(STATUS_INVALID_PARAMETER);
  std::printf("debug: program %u (%s): %s\n", Caller.ProcessId, Caller.UserName, LogLine(text, Length).c_str());
  return StatusOnly(STATUS_SUCCESS);
}

std::vector<uint8_t> PowerQuery(HostServer* Server, PayloadReader& In) {
  if (!In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  const std::vector<uint32_t> awake = Server->Power().KeptAwake();
  hostlink::PowerStatusReply r = {};
  r.Status = STATUS_SUCCESS;
  r.Power = Server->Power().Power();
  r.AwakeCount = static_cast<uint32_t>(awake.size());
  std::vector<uint8_t> out;
  hostlink::Append(&out, r);
  hostlink::AppendBytes(&out, awake.data(), awake.size() * sizeof(uint32_t));
  return out;
}

std::vector<uint8_t> PowerSet(HostServer* Server, const IO_CALLER& Caller, PayloadReader& In) {
  // The machine's power supply is the operator's: the machine's owner or an administrator.
  if (!Caller.Administrator && !Caller.System) return StatusOnly(STATUS_ACCESS_DENIED);
  hostlink::PowerSetRequest q;
  bool changed = false;
  if (!In.Get(&q) || !In.AtEnd() || !Server->Power().Set(q, &changed)) return StatusOnly(STATUS_INVALID_PARAMETER);
  std::printf("host: %s sets the power: %s\n", Caller.UserName, q.OnMains ? "on mains" : "on battery");
  if (changed) Server->Broadcasts().PowerStatusChanged();
  return StatusOnly(STATUS_SUCCESS);
}

std::vector<uint8_t> ExecutionState(HostServer* Server, const IO_CALLER& Caller, PayloadReader& In) {
  hostlink::ExecutionStateRequest q;
  if (!In.Get(&q) || !In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  Server->Power().SetExecutionState(Caller.ProcessId, q.Flags);
  return StatusOnly(STATUS_SUCCESS);
}

}  // namespace

bool ServeMachineRequest(HostServer* Server, const IO_CALLER& Caller, hostlink::Request R, PayloadReader& In,
                         std::vector<uint8_t>* Reply) {
  switch (R) {
    case hostlink::Request::DebugOutput: *Reply = DebugOutput(Caller, In, In.Remaining()); return true;
    case hostlink::Request::PowerQuery: *Reply = PowerQuery(Server, In); return true;
    case hostlink::Request::PowerSet: *Reply = PowerSet(Server, Caller, In); return true;
    case hostlink::Request::ExecutionState: *Reply = ExecutionState(Server, Caller, In); return true;
    default: return false;
  }
}
