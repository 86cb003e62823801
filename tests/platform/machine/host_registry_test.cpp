// The machine's registry through the host's program link: each key's security by where it lies,
// checked against who the caller is, and the rights a handle was given on every later request.
#include <gtest/gtest.h>
#include "registry/registry_store.h"

#include <string>

#include "program_connection.h"

namespace {

using hostlink::Request;
using test::Connection;

class HostRegistryTest : public ::testing::Test {
 protected:
  // The store belongs to the process and not to the fixture, so keys left by one test would still
  // be there for the next, and a key expected to be new would be reported as opened. The fixture's
  // Server is already constructed when this runs. The name ResetLocked asks for the lock to be
  // held, so it is taken first.
  void SetUp() override {
    std::lock_guard<std::mutex> g(nt::reg::Lock());
    nt::reg::ResetLocked();
  }
  HostServer Server;
};

// Builds the body shared by open and delete requests: the fixed record, then the path's bytes
// without a terminator. The default PathLength stands for the path's real size. Another value goes
// into the record as given while the bytes stay as they are, so a test can claim 9 bytes and send
// the single byte of "X".
std::vector<uint8_t> OpenPayload(uint32_t Key, const std::string& Path, uint32_t Access, bool Create,
                                 uint32_t PathLength = UINT32_MAX) {
  std::vector<uint8_t> p;
  hostlink::Append(&p, hostlink::RegOpenRequest{Key, Access, Create, 0, 0,
                                                PathLength == UINT32_MAX ? uint32_t(Path.size()) : PathLength});
  hostlink::AppendBytes(&p, Path.data(), Path.size());
  return p;
}

struct Opened {
  uint32_t Status, Handle, Disposition;
};

// The status starts as 0xFFFFFFFF, so a reply too short to hold the whole record cannot pass for
// success or for an expected refusal. The handle then stays 0.
Opened Open(Connection& C, uint32_t Key, const std::string& Path, uint32_t Access, bool Create = false) {
  std::vector<uint8_t> r = C.Call(Request::RegOpen, OpenPayload(Key, Path, Access, Create));
  hostlink::RegOpenReply o = {0xFFFFFFFF, 0, 0};
  if (r.size() >= sizeof(o)) std::memcpy(&o, r.data(), sizeof(o));
  return {o.Status, o.Handle, o.Disposition};
}

// The record is followed by the name and then the data, with nothing between them. The receiver
// can find the data only by the name's length, so both lengths in the record must match what is
// appended: here the name's size and 4 for the DWORD.
std::vector<uint8_t> SetPayload(uint32_t Key, const std::string& Name, uint32_t Value) {
  std::vector<uint8_t> p;
  hostlink::Append(&p, hostlink::RegSetValueRequest{Key, REG_DWORD, uint32_t(Name.size()), 4});
  hostlink::AppendBytes(&p, Name.data(), Name.size());
  hostlink::Append(&p, Value);
  return p;
}

std::vector<uint8_t> ValuePayload(uint32_t Key, const std::string& Name) {
  std::vector<uint8_t> p;
  hostlink::Append(&p, hostlink::RegValueRequest{Key, uint32_t(Name.size())});
  hostlink::AppendBytes(&p, Name.data(), Name.size());
  return p;
}

TEST_F(HostRegistryTest, AnOrdinaryUserReadsTheMachinesKeysAndChangesOnlyItsOwn) {
  Connection admin(&Server, 100, "root", true), user(&Server, 200, "alice"), other(&Server, 300, "bob");
  // The administrator makes the key first because the reads and refusals below need it to exist.
  // One call makes all three levels of the path.
  const Opened made = Open(admin, hostlink::kKeyLocalMachine, "SOFTWARE\\Vendor\\App", KEY_ALL_ACCESS, true);
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), made.Status);
  EXPECT_EQ(uint32_t(REG_CREATED_NEW_KEY), made.Disposition) << "the keys above it made too";
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), admin.Status(Request::RegSetValue, SetPayload(made.Handle, "Level", 3)));

  // The path is spelled in another case than the one it was made with, so this also checks that
  // key names match without regard to case. The handle is opened for reading and is used again
  // below to try a write.
  const Opened read = Open(user, hostlink::kKeyLocalMachine, "software\\vendor\\APP", KEY_READ);
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), read.Status);
  std::vector<uint8_t> value = user.Call(Request::RegQueryValue, ValuePayload(read.Handle, "level"));
  ASSERT_EQ(sizeof(hostlink::RegValueReply) + 4, value.size());
  // The data follows the reply record directly. The DWORD 3 is stored low byte first, so its first
  // byte is 3.
  EXPECT_EQ(3u, value[sizeof(hostlink::RegValueReply)]);

  struct Case {
    const char* What;
    Connection& Who;
    uint32_t Key;
    const char* Path;
    uint32_t Access;
    bool Create;
    NTSTATUS Status;
  };
  // The rows run in order on one store. "Its own keys made" has to come before the two rows that
  // open alice\Software\Mine without creating it: the administrator's success shows that the key
  // is there under the users' root, so bob's refusal is about his rights and not about a missing
  // key.
  const Case cases[] = {
      {"a machine key, to change", user, hostlink::kKeyLocalMachine, "SOFTWARE\\Vendor\\App", KEY_SET_VALUE, false,
       STATUS_ACCESS_DENIED},
      {"a machine key made", user, hostlink::kKeyLocalMachine, "SOFTWARE\\Mine", KEY_ALL_ACCESS, true,
       STATUS_ACCESS_DENIED},
      {"the classes, to read", user, hostlink::kKeyClassesRoot, "", KEY_READ, true, STATUS_SUCCESS},
      {"its own keys made", user, hostlink::kKeyCurrentUser, "Software\\Mine", KEY_ALL_ACCESS, true, STATUS_SUCCESS},
      {"another user's keys", other, hostlink::kKeyUsers, "alice\\Software\\Mine", KEY_READ, false,
       STATUS_ACCESS_DENIED},
      {"a user's keys, by an administrator", admin, hostlink::kKeyUsers, "alice\\Software\\Mine", KEY_ALL_ACCESS,
       false, STATUS_SUCCESS},
      {"a key nobody made", user, hostlink::kKeyCurrentUser, "Software\\Nothing", KEY_READ, false,
       STATUS_OBJECT_NAME_NOT_FOUND},
      {"a name with an empty part", user, hostlink::kKeyCurrentUser, "Software\\\\Mine", KEY_READ, false,
       STATUS_OBJECT_NAME_INVALID},
      {"no such root", user, 0x80000009, "", KEY_READ, false, STATUS_INVALID_HANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(uint32_t(c.Status), Open(c.Who, c.Key, c.Path, c.Access, c.Create).Status) << c.What;

  // A handle does what it was opened for, no more; a root used directly is checked the same.
  EXPECT_EQ(uint32_t(STATUS_ACCESS_DENIED), user.Status(Request::RegSetValue, SetPayload(read.Handle, "Level", 4)));
  EXPECT_EQ(uint32_t(STATUS_ACCESS_DENIED),
            user.Status(Request::RegSetValue, SetPayload(hostlink::kKeyLocalMachine, "Level", 4)));
  // The same write as the one just refused, with the user's own root in place of the machine's: a
  // root needs no open first, and what differs is whose key it is.
  EXPECT_EQ(uint32_t(STATUS_SUCCESS), user.Status(Request::RegSetValue, SetPayload(hostlink::kKeyCurrentUser, "Level", 4)));
  // The number is a live handle on the user's connection, yet here it is unknown rather than
  // denied: handles are looked up per connection, so one program learns nothing about another's.
  EXPECT_EQ(uint32_t(STATUS_INVALID_HANDLE), other.Status(Request::RegSetValue, SetPayload(read.Handle, "Level", 4)))
      << "one program's handles are not another's";
  // The ordinary user tries first, while the key still exists, and the administrator's success
  // afterwards proves that the refused attempt left it in place. Both send an access of 0, so the
  // difference comes from the caller.
  EXPECT_EQ(uint32_t(STATUS_ACCESS_DENIED),
            user.Status(Request::RegDeleteKey, OpenPayload(hostlink::kKeyLocalMachine, "SOFTWARE\\Vendor\\App", 0, false)));
  EXPECT_EQ(uint32_t(STATUS_SUCCESS),
            admin.Status(Request::RegDeleteKey, OpenPayload(hostlink::kKeyLocalMachine, "SOFTWARE\\Vendor\\App", 0, false)));
}

TEST_F(HostRegistryTest, MalformedRequestsAreRefusedWithTheirStatus) {
  Connection user(&Server, 200, "alice");
  // A key of the test's own: the user's Software key holds what the logon wrote.
  const Opened key = Open(user, hostlink::kKeyCurrentUser, "Software\\Malformed", KEY_ALL_ACCESS, true);
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), key.Status);
  // The record promises 100 bytes of data and none follow. The name length is 0, so the data
  // length is what the host has to catch.
  std::vector<uint8_t> overlongData;
  hostlink::Append(&overlongData, hostlink::RegSetValueRequest{key.Handle, REG_BINARY, 0, 100});
  // Index 0 is already past the last entry, because the key was just made and has no subkeys yet.
  std::vector<uint8_t> enumerate;
  hostlink::Append(&enumerate, hostlink::RegEnumRequest{key.Handle, 0});
  // Each row is sent on the same connection, so a refusal must leave it usable for the next one.
  // The handle 77 is a number this test never opened.
  test::ExpectStatuses(user, {
      {"open, record cut short", Request::RegOpen, {1, 2}, STATUS_INVALID_PARAMETER},
      {"open, path longer than sent", Request::RegOpen, OpenPayload(key.Handle, "X", KEY_READ, false, 9),
       STATUS_INVALID_PARAMETER},
      {"set, data longer than sent", Request::RegSetValue, overlongData, STATUS_INVALID_PARAMETER},
      {"query, no such value", Request::RegQueryValue, ValuePayload(key.Handle, "Nothing"), STATUS_OBJECT_NAME_NOT_FOUND},
      {"query, no such handle", Request::RegQueryValue, ValuePayload(77, "X"), STATUS_INVALID_HANDLE},
      {"enumerate past the last", Request::RegEnumKey, enumerate, STATUS_NO_MORE_ENTRIES},
      {"delete a root", Request::RegDeleteKey, OpenPayload(hostlink::kKeyCurrentUser, "", 0, false),
       STATUS_ACCESS_DENIED},
  });
  // The child is made after the table, since the enumeration row needs the key to have no subkeys.
  // From here on the key has one, and that is what blocks its deletion.
  ASSERT_EQ(uint32_t(STATUS_SUCCESS), Open(user, key.Handle, "Child", KEY_ALL_ACCESS, true).Status);
  // An empty path names the key of the handle itself.
  EXPECT_EQ(uint32_t(STATUS_CANNOT_DELETE), user.Status(Request::RegDeleteKey, OpenPayload(key.Handle, "", 0, false)));
  // The same bytes are sent twice: the first close succeeds and makes the handle's number invalid
  // for the second.
  std::vector<uint8_t> closing;
  hostlink::Append(&closing, hostlink::HandleRequest{key.Handle});
  EXPECT_EQ(uint32_t(STATUS_SUCCESS), user.Status(Request::RegClose, closing));
  EXPECT_EQ(uint32_t(STATUS_INVALID_HANDLE), user.Status(Request::RegClose, closing)) << "closed once";
}

}  // namespace
