/*
 * Serves one connection on a thread of its own: each message is received, dispatched on its
 * request code and dealt with before the next is read. The handlers here answer a refusal with a
 * status and keep the connection, while a failed receive or send ends it. Handles_ maps the
 * connection's handle numbers to file objects for Open, Close, DeviceControl and the cleanup. Cut
 * ends the loop from another thread by shutting the socket down; Serve then releases what the
 * program held and sets Ended_, which tells the server the session can be destroyed.
 */
#include "server/host_session.h"

#include <nt/loader.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "control/medium_control.h"
#include "requests/host_machine_requests.h"
#include "server/host_replies.h"
#include "server/host_server.h"

namespace {

using hostlink::Append;
using hostlink::PayloadReader;
using hostlink::Request;

}  // namespace

HostSession::HostSession(HostServer* Server, int Fd, const IO_CALLER& Caller, const CallerAccount& Account)
    : Server_(Server), Fd_(Fd), Caller_(Caller), Program_(Server->Programs().Join(Caller.ProcessId)),
      Files_(Caller, Fd, Account) {}

// Order matters: Cut wakes the thread from a blocking receive, or join could wait for the program
// to speak; the descriptor is closed last, so its number cannot be reused while the thread still
// works with it. CloseAll repeats Serve's cleanup for a session that was not started.
HostSession::~HostSession() {
  Cut();
  if (Thread_.joinable()) Thread_.join();
  CloseAll();
  close(Fd_);
}

void HostSession::Start() { Thread_ = std::thread([this] { Serve(); }); }

// Shuts down rather than closes: the descriptor stays this session's until the destructor, so a
// thread still using it gets an end or an error, not another file.
void HostSession::Cut() { shutdown(Fd_, SHUT_RDWR); }

void HostSession::Serve() {
  // Kept for the whole connection: a program's stream of 1 MB transfers allocates nothing.
  hostlink::MessageBuffer payload;
  for (;;) {
    Request r;
    std::string error;
    if (!hostlink::ReceiveMessage(Fd_, &r, &payload, &error)) {
      if (!error.empty())
        std::fprintf(stderr, "host: program %u (%s): %s; connection closed\n", Caller_.ProcessId,
                     Caller_.UserName, error.c_str());
      break;
    }
    PayloadReader in(payload);
    std::vector<uint8_t> reply;
    // A request before Hello is refused but the connection stays open, so the program can still
    // greet and go on.
    if (r != Request::Hello && !Greeted_) {
      reply = StatusOnly(STATUS_INVALID_DEVICE_STATE);
    } else {
      switch (r) {
        case Request::Hello: reply = Hello(in); break;
        case Request::Open: reply = Open(in); break;
        case Request::Close: reply = Close(in); break;
        case Request::DeviceControl: reply = DeviceControl(in); break;
        case Request::Medium: reply = Medium(in); break;
        case Request::Shutdown: reply = Shutdown(in); break;
        case Request::NamedOpen: reply = NamedOpen(in); break;
        case Request::NamedSignal: reply = NamedSignal(in); break;
        case Request::NamedWait: reply = NamedWait(in); break;
        case Request::NamedClose: reply = NamedClose(in); break;
        case Request::NamedThreadEnded: reply = NamedThreadEnded(in); break;
        case Request::RegOpen: reply = RegOpen(in); break;
        case Request::RegClose: reply = RegClose(in); break;
        case Request::RegSetValue: reply = RegSetValue(in); break;
        case Request::RegQueryValue: reply = RegQueryValue(in); break;
        case Request::RegEnumKey: reply = RegEnumKey(in); break;
        case Request::RegEnumValue: reply = RegEnumValue(in); break;
        case Request::RegDeleteKey: reply = RegDeleteKey(in); break;
        case Request::RegDeleteValue: reply = RegDeleteValue(in); break;
        case Request::WindowAdd: reply = WindowAdd(in); break;
        case Request::WindowRemove: reply = WindowRemove(in); break;
        case Request::WindowFind: reply = WindowFind(in); break;
        case Request::WindowCopyData: reply = WindowCopyData(in); break;
        case Request::WindowReceive: reply = WindowReceive(in); break;
        case Request::WindowAnswer: reply = WindowAnswer(in); break;
        case Request::WindowMessage: reply = WindowMessage(in); break;
        case Request::WindowQuery: reply = WindowQuery(in); break;
        case Request::WindowBroadcast: reply = WindowBroadcast(in); break;
        case Request::WindowPlace: reply = WindowPlace(in); break;
        case Request::NotifyIconSet: reply = NotifyIconSet(in); break;
        case Request::NotifyIconList: reply = NotifyIconList(in); break;
        case Request::WindowFromPoint: reply = WindowFromPoint(in); break;
        case Request::WindowForeground: reply = WindowForeground(in); break;
        case Request::Operator: reply = Operator(in); break;
        default:
          // A false answer passes the request on to the next; once one takes it, the rest are
          // skipped.
          if (!Files_.Serve(r, in, &reply) && !ServeClipboard(r, in, &reply) &&
              !ServeMachineRequest(Server_, Caller_, r, in, &reply))
            reply = StatusOnly(STATUS_NOT_IMPLEMENTED);
          break;
      }
    }
    // The exchange clears the flag with the test, so it silences one reply and no later one.
    if (std::exchange(Answered_, false)) continue;
    // A read's data goes out from the buffer it was read into.
    const bool fileData = r == Request::FileRead && Greeted_ && Files_.ReplyDataLength();
    if (!(fileData ? hostlink::SendMessage(Fd_, r, reply, Files_.ReplyData(), Files_.ReplyDataLength())
                   : hostlink::SendMessage(Fd_, r, reply)))
      break;
    // The requester hears the answer before the host stops.
    if (StopAfterReply_) Server_->Stop();
  }
  CloseAll();
  Server_->Clipboard().Gone(this);
  Program_.reset();
  Server_->Programs().Leave(Caller_.ProcessId);
  // The program sees its end of the connection close only now, once what it held on it is
  // closed: a program that ended its side waits for this before it touches those files again.
  shutdown(Fd_, SHUT_RDWR);
  // Last, because ReapEnded destroys the session once it reads true; the join in the destructor
  // then has little left to wait for.
  Ended_ = true;
}

std::vector<uint8_t> HostSession::Hello(PayloadReader& In) {
  if (!In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  Greeted_ = true;
  hostlink::HelloReply h = {};
  h.Status = STATUS_SUCCESS;
  h.ProcessId = Caller_.ProcessId;
  h.SessionId = Caller_.SessionId;
  h.Administrator = Caller_.Administrator;
  std::memcpy(h.UserName, Caller_.UserName, sizeof(h.UserName));
  std::vector<uint8_t> out;
  Append(&out, h);
  return out;
}

std::vector<uint8_t> HostSession::Open(PayloadReader& In) {
  hostlink::OpenRequest q;
  const uint8_t* chars = nullptr;
  // Get comes first so that q is read once filled, and the length is bounded before it is doubled
  // into bytes. PathChars counts 16-bit units: 10 take 20 bytes, and leftover bytes refuse the
  // request.
  if (!In.Get(&q) || q.PathChars == 0 || q.PathChars > hostlink::kMaxPathChars ||
      !In.Bytes(size_t(q.PathChars) * 2, &chars) || !In.AtEnd())
    return StatusOnly(STATUS_INVALID_PARAMETER);
  std::u16string path(q.PathChars, u'\0');
  std::memcpy(path.data(), chars, size_t(q.PathChars) * 2);
  // The path is passed on as a zero-terminated string, so an embedded zero would cut it short and
  // name another file than the one asked for.
  if (path.find(u'\0') != std::u16string::npos) return StatusOnly(STATUS_OBJECT_NAME_INVALID);

  hostlink::OpenReply reply = {};
  // The lowest free slot is reused: with handles 1 to 3 given and 2 closed, slot 1 is free and the
  // next open answers handle 2 again.
  size_t slot = 0;
  while (slot < Handles_.size() && Handles_[slot]) ++slot;
  if (slot == hostlink::kMaxHandles) {
    reply.Status = static_cast<uint32_t>(STATUS_INSUFFICIENT_RESOURCES);
  } else {
    PFILE_OBJECT file = nullptr;
    NTSTATUS s = NtCreateFileObjectAs(&Caller_, path.c_str(), q.DesiredAccess, q.ShareAccess, q.Disposition,
                                      q.Options, &file, nullptr);
    reply.Status = static_cast<uint32_t>(s);
    if (NT_SUCCESS(s)) {
      if (slot == Handles_.size()) Handles_.push_back(nullptr);
      Handles_[slot] = file;
      reply.Handle = static_cast<uint32_t>(slot + 1);
    }
  }
  std::vector<uint8_t> out;
  Append(&out, reply);
  return out;
}

// Handle 0, which a failed Open answers, a number past the list and a closed slot all give null,
// so callers need one check.
PFILE_OBJECT HostSession::FileOf(uint32_t Handle) const {
  return Handle >= 1 && Handle <= Handles_.size() ? Handles_[Handle - 1] : nullptr;
}

std::vector<uint8_t> HostSession::Close(PayloadReader& In) {
  hostlink::HandleRequest q;
  if (!In.Get(&q) || !In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  PFILE_OBJECT file = FileOf(q.Handle);
  if (!file) return StatusOnly(STATUS_INVALID_HANDLE);
  // Emptied before the close, so CloseAll does not close the file a second time, whatever status
  // comes back.
  Handles_[q.Handle - 1] = nullptr;
  return StatusOnly(NtCloseFile(file));
}

std::vector<uint8_t> HostSession::DeviceControl(PayloadReader& In) {
  hostlink::ControlRequest q;
  const uint8_t* input = nullptr;
  if (!In.Get(&q) || q.InputLength > hostlink::kMaxData || q.OutputLength > hostlink::kMaxData ||
      !In.Bytes(q.InputLength, &input) || !In.AtEnd())
    return StatusOnly(STATUS_INVALID_PARAMETER);
  PFILE_OBJECT file = FileOf(q.Handle);
  if (!file) return StatusOnly(STATUS_INVALID_HANDLE);
  // A request that hands the driver the program's own addresses cannot cross processes.
  if ((q.Code & 3) == METHOD_NEITHER) return StatusOnly(STATUS_NOT_SUPPORTED);
  // The input is copied because KernelHandleInput may replace it with one of another size; the
  // output starts as zeros.
  std::vector<uint8_t> in(input, input + q.InputLength), out(q.OutputLength);
  HANDLE opened = nullptr;
  NTSTATUS translated = KernelHandleInput(q.Code, &in, &opened);
  if (!NT_SUCCESS(translated)) return StatusOnly(translated);
  ULONG returned = 0;
  // A request that waits ends when the program goes, so that nothing of it stays behind. Codes of
  // the file-system device type are file-system controls, as the program's system sends them.
  auto send = DEVICE_TYPE_FROM_CTL_CODE(q.Code) == FILE_DEVICE_FILE_SYSTEM ? NtFsControlAbandonable
                                                                           : NtDeviceIoControlAbandonable;
  NTSTATUS s = send(file, q.Code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                    out.empty() ? nullptr : out.data(), q.OutputLength, &returned,
                    [](PVOID Self) -> BOOLEAN { return static_cast<HostSession*>(Self)->PeerGone(); }, this);
  // Held open until the control has returned, since its input names this handle.
  if (opened) ZwClose(opened);
  // A count larger than the room given is cut: 40 returned for 16 bytes of output becomes 16, or
  // AppendBytes would read past out.
  if (returned > q.OutputLength) returned = q.OutputLength;
  std::vector<uint8_t> reply;
  Append(&reply, hostlink::ControlReply{static_cast<uint32_t>(s), returned});
  hostlink::AppendBytes(&reply, out.data(), returned);
  return reply;
}

// With input 2, Handles_[1] is opened as a kernel handle and that handle's bytes replace the
// number, so Input changes size where the two types differ. On each failure *Opened is still null,
// leaving the caller nothing to close.
NTSTATUS HostSession::KernelHandleInput(uint32_t Code, std::vector<uint8_t>* Input, HANDLE* Opened) const {
  *Opened = nullptr;
  // Sent without input, as programs also send it, the request names nothing.
  if (Code != hostlink::kInvalidateVolumesCode || Input->empty()) return STATUS_SUCCESS;
  hostlink::ControlHandleInput number;
  if (Input->size() != sizeof(number)) return STATUS_INVALID_PARAMETER;
  std::memcpy(&number, Input->data(), sizeof(number));
  PFILE_OBJECT named = FileOf(number);
  if (!named) return STATUS_INVALID_HANDLE;
  HANDLE h = nullptr;
  NTSTATUS s = ObOpenObjectByPointer(named, 0, nullptr, 0, *IoFileObjectType, KernelMode, &h);
  if (!NT_SUCCESS(s)) return s;
  Input->assign(reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + sizeof(h));
  *Opened = h;
  return STATUS_SUCCESS;
}

std::vector<uint8_t> HostSession::Medium(PayloadReader& In) {
  // Changing discs is the operator's: the machine's owner or an administrator.
  if (!Caller_.Administrator && !Caller_.System) {
    std::vector<uint8_t> reply = StatusOnly(STATUS_ACCESS_DENIED);
    const std::string text = "only an administrator or the machine's owner may change its discs";
    hostlink::AppendBytes(&reply, text.data(), text.size());
    return reply;
  }
  hostlink::MediumRequest q;
  const uint8_t *name = nullptr, *kind = nullptr;
  if (!In.Get(&q) || q.NameLength > hostlink::kMaxMediumName || q.KindLength > hostlink::kMaxMediumKind ||
      !In.Bytes(q.NameLength, &name) || !In.Bytes(q.KindLength, &kind) || !In.AtEnd())
    return StatusOnly(STATUS_INVALID_PARAMETER);
  const auto action = static_cast<hostlink::MediumAction>(q.Action);
  // The cast keeps a negative char out of toupper, which is undefined for it; 'd' becomes 'D'. The
  // result serves the eject question, while ControlMedium gets the letter as sent.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(q.Letter)));
  MediumOutcome o;
  // The eject button asks the programs first; one that holds the disc may deny it.
  if (action == hostlink::MediumAction::EjectButton && letter >= 'A' && letter <= 'Z' &&
      !Server_->Broadcasts().QueryRemoveVolume(letter)) {
    o = {STATUS_CANCELLED, std::string("a program keeps the disc of ") + letter + ":"};
  } else {
    // Taken after the programs have been asked, so their answers are not waited for under a lock
    // that other sessions' disc changes need.
    std::lock_guard<std::mutex> g(Server_->MediumLock());
    o = ControlMedium(Server_->Hardware(), Server_->Description(), Server_->MachineFolder(), q.Letter, action,
                      std::string(reinterpret_cast<const char*>(name), q.NameLength),
                      std::string(reinterpret_cast<const char*>(kind), q.KindLength));
  }
  std::printf("host: %s asks: %s\n", Caller_.UserName, o.Message.c_str());
  std::vector<uint8_t> reply = StatusOnly(o.Status);
  hostlink::AppendBytes(&reply, o.Message.data(), o.Message.size());
  return reply;
}

std::vector<uint8_t> HostSession::Shutdown(PayloadReader& In) {
  if (!In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  if (!Caller_.Administrator && !Caller_.System) return StatusOnly(STATUS_ACCESS_DENIED);
  // Serve stops the host after the reply is sent: stopping here could let the server cut this
  // connection first.
  StopAfterReply_ = true;
  return StatusOnly(STATUS_SUCCESS);
}

void HostSession::CloseAll() {
  Files_.CloseAll();
  // Runs at the end of Serve and again in the destructor, after the join; emptied slots leave the
  // second pass nothing to close here.
  for (PFILE_OBJECT& file : Handles_) {
    if (file) NtCloseFile(file);
    file = nullptr;
  }
}
