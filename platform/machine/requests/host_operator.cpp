// The operator's power and session commands: each is broadcast to the programs' windows, which
// may deny the queries among them.
#include <cstdio>

#include "server/host_replies.h"
#include "server/host_server.h"
#include "server/host_session.h"

std::vector<uint8_t> HostSession::Operator(hostlink::PayloadReader& In) {
  hostlink::OperatorRequest q;
  if (!In.Get(&q) || !In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  // As changing discs and stopping the host: the machine's owner or an administrator.
  std::string said = "only an administrator or the machine's owner may change the machine's power or session";
  NTSTATUS status = STATUS_ACCESS_DENIED;
  if (Caller_.Administrator || Caller_.System) {
    bool stop = false;
    status = Server_->Broadcasts().Operate(static_cast<hostlink::OperatorAction>(q.Action), &said, &stop);
    StopAfterReply_ = stop;
    std::printf("host: %s asks: %s\n", Caller_.UserName, said.c_str());
  }
  std::vector<uint8_t> reply = StatusOnly(status);
  hostlink::AppendBytes(&reply, said.data(), said.size());
  return reply;
}
