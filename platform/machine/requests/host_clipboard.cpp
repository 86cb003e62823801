// The clipboard requests: each connection opens, fills and reads the machine's one clipboard.
#include <hostlink/protocol.h>

#include <string>

#include "server/host_replies.h"
#include "server/host_server.h"
#include "server/host_session.h"

using hostlink::Request;

// Parses the payload, then calls the clipboard store, passing this session as the caller for
// everything but Has and Register. Refused payloads and store failures still return true, since
// the reply's status carries the error. False means R is not a clipboard request, and Reply is
// left untouched.
bool HostSession::ServeClipboard(Request R, hostlink::PayloadReader& In, std::vector<uint8_t>* Reply) {
  ClipboardStore& clipboard = Server_->Clipboard();
  hostlink::ClipboardFormatRequest q = {};
  switch (R) {
    case Request::ClipboardOpen:
      *Reply = StatusOnly(In.AtEnd() ? clipboard.Open(this) : STATUS_INVALID_PARAMETER);
      return true;
    case Request::ClipboardClose:
      *Reply = StatusOnly(In.AtEnd() ? clipboard.Close(this) : STATUS_INVALID_PARAMETER);
      return true;
    case Request::ClipboardEmpty:
      *Reply = StatusOnly(In.AtEnd() ? clipboard.Empty(this) : STATUS_INVALID_PARAMETER);
      return true;
    case Request::ClipboardSet: {
      if (!In.Get(&q)) {
        *Reply = StatusOnly(STATUS_INVALID_PARAMETER);
        return true;
      }
      // The rest of the message is the data (the channel bounds its size).
      std::vector<uint8_t> bytes;
      // With nothing after the header the loop does not run, so Set receives an empty vector for
      // that format.
      uint8_t b;
      while (!In.AtEnd() && In.Get(&b)) bytes.push_back(b);
      *Reply = StatusOnly(clipboard.Set(this, q.Format, std::move(bytes)));
      return true;
    }
    case Request::ClipboardGet: {
      std::vector<uint8_t> data;
      const NTSTATUS status =
          In.Get(&q) && In.AtEnd() ? clipboard.Get(this, q.Format, &data) : STATUS_INVALID_PARAMETER;
      *Reply = StatusOnly(status);
      // The data follows the status with no length field, so its size is whatever remains of the
      // reply. A failed Get sends the status alone.
      if (NT_SUCCESS(status)) Reply->insert(Reply->end(), data.begin(), data.end());
      return true;
    }
    case Request::ClipboardHas:
      *Reply = StatusOnly(!In.Get(&q) || !In.AtEnd()    ? STATUS_INVALID_PARAMETER
                          : clipboard.Has(q.Format) ? STATUS_SUCCESS
                                                    : STATUS_NOT_FOUND);
      return true;
    case Request::ClipboardRegister: {
      hostlink::ClipboardFormatReply r = {static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0};
      std::string name;
      // The name has neither length nor terminator: every remaining byte belongs to it, and an
      // empty payload gives an empty name.
      uint8_t c;
      while (!In.AtEnd() && In.Get(&c)) name.push_back(static_cast<char>(c));
      // Starts at 0 so that the reply holds a defined format even if Register fails without
      // setting one.
      uint32_t format = 0;
      r.Status = static_cast<uint32_t>(clipboard.Register(name, &format));
      r.Format = format;
      hostlink::Append(Reply, r);
      return true;
    }
    default: return false;
  }
}
