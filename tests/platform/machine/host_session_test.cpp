// The host's side of the program link: whole messages only, every length checked, each request
// answered with its status, the program's identity on every request it makes, and what it left
// open closed when it goes.
#include <gtest/gtest.h>
#include <hostlink/channel.h>
#include <nt/loader.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "control/medium_control.h"
#include "server/host_server.h"
#include "server/host_session.h"

namespace {

using hostlink::Request;

// A device that echoes a buffered request's input backwards and tells who asked.
struct EchoDevice {
  // The driver's routines are plain function pointers with no object of their own, so what they
  // record is kept in statics. These outlive a single test: a test that reads them must compare
  // with an earlier value or clear them first.
  static inline PDEVICE_OBJECT Device = nullptr;
  // Raised by a create and lowered by a cleanup, so it is the number of files open on the device
  // at the moment, not a total.
  static inline int Opens = 0;
  static inline KPROCESSOR_MODE LastMode = KernelMode;
  // Copied by value, because the caller's record is reached through the request and may not be
  // read once that is completed.
  static inline IO_CALLER LastCaller = {};
  static inline PFILE_OBJECT LastOpened = nullptr;
  // The handle a file-system control's input named, and the file object it stood for then.
  static inline HANDLE NamedHandle = nullptr;
  // Kept only to compare addresses. The reference is given back at once, so this pointer must not
  // be followed.
  static inline PVOID NamedObject = nullptr;
  // Serves all major functions and completes each request with success, so a failure status seen
  // by a test was produced before the driver was reached. On the way it notes who asked and in
  // which mode, for the tests to compare.
  static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    LastMode = Irp->RequestorMode;
    if (Irp->Tail.Overlay.Caller) LastCaller = *Irp->Tail.Overlay.Caller;
    ULONG_PTR info = 0;
    if (sp->MajorFunction == IRP_MJ_CREATE) {
      ++Opens;
      LastOpened = sp->FileObject;
    }
    // The program sends a 4-byte number, so an input of a HANDLE's size shows that the host has
    // replaced it with a real handle. With an empty input this block is skipped and the request
    // still succeeds.
    if (sp->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL &&
        sp->Parameters.FileSystemControl.InputBufferLength == sizeof(HANDLE)) {
      std::memcpy(&NamedHandle, Irp->AssociatedIrp.SystemBuffer, sizeof(HANDLE));
      // Cleared first, so that a handle that cannot be resolved leaves null and not the object of
      // an earlier request.
      NamedObject = nullptr;
      if (NT_SUCCESS(ObReferenceObjectByHandle(NamedHandle, 0, *IoFileObjectType, Irp->RequestorMode,
                                               &NamedObject, nullptr)))
        ObDereferenceObject(NamedObject);
    }
    // Cleanup is sent when the last handle to a file object is closed, which is the moment the
    // tests want to see.
    if (sp->MajorFunction == IRP_MJ_CLEANUP) --Opens;
    if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
      // With buffered transfer the input and the output share one system buffer, so reversing it
      // in place also produces the answer.
      auto* b = static_cast<UCHAR*>(Irp->AssociatedIrp.SystemBuffer);
      ULONG in = sp->Parameters.DeviceIoControl.InputBufferLength, out = sp->Parameters.DeviceIoControl.OutputBufferLength;
      // Swaps the ends towards the middle. For the input 1, 2, 3 there is one swap, giving 3, 2,
      // 1; the middle byte of an odd length stays where it is. An empty input makes no swap.
      for (ULONG i = 0; i < in / 2; ++i) std::swap(b[i], b[in - 1 - i]);
      // This is the number of bytes to be copied back, so it must not pass the caller's output
      // size: 3 bytes in with room for 2 gives 2.
      info = in < out ? in : out;
    }
    Irp->IoStatus.Status = STATUS_SUCCESS;
    Irp->IoStatus.Information = info;
    // The request may be freed by this call, so its fields are filled in before it and the status
    // is returned as a constant instead of being read back.
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  static NTSTATUS Init(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
    // Filling the whole table sends create, cleanup and close here too; without them the device
    // could not be opened and closed as the tests need.
    for (auto& f : Driver->MajorFunction) f = Dispatch;
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\HostEcho");
    RtlInitUnicodeString(&link, u"\\??\\HOSTECHO");
    NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &Device);
    // The link is made only when the device exists, so a failure to create the device is the
    // status that the driver's load reports.
    if (NT_SUCCESS(s)) s = IoCreateSymbolicLink(&link, &name);
    return s;
  }
};

constexpr ULONG kEchoCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// With this method the driver would receive the program's raw pointers, which mean nothing in the
// host's process. The host is expected to refuse the code by its method bits, before the driver
// sees it.
constexpr ULONG kNeitherCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_NEITHER, FILE_ANY_ACCESS);

class HostSessionTest : public ::testing::Test {
 protected:
  // The driver is loaded once for all the tests of the suite, while each test gets a server and a
  // session of its own.
  static void SetUpTestSuite() {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\HostEcho");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, EchoDevice::Init));
  }
  // The echo driver goes with the suite, so that the suite can run again in this process.
  static void TearDownTestSuite() {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\??\\HOSTECHO");
    // The link goes before the driver, so that the name never leads to a device already deleted.
    IoDeleteSymbolicLink(&link);
    IoDeleteDriver(NtFindDriver(u"HostEcho"));
    EchoDevice::Device = nullptr;
  }
  // The socket pair stands in for a real connection: the test keeps one end and plays the program,
  // and the session gets the other. The identity is given here and not sent by the program, so the
  // process number 4321 and the name "someone" are what the greeting and the driver must report.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    Program = fds[0];
    IO_CALLER caller = {4321, 1, FALSE, FALSE, {}, "someone"};
    Session = std::make_unique<HostSession>(&Server, fds[1], caller);
    Session->Start();
  }
  // The program's end is closed first, so the session reads the end of the stream and can finish;
  // the reset then waits for it. A test that has already reset the session leaves a null pointer
  // here, for which the reset does nothing.
  void TearDown() override {
    close(Program);
    Session.reset();
  }
  // Sends a raw payload and returns the reply's payload.
  std::vector<uint8_t> Call(Request R, const std::vector<uint8_t>& Payload) {
    // One request and one reply at a time: the reply is read before anything else is sent, and it
    // must carry the request's own code. Refusals come back the same way, as a reply with a
    // status.
    EXPECT_TRUE(hostlink::SendMessage(Program, R, Payload));
    Request got;
    std::vector<uint8_t> reply;
    std::string error;
    EXPECT_TRUE(hostlink::ReceiveMessage(Program, &got, &reply, &error)) << error;
    EXPECT_EQ(R, got);
    return reply;
  }
  // The status is the first 4 bytes of a reply, whichever record follows, so one reader serves
  // them all. A reply shorter than that gives 0xFFFFFFFF, which matches no expected status.
  static uint32_t StatusOf(const std::vector<uint8_t>& Reply) {
    uint32_t s = 0xFFFFFFFF;
    if (Reply.size() >= 4) std::memcpy(&s, Reply.data(), 4);
    return s;
  }
  // Chars counts UTF-16 units while the bytes sent are twice as many. It is passed apart from the
  // path so that a test can declare more or fewer characters than it sends.
  std::vector<uint8_t> OpenPayload(const std::u16string& Path, uint32_t Chars) {
    std::vector<uint8_t> p;
    hostlink::Append(&p, hostlink::OpenRequest{FILE_GENERIC_READ, 0, FILE_OPEN, 0, Chars});
    hostlink::AppendBytes(&p, Path.data(), Path.size() * 2);
    return p;
  }
  uint32_t Open(const std::u16string& Path, uint32_t* Handle) {
    std::vector<uint8_t> r = Call(Request::Open, OpenPayload(Path, uint32_t(Path.size())));
    hostlink::OpenReply o = {};
    // A refusal may be shorter than the full record. The handle then stays 0, and the status is
    // still read from the reply itself.
    if (r.size() >= sizeof(o)) std::memcpy(&o, r.data(), sizeof(o));
    *Handle = o.Handle;
    return StatusOf(r);
  }
  std::vector<uint8_t> Control(uint32_t Handle, uint32_t Code, const std::vector<uint8_t>& In, uint32_t Out) {
    std::vector<uint8_t> p;
    hostlink::Append(&p, hostlink::ControlRequest{Handle, Code, uint32_t(In.size()), Out});
    hostlink::AppendBytes(&p, In.data(), In.size());
    return Call(Request::DeviceControl, p);
  }

  // Declared before Session, so it is destroyed after it: the session holds a pointer to the
  // server for as long as it lives.
  HostServer Server;
  int Program = -1;
  std::unique_ptr<HostSession> Session;
};

TEST_F(HostSessionTest, RequestsCarryTheProgramsIdentityInUserMode) {
  EXPECT_EQ(uint32_t(STATUS_INVALID_DEVICE_STATE), StatusOf(Call(Request::Open, OpenPayload(u"\\??\\HOSTECHO", 13))))
      << "nothing before the greeting";
  std::vector<uint8_t> hello = Call(Request::Hello, {});
  // The size is asserted before the copy, since a shorter reply would be read past its end.
  ASSERT_EQ(sizeof(hostlink::HelloReply), hello.size());
  hostlink::HelloReply h;
  std::memcpy(&h, hello.data(), sizeof(h));
  EXPECT_EQ(4321u, h.ProcessId);
  EXPECT_STREQ("someone", h.UserName);

  uint32_t handle = 0;
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), Open(u"\\??\\HOSTECHO", &handle));
  EXPECT_EQ(UserMode, EchoDevice::LastMode);
  EXPECT_EQ(4321u, EchoDevice::LastCaller.ProcessId);
  // Three bytes go in and room for two is asked for. The device turns them into 3, 2, 1 and
  // reports 2, so the reply must hold its record and then exactly 3, 2.
  std::vector<uint8_t> r = Control(handle, kEchoCode, {1, 2, 3}, 2);
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), StatusOf(r));
  hostlink::ControlReply c;
  std::memcpy(&c, r.data(), sizeof(c));
  EXPECT_EQ(2u, c.Returned) << "no more than the output asked for";
  EXPECT_EQ((std::vector<uint8_t>{3, 2}), std::vector<uint8_t>(r.begin() + sizeof(c), r.end()));
  // Checked again because the control is a request of its own and overwrites the mode noted at the
  // open.
  EXPECT_EQ(UserMode, EchoDevice::LastMode);
}

TEST_F(HostSessionTest, MalformedRequestsAreRefusedWithTheirStatus) {
  Call(Request::Hello, {});
  uint32_t handle = 0;
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), Open(u"\\??\\HOSTECHO", &handle));
  std::vector<uint8_t> shortRecord = {1, 2, 3};
  std::vector<uint8_t> overlong;
  // The record declares 5000 bytes of input and none follow. The handle and the code are valid, so
  // the length is the one thing to refuse.
  hostlink::Append(&overlong, hostlink::ControlRequest{handle, kEchoCode, 5000, 0});
  struct Row { const char* What; Request R; std::vector<uint8_t> Payload; NTSTATUS Status; };
  // In the row with bytes after the path, 13 characters are sent and 12 declared, which leaves 2
  // bytes over: the payload must end exactly where the path does. The row with a NUL gives the
  // string's length explicitly, as a literal alone would stop at the NUL; its lengths agree, so it
  // is refused for its name and gets another status.
  const Row rows[] = {
      {"open, record cut short", Request::Open, shortRecord, STATUS_INVALID_PARAMETER},
      {"open, no path", Request::Open, OpenPayload(u"", 0), STATUS_INVALID_PARAMETER},
      {"open, path longer than sent", Request::Open, OpenPayload(u"\\??\\HOSTECHO", 400), STATUS_INVALID_PARAMETER},
      {"open, bytes after the path", Request::Open, OpenPayload(u"\\??\\HOSTECHOx", 12), STATUS_INVALID_PARAMETER},
      {"open, NUL inside", Request::Open, OpenPayload(std::u16string(u"\\??\\HOST\0ECHO", 13), 13),
       STATUS_OBJECT_NAME_INVALID},
      {"open, no such device", Request::Open, OpenPayload(u"\\??\\NOWHERE", 11), STATUS_OBJECT_NAME_NOT_FOUND},
      {"control, input longer than sent", Request::DeviceControl, overlong, STATUS_INVALID_PARAMETER},
      {"close, record cut short", Request::Close, shortRecord, STATUS_INVALID_PARAMETER},
      {"greeting with a payload", Request::Hello, shortRecord, STATUS_INVALID_PARAMETER},
      {"unknown request", static_cast<Request>(99), {}, STATUS_NOT_IMPLEMENTED},
      {"stop, as an ordinary user", Request::Shutdown, {}, STATUS_ACCESS_DENIED},
  };
  // All rows share one session. Call expects an answer to each, so a refused request must neither
  // end the connection nor leave unread bytes in front of the next message.
  for (const Row& row : rows) EXPECT_EQ(uint32_t(row.Status), StatusOf(Call(row.R, row.Payload))) << row.What;
  EXPECT_EQ(uint32_t(STATUS_INVALID_HANDLE), StatusOf(Control(99, kEchoCode, {1}, 1)));
  EXPECT_EQ(uint32_t(STATUS_NOT_SUPPORTED), StatusOf(Control(handle, kNeitherCode, {1}, 1)))
      << "the program's own addresses cannot cross processes";
  // The handle still works after all that.
  EXPECT_EQ(uint32_t(STATUS_SUCCESS), StatusOf(Control(handle, kEchoCode, {1}, 1)));
}

TEST_F(HostSessionTest, GarbageEndsTheConnectionAndItsHandlesClose) {
  Call(Request::Hello, {});
  // The counter is shared by the whole suite, so the test measures from its present value instead
  // of assuming 0.
  const int before = EchoDevice::Opens;
  uint32_t a = 0, b = 0;
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), Open(u"\\??\\HOSTECHO", &a));
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), Open(u"\\??\\HOSTECHO", &b));
  std::vector<uint8_t> closing;
  hostlink::Append(&closing, hostlink::HandleRequest{a});
  EXPECT_EQ(uint32_t(STATUS_SUCCESS), StatusOf(Call(Request::Close, closing)));
  EXPECT_EQ(uint32_t(STATUS_INVALID_HANDLE), StatusOf(Call(Request::Close, closing))) << "closed once";
  // Two opens and one close leave one file open. The refused second close must not have lowered
  // the count again.
  EXPECT_EQ(before + 1, EchoDevice::Opens);

  // Written straight to the socket, without the framing that SendMessage adds, so the host reads
  // it where a header should be. No reply is awaited.
  const char junk[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(ssize_t(sizeof(junk)), write(Program, junk, sizeof(junk)));
  // The count is read only after this, when the session's own closing is done; reading it earlier
  // would race with the session. The program's end of the socket is still open here, unlike in
  // TearDown.
  Session.reset();  // waits for the session to end
  EXPECT_EQ(before, EchoDevice::Opens) << "what the program left open is closed";
}

// A control whose input names one of the program's handles reaches the driver with a kernel
// handle of that handle's file object, which goes when the request ends.
TEST_F(HostSessionTest, AHandleInTheInputBecomesAKernelHandleOfTheSameFile) {
  Call(Request::Hello, {});
  uint32_t to = 0, named = 0;
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), Open(u"\\??\\HOSTECHO", &to));
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), Open(u"\\??\\HOSTECHO", &named));
  // Taken right after the second open, while the driver's last opened file is still the one behind
  // the named handle and not the one the control is sent to.
  PFILE_OBJECT namedFile = EchoDevice::LastOpened;
  std::vector<uint8_t> number(sizeof(uint32_t));
  std::memcpy(number.data(), &named, sizeof(named));
  EchoDevice::NamedObject = nullptr;
  // Sent as a device control, yet the device notes a named handle only for a file-system control,
  // so the host must also have chosen that kind of request from the code.
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), StatusOf(Control(to, hostlink::kInvalidateVolumesCode, number, 0)));
  EXPECT_EQ(static_cast<PVOID>(namedFile), EchoDevice::NamedObject);
  PVOID after = nullptr;
  // Looked up in kernel mode, where a kernel handle would still be found if it were open. In user
  // mode the lookup could fail for another reason and prove nothing.
  EXPECT_FALSE(NT_SUCCESS(ObReferenceObjectByHandle(EchoDevice::NamedHandle, 0, *IoFileObjectType, KernelMode,
                                                    &after, nullptr)))
      << "the kernel handle was closed after the request";

  const uint32_t unopened = 77;
  struct Row { const char* What; std::vector<uint8_t> Input; NTSTATUS Status; };
  // The input must be one 4-byte number or nothing at all. A value as wide as a HANDLE is refused
  // even though the driver would accept that size, so a program cannot pass a handle value of its
  // own choosing through to the driver.
  const Row rows[] = {
      {"a number of no handle", {reinterpret_cast<const uint8_t*>(&unopened), reinterpret_cast<const uint8_t*>(&unopened) + 4},
       STATUS_INVALID_HANDLE},
      {"no input: nothing to turn, the driver answers", {}, STATUS_SUCCESS},
      {"a full-width value", std::vector<uint8_t>(sizeof(HANDLE), 1), STATUS_INVALID_PARAMETER},
  };
  for (const Row& row : rows)
    EXPECT_EQ(uint32_t(row.Status), StatusOf(Control(to, hostlink::kInvalidateVolumesCode, row.Input, 0))) << row.What;
}

TEST(HostLink, MessagesMustBeWholeAndOurs) {
  struct Row { const char* What; std::vector<uint8_t> Bytes; const char* Error; };
  auto header = [](uint32_t Magic, uint16_t Version, uint32_t Length) {
    std::vector<uint8_t> b;
    hostlink::Append(&b, hostlink::Header{Magic, Version, 1, Length});
    return b;
  };
  // Ten bytes are declared and one is sent before the stream ends, so the header is accepted and
  // the payload is what falls short.
  std::vector<uint8_t> cut = header(hostlink::kMagic, hostlink::kVersion, 10);
  cut.push_back(7);
  // The "too long" row sends no payload at all, so the refusal must come from the declared length
  // alone; a reader that first tried to fetch the bytes would report a message cut short. The
  // limit itself is not exceeded by more than 1.
  const Row rows[] = {
      {"wrong magic", header(0x12345678, hostlink::kVersion, 0), "not a message of this protocol"},
      {"wrong version", header(hostlink::kMagic, 99, 0), "not a message of this protocol"},
      {"too long", header(hostlink::kMagic, hostlink::kVersion, hostlink::kMaxPayload + 1), "message too long"},
      {"cut short", cut, "message cut short"},
      {"half a header", {1, 2, 3}, "connection broken"},
  };
  for (const Row& row : rows) {
    int fds[2];
    // Each row gets a fresh pair, because after a broken message there is no way to tell where the
    // next one would begin.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ASSERT_EQ(ssize_t(row.Bytes.size()), write(fds[0], row.Bytes.data(), row.Bytes.size()));
    // Closing the writing end before the read turns missing bytes into an end of stream. With it
    // left open, the rows that are cut short would wait forever.
    close(fds[0]);
    Request r;
    std::vector<uint8_t> payload;
    std::string error;
    EXPECT_FALSE(hostlink::ReceiveMessage(fds[1], &r, &payload, &error)) << row.What;
    EXPECT_EQ(row.Error, error) << row.What;
    close(fds[1]);
    // The same through a connection's kept buffer.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ASSERT_EQ(ssize_t(row.Bytes.size()), write(fds[0], row.Bytes.data(), row.Bytes.size()));
    close(fds[0]);
    hostlink::MessageBuffer kept;
    EXPECT_FALSE(hostlink::ReceiveMessage(fds[1], &r, &kept, &error)) << row.What;
    EXPECT_EQ(row.Error, error) << row.What;
    close(fds[1]);
  }
}

// One buffer takes a connection's messages one after another, long and short, each whole; a
// message with a tail past the limit is never sent.
TEST(HostLink, AKeptBufferTakesEachMessageWhole) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  std::vector<uint8_t> tail(hostlink::kMaxData);
  // The pattern repeats every 251 bytes, which does not fit evenly into power-of-two blocks, so a
  // block that is lost or repeated shows up: byte 256 holds 5 and not 0.
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = uint8_t(i % 251);
  const std::vector<uint8_t> head = {1, 2, 3};
  // The order matters: a short message after the longest must not show old bytes, an empty tail
  // must leave just the head, and the buffer must take the full length again at the end.
  const uint32_t lengths[] = {hostlink::kMaxData, 7, 0, 300000, hostlink::kMaxData};
  hostlink::MessageBuffer kept;
  for (uint32_t length : lengths) {
    // Sent from another thread: a whole message is more than the socket holds.
    std::thread sender([&] { EXPECT_TRUE(hostlink::SendMessage(fds[0], Request::FileRead, head, tail.data(), length)); });
    Request r;
    std::string error;
    ASSERT_TRUE(hostlink::ReceiveMessage(fds[1], &r, &kept, &error)) << error;
    sender.join();
    EXPECT_EQ(Request::FileRead, r);
    // The size is that of the message just received, not of the largest the buffer has held: 3 + 7
    // = 10 on the second turn.
    ASSERT_EQ(head.size() + length, kept.Size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), kept.Data())) << length;
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + length, kept.Data() + head.size())) << length;
  }
  // The longest tail was accepted above with a head of 3 bytes; with 257 it passes the limit.
  // Nobody is reading the other end now, so the refusal has to come before anything that large is
  // written.
  EXPECT_FALSE(hostlink::SendMessage(fds[0], Request::FileRead, std::vector<uint8_t>(257), tail.data(),
                                     hostlink::kMaxData))
      << "past the limit";
  close(fds[0]);
  close(fds[1]);
}

TEST(MediumNames, OnlyPlainFileNamesOfTheMediaFolder) {
  struct Row { const char* Name; bool Allowed; };
  // The extension may be left out, but another one, a second one, a leading dot, a space or a
  // slash is refused. With no slash allowed, a name cannot lead out of the folder.
  const Row rows[] = {{"E.img", true},       {"second-disc_2.img", true}, {"disc", true},
                      {"../x.img", false},   {"/etc/passwd", false},      {"a/b.img", false},
                      {".hidden.img", false}, {"x.state", false},         {"", false},
                      {"a b.img", false},    {"x.img.img", false}};
  for (const Row& row : rows) EXPECT_EQ(row.Allowed, MediumNameAllowed(row.Name)) << row.Name;
  // The letter is acceptable in itself, so the name is refused for its length of 65.
  EXPECT_FALSE(MediumNameAllowed(std::string(65, 'a')));
}

}  // namespace
