// The requests on windows other programs find and send messages to, and on the desktop they share.
#include <cstring>
#include <string>

#include "requests/window_directory.h"
#include "server/host_replies.h"
#include "server/host_server.h"
#include "server/host_session.h"

namespace {

using hostlink::Append;
using hostlink::PayloadReader;

// A window record's class and title; false when the lengths are off. A title of
// kMaxWindowText + 1 bytes (none sent) stands for any.
bool ReadWindowRecord(PayloadReader& In, hostlink::WindowRecordRequest* Q, std::string* Class, std::string* Title,
                      bool* AnyTitle) {
  // The payload is the fixed record, then the class bytes, then the title bytes, with no
  // terminators between them, so the two lengths in the record are the only thing that separates
  // the strings.
  const uint8_t *cls = nullptr, *title = nullptr;
  // Both lengths are bounded before any bytes are taken by them. The title's bound is one higher
  // to let the value that stands for any title through.
  if (!In.Get(Q) || Q->ClassLength > hostlink::kMaxWindowText || Q->TitleLength > hostlink::kMaxWindowText + 1)
    return false;
  *AnyTitle = Q->TitleLength == hostlink::kMaxWindowText + 1;
  // With any title, no title bytes follow, so 0 are read and the payload must end right after the
  // class. Bytes left over make the record invalid.
  if (!In.Bytes(Q->ClassLength, &cls) || !In.Bytes(*AnyTitle ? 0 : Q->TitleLength, &title) || !In.AtEnd()) return false;
  Class->assign(reinterpret_cast<const char*>(cls), Q->ClassLength);
  // TitleLength still holds kMaxWindowText + 1 when any title is meant, so it can't be used as the
  // length here.
  Title->assign(reinterpret_cast<const char*>(title), *AnyTitle ? 0 : Q->TitleLength);
  return true;
}

// The reply that names a window the directory knows.
hostlink::WindowFindReply FoundReply(uint64_t Window, const KnownWindow& Found) {
  // The fields are filled by position: status, process id, window, thread id. A change to the
  // order of the reply's fields must be made here too.
  return {static_cast<uint32_t>(STATUS_SUCCESS), Found.ProcessId, Window, Found.ThreadId};
}

// A reply record as the reply's payload.
template <typename Reply>
std::vector<uint8_t> PayloadOf(const Reply& R) {
  std::vector<uint8_t> out;
  Append(&out, R);
  return out;
}

}  // namespace

std::vector<uint8_t> HostSession::WindowAdd(PayloadReader& In) {
  hostlink::WindowRecordRequest q;
  std::string cls, title;
  bool anyTitle = false;
  // A window being added has one definite title, so a record that stands for any title is refused
  // like a malformed one.
  if (!ReadWindowRecord(In, &q, &cls, &title, &anyTitle) || anyTitle) return StatusOnly(STATUS_INVALID_PARAMETER);
  // The process id comes from the session, not from the request, so a program adds windows under
  // its own id only. The thread id is the one it sent.
  return StatusOnly(Server_->Windows().Add(Caller_.ProcessId, q.ThreadId, q.Window, cls, title));
}

std::vector<uint8_t> HostSession::WindowRemove(PayloadReader& In) {
  hostlink::WindowRequest q;
  if (!In.Get(&q) || !In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  return StatusOnly(Server_->Windows().Remove(Caller_.ProcessId, q.Window));
}

std::vector<uint8_t> HostSession::WindowFind(PayloadReader& In) {
  hostlink::WindowRecordRequest q;
  std::string cls, title;
  bool anyTitle = false;
  // The reply starts as a refusal and keeps that status when the record can't be read. The caller
  // gets a full reply record either way.
  hostlink::WindowFindReply r = {static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0, 0, 0};
  if (ReadWindowRecord(In, &q, &cls, &title, &anyTitle)) {
    KnownWindow found;
    uint64_t window = 0;  // the reply's fields are packed: not to be written through a pointer
    // An empty class stands for any.
    const bool any = q.ClassLength == 0;
    r.Status = static_cast<uint32_t>(STATUS_OBJECT_NAME_NOT_FOUND);
    // A null pointer means no filter. A TitleLength of 0 is different: it passes an empty string,
    // so an empty title is looked for.
    if (Server_->Windows().Find(any ? nullptr : &cls, anyTitle ? nullptr : &title, &window, &found))
      r = FoundReply(window, found);
  }
  return PayloadOf(r);
}

std::vector<uint8_t> HostSession::WindowCopyData(PayloadReader& In) {
  hostlink::CopyDataRequest q;
  const uint8_t* data = nullptr;
  hostlink::CopyDataReply r = {static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0};
  // The length is held to kMaxData before that many bytes are taken, and the data must end the
  // payload exactly.
  if (In.Get(&q) && q.Length <= hostlink::kMaxData && In.Bytes(q.Length, &data) && In.AtEnd()) {
    auto delivery = std::make_shared<CopyDataDelivery>();
    delivery->Window = q.Window;
    delivery->WParam = q.WParam;
    delivery->Data = q.Data;
    // The delivery gets its own copy of the bytes, because WindowReceive later reads them from the
    // delivery and not from this request.
    delivery->Bytes.assign(data, data + q.Length);
    // The sender's identity is the session's own, so the receiver isn't told whatever the request
    // might claim.
    delivery->SenderProcessId = Caller_.ProcessId;
    delivery->SenderUserName = Caller_.UserName;
    int64_t result = 0;
    // Send is given a way to ask whether this session's program has gone. The result goes through
    // a local variable and stays 0 unless Send writes it.
    r.Status = static_cast<uint32_t>(Server_->Windows().Send(delivery, [this] { return PeerGone(); }, &result));
    r.Result = result;
  }
  std::vector<uint8_t> out;
  Append(&out, r);
  return out;
}

std::vector<uint8_t> HostSession::WindowReceive(PayloadReader& In) {
  // This is the record that goes over the wire, while the shared pointer below holds the host's
  // own delivery of the same name. Zeroing it means a failed receive reports a Length of 0.
  hostlink::CopyDataDelivery d = {};
  std::shared_ptr<CopyDataDelivery> delivery;
  d.Status = static_cast<uint32_t>(STATUS_INVALID_PARAMETER);
  // The request has no payload. If there is one, the directory isn't asked and no delivery is
  // taken from it.
  if (In.AtEnd())
    d.Status = static_cast<uint32_t>(
        Server_->Windows().Receive(Caller_.ProcessId, [this] { return PeerGone(); }, &delivery));
  std::vector<uint8_t> out;
  if (delivery && NT_SUCCESS(d.Status)) {
    // The program sends this token back in WindowAnswer, which uses it to match the result to the
    // delivery.
    d.Token = delivery->Token;
    d.Window = delivery->Window;
    d.WParam = delivery->WParam;
    d.Data = delivery->Data;
    d.SenderProcessId = delivery->SenderProcessId;
    // At most one byte less than the field is copied. The last byte stays zero from the
    // initialisation, so a long name is cut but still terminated.
    std::strncpy(d.SenderUserName, delivery->SenderUserName.c_str(), sizeof(d.SenderUserName) - 1);
    d.Length = static_cast<uint32_t>(delivery->Bytes.size());
    d.Message = delivery->Message;
    d.Flags = delivery->Posted ? hostlink::kDeliveryPosted : 0;
    d.LParam = delivery->LParam;
  }
  // The record goes first and the bytes after it, under the same condition that set Length, so
  // Length always matches what follows.
  Append(&out, d);
  if (delivery && NT_SUCCESS(d.Status)) hostlink::AppendBytes(&out, delivery->Bytes.data(), delivery->Bytes.size());
  return out;
}

std::vector<uint8_t> HostSession::WindowAnswer(PayloadReader& In) {
  hostlink::CopyDataAnswer q;
  if (!In.Get(&q) || !In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  // The caller's process id goes along with the token, so the directory can tell who is answering.
  return StatusOnly(Server_->Windows().Answer(Caller_.ProcessId, q.Token, q.Result));
}

std::vector<uint8_t> HostSession::WindowMessage(PayloadReader& In) {
  hostlink::WindowMessageRequest q;
  hostlink::CopyDataReply r = {static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0};
  // Only messages that carry integers cross: the receiver would follow an address otherwise.
  if (In.Get(&q) && In.AtEnd() && q.Message != hostlink::kMessageCopyData) {
    // A copy-data message or a malformed request keeps STATUS_INVALID_PARAMETER, while a
    // well-formed message that can't cross as integers is told apart by STATUS_NOT_SUPPORTED.
    if (!hostlink::CrossesAsIntegers(q.Message)) {
      r.Status = static_cast<uint32_t>(STATUS_NOT_SUPPORTED);
    } else {
      auto delivery = MessageDelivery(q.Message, q.WParam, q.LParam, Caller_.ProcessId, Caller_.UserName);
      delivery->Window = q.Window;
      int64_t result = 0;
      // Post takes no result pointer, so a posted message replies with a Result of 0. Only Send
      // can fill it.
      r.Status = static_cast<uint32_t>((q.Flags & hostlink::kDeliveryPosted)
                                           ? Server_->Windows().Post(delivery)
                                           : Server_->Windows().Send(delivery, [this] { return PeerGone(); }, &result));
      r.Result = result;
    }
  }
  return PayloadOf(r);
}

std::vector<uint8_t> HostSession::WindowQuery(PayloadReader& In) {
  hostlink::WindowRequest q;
  hostlink::WindowFindReply r = {static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0, 0, 0};
  KnownWindow found;
  if (In.Get(&q) && In.AtEnd()) {
    // From here the request itself is good, so the failure left is a window the directory doesn't
    // know.
    r.Status = static_cast<uint32_t>(STATUS_INVALID_HANDLE);
    if (Server_->Windows().Query(q.Window, &found)) r = FoundReply(q.Window, found);
  }
  return PayloadOf(r);
}

std::vector<uint8_t> HostSession::WindowBroadcast(PayloadReader& In) {
  hostlink::WindowBroadcastRequest q;
  hostlink::WindowBroadcastReply r = {static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0, 0};
  if (In.Get(&q) && In.AtEnd()) {
    r.Status = static_cast<uint32_t>(STATUS_NOT_SUPPORTED);
    if (hostlink::CrossesAsIntegers(q.Message)) {
      // One delivery serves as the pattern for all receivers, so no window is set on it, unlike in
      // WindowMessage.
      const auto d = MessageDelivery(q.Message, q.WParam, q.LParam, Caller_.ProcessId, Caller_.UserName);
      bool denied = false;
      uint32_t reached = 0;  // the reply's fields are packed: not to be written through a pointer
      // The sender's own windows were reached in the program itself.
      if (q.Flags & hostlink::kBroadcastPost)
        Server_->Windows().PostToAll(*d, Caller_.ProcessId, &reached);
      else
        Server_->Windows().Broadcast(*d, Caller_.ProcessId, q.Flags & hostlink::kBroadcastQuery,
                                     [this] { return PeerGone(); }, kBroadcastAnswerLimitMs, &reached, &denied);
      r.Reached = reached;
      r.Denied = denied;
      // A broadcast that reached no window still succeeds. Reached is then 0, and Denied can be
      // true only for a broadcast that was sent, not posted.
      r.Status = STATUS_SUCCESS;
    }
  }
  return PayloadOf(r);
}

std::vector<uint8_t> HostSession::WindowPlace(PayloadReader& In) {
  hostlink::WindowPlaceRequest q;
  // Where is checked against the last enumerator before it is cast below, so a value one past
  // After is refused here.
  if (!In.Get(&q) || !In.AtEnd() || q.Where > static_cast<uint8_t>(hostlink::DesktopPlace::After))
    return StatusOnly(STATUS_INVALID_PARAMETER);
  // The flag tests are compared with 0 because brace initialisation doesn't accept an integer
  // narrowed to bool.
  const DesktopPlacement placement = {q.Left, q.Top, q.Right, q.Bottom, (q.Flags & hostlink::kPlaceVisible) != 0,
                                      (q.Flags & hostlink::kPlaceTopMost) != 0};
  return StatusOnly(Server_->Windows().Place(Caller_.ProcessId, q.Window, placement,
                                             static_cast<hostlink::DesktopPlace>(q.Where), q.After));
}

std::vector<uint8_t> HostSession::WindowFromPoint(PayloadReader& In) {
  hostlink::WindowPointRequest q;
  hostlink::WindowFindReply r = {static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0, 0, 0};
  KnownWindow found;
  uint64_t window = 0;
  if (In.Get(&q) && In.AtEnd()) {
    r.Status = static_cast<uint32_t>(STATUS_NOT_FOUND);
    if (Server_->Windows().FromPoint(q.X, q.Y, &window, &found)) r = FoundReply(window, found);
  }
  return PayloadOf(r);
}

std::vector<uint8_t> HostSession::WindowForeground(PayloadReader& In) {
  hostlink::WindowRequest q;
  hostlink::WindowFindReply r = {static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0, 0, 0};
  KnownWindow found;
  uint64_t window = 0;
  if (In.Get(&q) && In.AtEnd()) {
    r.Status = static_cast<uint32_t>(Server_->Windows().Foreground(Caller_.ProcessId, q.Window, &window, &found));
    // Success with no window is possible: the reply then keeps the success status with zero ids.
    if (NT_SUCCESS(r.Status) && window) r = FoundReply(window, found);
  }
  return PayloadOf(r);
}
