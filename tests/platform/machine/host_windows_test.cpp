// Windows of other programs through the host: a program names only its own windows, a block on
// its way fails when its receiver ends, and malformed requests get their status.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "program_connection.h"

namespace {

using hostlink::Request;
using test::Connection;

constexpr uint32_t kReceiver = 500, kSender = 600;
// An upper bound for waits on another thread, so that a request that is never released fails the
// test instead of hanging it.
constexpr auto kLimit = std::chrono::seconds(30);

// The upper half holds the owner's process number, so the host can tell from the value alone whose
// window it is meant to be. Window 1 of process 500 is 0x1F4 in the upper half and 0x10002 in the
// lower.
uint64_t WindowOf(uint32_t ProcessId, uint32_t Number) { return (uint64_t(ProcessId) << 32) | (0x10000 + Number * 2); }

// The class and the title follow the record back to back, so the class length decides where the
// title begins. The default TitleLength stands for the real size; another value is declared
// without sending more bytes. A search uses the same layout, with 0 for the window.
std::vector<uint8_t> RecordPayload(uint64_t Window, const std::string& Class, const std::string& Title,
                                   uint32_t TitleLength = UINT32_MAX) {
  std::vector<uint8_t> p;
  hostlink::Append(&p, hostlink::WindowRecordRequest{Window, 1, uint32_t(Class.size()),
                                                     TitleLength == UINT32_MAX ? uint32_t(Title.size()) : TitleLength});
  hostlink::AppendBytes(&p, Class.data(), Class.size());
  hostlink::AppendBytes(&p, Title.data(), Title.size());
  return p;
}

// As with the titles, a given Length is declared in the record while the data stays as it is,
// which lets a test claim 5 bytes and send 1.
std::vector<uint8_t> CopyPayload(uint64_t Window, const std::string& Data, uint32_t Length = UINT32_MAX) {
  std::vector<uint8_t> p;
  hostlink::Append(&p, hostlink::CopyDataRequest{Window, 0, 0xF00D, Length == UINT32_MAX ? uint32_t(Data.size()) : Length});
  hostlink::AppendBytes(&p, Data.data(), Data.size());
  return p;
}

// Where goes into the record unchecked, so a test can send a value the host does not know.
std::vector<uint8_t> PlacePayload(uint64_t Window, uint8_t Where) {
  std::vector<uint8_t> p;
  hostlink::Append(&p, hostlink::WindowPlaceRequest{Window, 0, 0, 0, 10, 10, Where, hostlink::kPlaceVisible, 0});
  return p;
}

std::vector<uint8_t> WindowPayload(uint64_t Window) {
  std::vector<uint8_t> p;
  hostlink::Append(&p, hostlink::WindowRequest{Window});
  return p;
}

std::vector<uint8_t> MessagePayload(uint64_t Window, uint32_t Message) {
  std::vector<uint8_t> p;
  hostlink::Append(&p, hostlink::WindowMessageRequest{Window, Message, 0, 1, 2});
  return p;
}

TEST(HostWindows, AProgramNamesOnlyItsOwnWindowsAndItsEndFailsWhatWasOnItsWay) {
  HostServer server;
  auto receiver = std::make_unique<Connection>(&server, kReceiver);
  Connection sender(&server, kSender);
  // The receiver tries to register a window whose upper half names the sender. The host knows the
  // receiver's process number from its connection and refuses the mismatch.
  EXPECT_EQ(uint32_t(STATUS_ACCESS_DENIED),
            receiver->Status(Request::WindowAdd, RecordPayload(WindowOf(kSender, 1), "Class", "Title")));
  ASSERT_EQ(uint32_t(STATUS_SUCCESS),
            receiver->Status(Request::WindowAdd, RecordPayload(WindowOf(kReceiver, 1), "Class", "Title")));
  // Eight zero bytes are a window record written by hand: window 0, which nobody owns.
  EXPECT_EQ(uint32_t(STATUS_INVALID_HANDLE),
            sender.Status(Request::WindowRemove, std::vector<uint8_t>(8, 0)));

  // Sent, taken by the receiver, never answered: the receiver's end fails it.
  auto sent = std::async(std::launch::async,
                         [&] { return sender.Status(Request::WindowCopyData, CopyPayload(WindowOf(kReceiver, 1), "x")); });
  // The other thread may not have sent its block yet, so the test relies on this request waiting
  // until there is something to deliver.
  std::vector<uint8_t> delivery = receiver->Call(Request::WindowReceive, {});
  ASSERT_EQ(sizeof(hostlink::CopyDataDelivery) + 1, delivery.size());
  hostlink::CopyDataDelivery d;
  std::memcpy(&d, delivery.data(), sizeof d);
  // The block itself carries neither the process number nor the user's name, so both must have
  // been filled in by the host from the sender's connection.
  EXPECT_EQ(kSender, d.SenderProcessId);
  EXPECT_STREQ("someone", d.SenderUserName);
  EXPECT_EQ(0xF00Du, d.Data);
  // The window is put in the foreground so that its owner's end has something to clear, which the
  // last check looks for.
  ASSERT_EQ(uint32_t(STATUS_SUCCESS),
            receiver->Status(Request::WindowForeground, WindowPayload(WindowOf(kReceiver, 1))));
  // The sender's request is still waiting for an answer here. Ending the receiver must release it,
  // and the bounded wait that follows shows that it did.
  receiver->End();
  ASSERT_EQ(std::future_status::ready, sent.wait_for(kLimit));
  EXPECT_EQ(uint32_t(STATUS_CANCELLED), sent.get());
  // A block sent after the end gets another status than the one that was on its way: that one was
  // cancelled, this one finds no window at all.
  EXPECT_EQ(uint32_t(STATUS_INVALID_HANDLE),
            sender.Status(Request::WindowCopyData, CopyPayload(WindowOf(kReceiver, 1), "x")))
      << "its windows went with it";
  // Window 0 asks which window is in the foreground and does not set one, so a program can read it
  // without owning a window.
  std::vector<uint8_t> foreground = sender.Call(Request::WindowForeground, WindowPayload(0));
  hostlink::WindowFindReply f = {};
  ASSERT_EQ(sizeof f, foreground.size());
  std::memcpy(&f, foreground.data(), sizeof f);
  EXPECT_EQ(0u, f.Window) << "and the foreground with them";
}

TEST(HostWindows, MalformedRequestsAreRefusedWithTheirStatus) {
  HostServer server;
  Connection c(&server, kReceiver);
  // The token 77 belongs to no delivery, because this program has not received any.
  std::vector<uint8_t> answer;
  hostlink::Append(&answer, hostlink::CopyDataAnswer{77, 1});
  // None of the additions here succeeds, so the program owns no window throughout. A bad length,
  // an unknown way to order or an unsupported message must therefore be refused by its own status
  // before the window is looked up; otherwise those rows would report an invalid handle, as the
  // row for window 9 does.
  test::ExpectStatuses(c, {
      {"add, record cut short", Request::WindowAdd, {1, 2, 3}, STATUS_INVALID_PARAMETER},
      {"add, title longer than sent", Request::WindowAdd, RecordPayload(WindowOf(kReceiver, 1), "C", "T", 9),
       STATUS_INVALID_PARAMETER},
      {"add, any title", Request::WindowAdd, RecordPayload(WindowOf(kReceiver, 1), "C", "", hostlink::kMaxWindowText + 1),
       STATUS_INVALID_PARAMETER},
      {"find, none of that class", Request::WindowFind, RecordPayload(0, "Nothing", ""), STATUS_OBJECT_NAME_NOT_FOUND},
      {"copy, data longer than sent", Request::WindowCopyData, CopyPayload(WindowOf(kReceiver, 1), "x", 5),
       STATUS_INVALID_PARAMETER},
      {"answer, for nothing taken", Request::WindowAnswer, answer, STATUS_INVALID_PARAMETER},
      {"receive, with a payload", Request::WindowReceive, {1}, STATUS_INVALID_PARAMETER},
      {"message, cut short", Request::WindowMessage, {1, 2, 3}, STATUS_INVALID_PARAMETER},
      {"message, an address (WM_SETTEXT)", Request::WindowMessage, MessagePayload(WindowOf(kReceiver, 1), 0x000C),
       STATUS_NOT_SUPPORTED},
      {"message, WM_COPYDATA without its block", Request::WindowMessage,
       MessagePayload(WindowOf(kReceiver, 1), hostlink::kMessageCopyData), STATUS_INVALID_PARAMETER},
      {"message, to no window", Request::WindowMessage, MessagePayload(WindowOf(kReceiver, 9), 0x0400),
       STATUS_INVALID_HANDLE},
      {"query, no window", Request::WindowQuery, std::vector<uint8_t>(8, 0), STATUS_INVALID_HANDLE},
      {"broadcast, cut short", Request::WindowBroadcast, {1}, STATUS_INVALID_PARAMETER},
      {"operator, cut short", Request::Operator, {}, STATUS_INVALID_PARAMETER},
      {"place, cut short", Request::WindowPlace, {1, 2, 3}, STATUS_INVALID_PARAMETER},
      {"place, no such way to order", Request::WindowPlace, PlacePayload(WindowOf(kReceiver, 1), 4),
       STATUS_INVALID_PARAMETER},
      {"place, another program's window", Request::WindowPlace, PlacePayload(WindowOf(kSender, 1), 1),
       STATUS_INVALID_HANDLE},
      {"foreground, another program's window", Request::WindowForeground, WindowPayload(WindowOf(kSender, 1)),
       STATUS_INVALID_HANDLE},
      {"window at a point, cut short", Request::WindowFromPoint, {1}, STATUS_INVALID_PARAMETER},
  });
}

// The host asks every program's windows before a disc is taken: the volume's record travels
// with the question, one window's denial refuses it, and the refusal is told afterwards.
TEST(HostWindows, AQueryRemoveOneProgramDeniesIsRefusedAndTheFailureTold) {
  HostServer server;
  Connection receiver(&server, kReceiver);
  ASSERT_EQ(uint32_t(STATUS_SUCCESS),
            receiver.Status(Request::WindowAdd, RecordPayload(WindowOf(kReceiver, 1), "Class", "Title")));
  // The question does not return until the window has answered, so it is asked on another thread
  // while this one plays the program that answers.
  auto asked = std::async(std::launch::async, [&] { return server.Broadcasts().QueryRemoveVolume('E'); });
  std::vector<uint64_t> seen;
  // Two deliveries are expected: the question, which is denied, and then the news that the removal
  // failed. The same checks hold for both.
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> delivery = receiver.Call(Request::WindowReceive, {});
    ASSERT_EQ(sizeof(hostlink::CopyDataDelivery) + sizeof(hostlink::DeviceVolumeRecord), delivery.size());
    hostlink::CopyDataDelivery d;
    hostlink::DeviceVolumeRecord volume;
    std::memcpy(&d, delivery.data(), sizeof d);
    std::memcpy(&volume, delivery.data() + sizeof d, sizeof volume);
    EXPECT_EQ(hostlink::kMessageDeviceChange, d.Message);
    EXPECT_EQ(0u, d.SenderProcessId) << "the host's own";
    // One bit per drive letter, counted from A: E is 4 letters on, so the mask is 1 << 4 = 16.
    EXPECT_EQ(1u << ('E' - 'A'), volume.UnitMask);
    seen.push_back(d.WParam);
    std::vector<uint8_t> answer;
    // The token ties the answer to the delivery it came with, so it must be copied from there. The
    // first answer denies the removal and the second merely acknowledges the notice.
    hostlink::Append(&answer, hostlink::CopyDataAnswer{d.Token, i == 0 ? hostlink::kBroadcastQueryDeny : 1});
    EXPECT_EQ(uint32_t(STATUS_SUCCESS), receiver.Status(Request::WindowAnswer, answer));
    // The result is awaited before the second delivery is taken, so the denial alone must settle
    // the question: the caller does not wait for programs to handle the failure notice.
    if (i == 0) {
      ASSERT_EQ(std::future_status::ready, asked.wait_for(kLimit));
      EXPECT_FALSE(asked.get());
    }
  }
  EXPECT_EQ((std::vector<uint64_t>{0x8001, 0x8002}), seen) << "query-remove, then query-remove-failed";
  server.Broadcasts().Drain();
}

}  // namespace
