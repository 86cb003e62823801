// The machine registry: Zw key and value calls, and the REGEDIT4 file.
#include "machine_fixture.h"
#include "registry/registry_store.h"

#include <cstddef>
#include <vector>

namespace {

// Exercises the machine registry through handles, then through the text file that keeps it between
// attachments. The helpers turn C++ strings into counted names and call the Zw functions, while
// Dump renders the whole store as text for comparison. Data travels from a value call into the
// store, to registry.reg at a flush or detach, and back at the next attach. Tests that plant their
// own file must detach before writing it, because a detach saves over what is there. Handles are
// closed before the machine is detached.
class Registry : public MachineFolderTest {
 protected:
  HANDLE Create(const std::u16string& Path, HANDLE Root = nullptr, ULONG* Disposition = nullptr,
                NTSTATUS Expected = STATUS_SUCCESS) {
    // With a Root the path is taken relative to that key; without one it must start at the top of
    // the namespace.
    ObjectName n(Path, Root);
    HANDLE h = nullptr;
    // An EXPECT is used because the fatal ASSERT forms cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Expected, ZwCreateKey(&h, KEY_ALL_ACCESS, n.Get(), 0, nullptr, 0, Disposition));
    return h;
  }
  static NTSTATUS Open(const std::u16string& Path, HANDLE* h, ACCESS_MASK Access = KEY_READ) {
    ObjectName n(Path);
    return ZwOpenKey(h, Access, n.Get());
  }
  static NTSTATUS Set(HANDLE h, const std::u16string& Name, ULONG Type, const void* Data,
                      size_t Size) {
    // A UNICODE_STRING points at writable characters, so the name is copied. Its lengths are in
    // bytes without a terminator: "Name" gives 8.
    std::u16string copy = Name;
    UNICODE_STRING n = {static_cast<USHORT>(copy.size() * 2), static_cast<USHORT>(copy.size() * 2),
                        copy.data()};
    return ZwSetValueKey(h, &n, 0, Type, const_cast<void*>(Data), static_cast<ULONG>(Size));
  }
  static NTSTATUS SetText(HANDLE h, const std::u16string& Name, const std::u16string& Text,
                          ULONG Type = REG_SZ) {
    // The terminator is stored as part of the data, so "value" takes (5 + 1) * 2 = 12 bytes.
    return Set(h, Name, Type, Text.c_str(), (Text.size() + 1) * 2);
  }
  static NTSTATUS SetDword(HANDLE h, const std::u16string& Name, ULONG V) {
    return Set(h, Name, REG_DWORD, &V, 4);
  }
  // The partial record of a value: type and data, or the failure.
  static NTSTATUS Query(HANDLE h, const std::u16string& Name, ULONG* Type,
                        std::vector<UCHAR>* Data) {
    std::u16string copy = Name;
    UNICODE_STRING n = {static_cast<USHORT>(copy.size() * 2), static_cast<USHORT>(copy.size() * 2),
                        copy.data()};
    ULONG need = 0;
    // Calling without a buffer asks for the size, and STATUS_BUFFER_TOO_SMALL is the answer for a
    // value that exists. Any other status is the result itself, with Type and Data left untouched.
    NTSTATUS s = ZwQueryValueKey(h, &n, KeyValuePartialInformation, nullptr, 0, &need);
    if (s != STATUS_BUFFER_TOO_SMALL) return s;
    std::vector<UCHAR> buf(need);
    s = ZwQueryValueKey(h, &n, KeyValuePartialInformation, buf.data(), need, &need);
    if (!NT_SUCCESS(s)) return s;
    auto* p = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buf.data());
    *Type = p->Type;
    // The copied length comes from the record, so the fixed fields ahead of the data are left out.
    Data->assign(p->Data, p->Data + p->DataLength);
    return s;
  }
  static std::string Dump() {
    // SaveTextLocked does not take the lock itself, so it must be held for the whole call.
    std::lock_guard<std::mutex> g(nt::reg::Lock());
    return nt::reg::SaveTextLocked();
  }
};

TEST_F(Registry, CreateMakesOnlyTheLastKeyAndReportsWhatItDid) {
  ULONG disp = 0;
  HANDLE a = Create(u"\\Registry\\Machine\\SOFTWARE\\Vendor", nullptr, &disp);
  EXPECT_EQ(static_cast<ULONG>(REG_CREATED_NEW_KEY), disp);
  // Key names match whatever their case, and this includes the root parts of the path.
  HANDLE again = Create(u"\\REGISTRY\\machine\\software\\VENDOR", nullptr, &disp);
  EXPECT_EQ(static_cast<ULONG>(REG_OPENED_EXISTING_KEY), disp);
  // The key Missing is absent and is not made on the way, so the create fails and no handle is
  // kept.
  Create(u"\\Registry\\Machine\\SOFTWARE\\Missing\\Child", nullptr, nullptr,
         STATUS_OBJECT_NAME_NOT_FOUND);
  HANDLE rel = Create(u"Product", a, &disp);
  EXPECT_EQ(static_cast<ULONG>(REG_CREATED_NEW_KEY), disp);
  HANDLE h;
  EXPECT_EQ(STATUS_SUCCESS, Open(u"\\Registry\\Machine\\Software\\vendor\\PRODUCT", &h));
  alignas(8) UCHAR buf[256];
  ULONG need;
  ASSERT_EQ(STATUS_SUCCESS, ZwQueryKey(h, KeyNameInformation, buf, sizeof buf, &need));
  auto* name = reinterpret_cast<KEY_NAME_INFORMATION*>(buf);
  // The query answers with the spelling used at creation, not the one in the open just above.
  EXPECT_EQ(u"\\REGISTRY\\Machine\\SOFTWARE\\Vendor\\Product",
            std::u16string(name->Name, name->NameLength / 2));
  ZwClose(h);
  struct Case {
    const char16_t* Path;
    NTSTATUS Status;
  } bad[] = {
      {u"\\Registry\\Machine\\\\SOFTWARE", STATUS_OBJECT_NAME_INVALID},
      {u"\\Registry\\Machine\\SOFTWARE\\", STATUS_OBJECT_NAME_INVALID},
      {u"\\Registry\\Machine\\Nope", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\Device\\Foo", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"Registry\\Machine", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\Registry\\Machine\\bad\x01name", STATUS_OBJECT_NAME_INVALID},
  };
  // An empty part or a trailing separator is an invalid name, as is a control character. A path
  // with no leading separator and no root handle is a syntax error, while a well-formed path that
  // leads nowhere is simply not found.
  for (const auto& c : bad) {
    HANDLE x;
    // Prints the first 10 characters; the shortest path in the table has 11, so the range stays
    // inside the string.
    EXPECT_EQ(c.Status, Open(c.Path, &x)) << std::string(c.Path, c.Path + 10);
  }
  // A single part of 300 characters is past the length allowed for a key name, so it is refused
  // before any lookup could miss.
  std::u16string longName = u"\\Registry\\Machine\\" + std::u16string(300, u'k');
  EXPECT_EQ(STATUS_OBJECT_NAME_INVALID, Open(longName, &h));
  ZwClose(rel);
  ZwClose(again);
  ZwClose(a);
}

TEST_F(Registry, QueryReportsTheNeededLengthForShortBuffers) {
  HANDLE k = Create(u"\\Registry\\Machine\\SOFTWARE\\Q");
  ASSERT_EQ(STATUS_SUCCESS, SetText(k, u"Name", u"value"));  // 12 bytes with the NUL
  UNICODE_STRING name;
  // Differs in case from the name that was set, and still has to find it.
  RtlInitUnicodeString(&name, u"NAME");
  alignas(8) UCHAR buf[64];
  ULONG need = 0;
  // The fixed parts are 12 bytes for the partial record and 20 for the full one. They separate the
  // two kinds of failure in the table.
  const ULONG partialFixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  const ULONG fullFixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
  // A buffer shorter than the fixed part is too small; one that holds the fixed part but not the
  // rest overflows. For the basic class, 14 bytes cover the 12 fixed ones and 2 of the name's 8,
  // so it overflows. Need is the full size in each case, for instance 20 + 8 + 12 = 40 for the
  // full record.
  struct Case {
    KEY_VALUE_INFORMATION_CLASS Class;
    ULONG Length;
    NTSTATUS Status;
    ULONG Need;
  } cases[] = {
      {KeyValuePartialInformation, 4, STATUS_BUFFER_TOO_SMALL, partialFixed + 12},
      {KeyValuePartialInformation, partialFixed, STATUS_BUFFER_OVERFLOW, partialFixed + 12},
      {KeyValuePartialInformation, 64, STATUS_SUCCESS, partialFixed + 12},
      {KeyValueBasicInformation, 14, STATUS_BUFFER_OVERFLOW, 12 + 8},
      {KeyValueBasicInformation, 64, STATUS_SUCCESS, 12 + 8},
      {KeyValueFullInformation, fullFixed - 1, STATUS_BUFFER_TOO_SMALL, 20 + 8 + 12},
      {KeyValueFullInformation, 64, STATUS_SUCCESS, 20 + 8 + 12},
  };
  for (const auto& c : cases) {
    // Reset so that a length left by the previous case cannot pass for this one.
    need = 0;
    EXPECT_EQ(c.Status, ZwQueryValueKey(k, &name, c.Class, buf, c.Length, &need))
        << c.Class << " " << c.Length;
    EXPECT_EQ(c.Need, need);
  }
  // The full record: the name as first set, the data after it at a 4-byte boundary.
  ASSERT_EQ(STATUS_SUCCESS, ZwQueryValueKey(k, &name, KeyValueFullInformation, buf, 64, &need));
  auto* full = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buf);
  EXPECT_EQ(u"Name", std::u16string(full->Name, full->NameLength / 2));
  // The name starts at 20 and takes 8 bytes, and 28 is already a multiple of 4, so no padding is
  // added.
  EXPECT_EQ(28u, full->DataOffset);
  // Reading up to the terminator works because the stored data includes it.
  EXPECT_EQ(u"value", std::u16string(reinterpret_cast<char16_t*>(buf + full->DataOffset)));

  RtlInitUnicodeString(&name, u"absent");
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
            ZwQueryValueKey(k, &name, KeyValuePartialInformation, buf, 64, &need));
  ZwClose(k);
}

TEST_F(Registry, EnumerationListsSubkeysByNameAndValuesInSetOrder) {
  HANDLE k = Create(u"\\Registry\\Machine\\SOFTWARE\\E");
  // Created out of alphabetical order on purpose. Closing the handle leaves the key in place.
  for (auto n : {u"zeta", u"Alpha", u"mid"}) ZwClose(Create(n, k));
  ASSERT_EQ(STATUS_SUCCESS, SetDword(k, u"second", 2));
  ASSERT_EQ(STATUS_SUCCESS, SetDword(k, u"first", 1));
  ASSERT_EQ(STATUS_SUCCESS, SetDword(k, u"SECOND", 3));  // same value, keeps its place

  alignas(8) UCHAR buf[128];
  ULONG need;
  std::vector<std::u16string> keys;
  NTSTATUS s;
  // The status is kept outside the loop so that the check after it can tell a proper end of the
  // list from another failure.
  for (ULONG i = 0; (s = ZwEnumerateKey(k, i, KeyBasicInformation, buf, sizeof buf, &need)) ==
                    STATUS_SUCCESS;
       ++i) {
    auto* b = reinterpret_cast<KEY_BASIC_INFORMATION*>(buf);
    keys.emplace_back(b->Name, b->NameLength / 2);
  }
  EXPECT_EQ(STATUS_NO_MORE_ENTRIES, s);
  EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"mid", u"zeta"}), keys);

  std::vector<std::pair<std::u16string, ULONG>> values;
  for (ULONG i = 0; ZwEnumerateValueKey(k, i, KeyValueFullInformation, buf, sizeof buf, &need) ==
                    STATUS_SUCCESS;
       ++i) {
    auto* f = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buf);
    // DataOffset counts from the start of the record, not from the end of the name.
    values.emplace_back(std::u16string(f->Name, f->NameLength / 2),
                        *reinterpret_cast<ULONG*>(buf + f->DataOffset));
  }
  // Setting "SECOND" replaced the data of "second" but kept its first spelling and its place ahead
  // of "first".
  EXPECT_EQ((std::vector<std::pair<std::u16string, ULONG>>{{u"second", 3}, {u"first", 1}}), values);

  ASSERT_EQ(STATUS_SUCCESS, ZwQueryKey(k, KeyFullInformation, buf, sizeof buf, &need));
  auto* full = reinterpret_cast<KEY_FULL_INFORMATION*>(buf);
  EXPECT_EQ(3u, full->SubKeys);
  EXPECT_EQ(2u, full->Values);
  // The length is in bytes and covers subkey names: "Alpha" has 5 characters, so 10.
  EXPECT_EQ(10u, full->MaxNameLen);
  ZwClose(k);
}

TEST_F(Registry, DeletionNeedsAnEmptyKeyAndLeavesHandlesDeleted) {
  HANDLE parent = Create(u"\\Registry\\Machine\\SOFTWARE\\D");
  HANDLE child = Create(u"Child", parent);
  ASSERT_EQ(STATUS_SUCCESS, SetDword(child, u"v", 1));
  // Refused because of the subkey; values do not hold a key back, as the next line deletes one
  // that has a value.
  EXPECT_EQ(STATUS_CANNOT_DELETE, ZwDeleteKey(parent));
  EXPECT_EQ(STATUS_SUCCESS, ZwDeleteKey(child));
  // The handle outlives its key: calls on it report the deletion, and it still has to be closed.
  EXPECT_EQ(STATUS_KEY_DELETED, SetDword(child, u"v", 2));
  HANDLE h;
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\Registry\\Machine\\SOFTWARE\\D\\Child", &h));
  ZwClose(child);

  ASSERT_EQ(STATUS_SUCCESS, SetDword(parent, u"x", 1));
  UNICODE_STRING x;
  RtlInitUnicodeString(&x, u"X");
  // The name given in the other case removes "x", so the second attempt finds nothing.
  EXPECT_EQ(STATUS_SUCCESS, ZwDeleteValueKey(parent, &x));
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, ZwDeleteValueKey(parent, &x));
  ZwClose(parent);
}

TEST_F(Registry, HandleAccessIsChecked) {
  // The helper opens with full access, so this handle only makes the key; the checks need one
  // opened for reading.
  HANDLE w = Create(u"\\Registry\\Machine\\SOFTWARE\\A");
  ZwClose(w);
  HANDLE r;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Registry\\Machine\\SOFTWARE\\A", &r, KEY_READ));
  // The access granted at open time decides. KEY_READ includes neither setting values nor
  // deleting.
  EXPECT_EQ(STATUS_ACCESS_DENIED, SetDword(r, u"v", 1));
  EXPECT_EQ(STATUS_ACCESS_DENIED, ZwDeleteKey(r));
  ZwClose(r);
}

TEST_F(Registry, EveryValueTypeSurvivesASaveAndALoad) {
  // The quotes and the bracket in the name test the section line, whose closing bracket must be
  // told from the one in the name.
  HANDLE k = Create(u"\\Registry\\Machine\\SOFTWARE\\Round \"Trip\"]");
  HANDLE u = Create(u"\\Registry\\User\\S-1-5-21");
  const UCHAR binary[] = {0, 1, 0xFE, 0xFF};
  std::vector<UCHAR> big(300);
  // The product wraps at 256, so index 37 gives 259 - 256 = 3. Neighbouring bytes differ, so a
  // lost or shifted byte would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<UCHAR>(i * 7);
  // The literal adds its own terminator after the last one written, which gives the double
  // terminator that ends a list: 9 characters, 18 bytes.
  const char16_t multi[] = u"one\0two\0";
  // An array without a terminator, used to show that text is stored by its given size.
  const char16_t unterminated[] = {u'n', u'o'};
  ASSERT_EQ(STATUS_SUCCESS, SetText(k, u"", u"default"));
  // Must stay distinct from the default value, which the file writes as a bare @ without quotes.
  ASSERT_EQ(STATUS_SUCCESS, SetText(k, u"@", u"a value named at"));
  ASSERT_EQ(STATUS_SUCCESS, SetText(k, u"Quote\"And\\Slash", u"C:\\dir\\ \"q\" caf\u00e9 \u4e2d"));
  ASSERT_EQ(STATUS_SUCCESS, SetText(k, u"Path", u"C:\\"));
  ASSERT_EQ(STATUS_SUCCESS, SetText(k, u"Expand", u"%SystemRoot%\\x", REG_EXPAND_SZ));
  ASSERT_EQ(STATUS_SUCCESS, Set(k, u"Multi", REG_MULTI_SZ, multi, sizeof multi));
  ASSERT_EQ(STATUS_SUCCESS, SetDword(k, u"Dword", 0xDEADBEEF));
  // Two bytes do not fill a dword, so both the odd size and the type have to survive the file;
  // this is checked at the end.
  ASSERT_EQ(STATUS_SUCCESS, Set(k, u"Short dword", REG_DWORD, binary, 2));
  ASSERT_EQ(STATUS_SUCCESS, Set(k, u"Bin", REG_BINARY, binary, sizeof binary));
  ASSERT_EQ(STATUS_SUCCESS, Set(k, u"Big", REG_BINARY, big.data(), big.size()));
  ASSERT_EQ(STATUS_SUCCESS, Set(k, u"None", REG_NONE, nullptr, 0));
  ASSERT_EQ(STATUS_SUCCESS, Set(k, u"Raw", REG_SZ, unterminated, sizeof unterminated));
  // A line break inside text would split a plain quoted line of the file, so this value tests that
  // it is carried some other way.
  ASSERT_EQ(STATUS_SUCCESS, SetText(k, u"Lines", u"a\nb"));
  ASSERT_EQ(STATUS_SUCCESS, Set(k, u"Qword", REG_QWORD, big.data(), 8));
  ASSERT_EQ(STATUS_SUCCESS, SetText(u, u"Name", u"user"));
  HANDLE vol;
  ObjectName vn(u"\\Registry\\Machine\\SOFTWARE\\Volatile");
  ASSERT_EQ(STATUS_SUCCESS,
            ZwCreateKey(&vol, KEY_ALL_ACCESS, vn.Get(), 0, nullptr, REG_OPTION_VOLATILE, nullptr));
  ZwClose(vol);
  ZwClose(u);
  // Writes the file while the machine stays attached, so it can be read below before any detach.
  ASSERT_EQ(STATUS_SUCCESS, ZwFlushKey(k));
  ZwClose(k);

  // Taken while the volatile key still exists in memory. The later comparison holds only if the
  // dump leaves that key out.
  std::string before = Dump();
  std::string file = ReadHostFile(Folder + "/registry.reg");
  EXPECT_EQ(0u, file.find("REGEDIT4\n\n"));
  EXPECT_NE(std::string::npos, file.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Round \"Trip\"]]\n"));
  // Quotes and backslashes gain a backslash, while characters beyond ASCII are written as UTF-8.
  EXPECT_NE(std::string::npos, file.find("\"Quote\\\"And\\\\Slash\"=\"C:\\\\dir\\\\ \\\"q\\\" caf\xc3\xa9 \xe4\xb8\xad\"\n"));
  EXPECT_NE(std::string::npos, file.find("\"Dword\"=dword:deadbeef\n"));
  EXPECT_NE(std::string::npos, file.find("@=\"default\"\n"));
  EXPECT_NE(std::string::npos, file.find("\"Bin\"=hex:00,01,fe,ff\n"));
  // Expandable text is written as its UTF-16 bytes, low byte first: the percent sign is 25,00 and
  // S is 53,00.
  EXPECT_NE(std::string::npos, file.find("\"Expand\"=hex(2):25,00,53,00"));
  EXPECT_NE(std::string::npos, file.find("\"None\"=hex(0):\n"));
  EXPECT_NE(std::string::npos, file.find("[HKEY_USERS\\S-1-5-21]"));
  EXPECT_EQ(std::string::npos, file.find("Volatile"));

  // Detaching and attaching again makes the store come from the file, so the second dump shows
  // what was really saved.
  NtMachineDetach();
  ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Folder.c_str()));
  std::string after = Dump();
  EXPECT_EQ(before, after);

  HANDLE again;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Registry\\Machine\\SOFTWARE\\ROUND \"TRIP\"]", &again));
  ULONG type;
  std::vector<UCHAR> data;
  ASSERT_EQ(STATUS_SUCCESS, Query(again, u"Raw", &type, &data));
  EXPECT_EQ(static_cast<ULONG>(REG_SZ), type);
  // Two characters of 2 bytes each: the round trip added no terminator.
  EXPECT_EQ(4u, data.size());
  ASSERT_EQ(STATUS_SUCCESS, Query(again, u"Big", &type, &data));
  EXPECT_EQ(big, data);
  ASSERT_EQ(STATUS_SUCCESS, Query(again, u"Short dword", &type, &data));
  EXPECT_EQ(static_cast<ULONG>(REG_DWORD), type);
  EXPECT_EQ(2u, data.size());
  ZwClose(again);
  EXPECT_NE(STATUS_SUCCESS, Open(u"\\Registry\\Machine\\SOFTWARE\\Volatile", &again));
}

TEST_F(Registry, AFreshMachineHasTheStandardKeys) {
  for (auto p : {u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services",
                 u"\\Registry\\Machine\\SOFTWARE", u"\\Registry\\User"}) {
    HANDLE h;
    EXPECT_EQ(STATUS_SUCCESS, Open(p, &h));
    ZwClose(h);
  }
  EXPECT_EQ(STATUS_SUCCESS, RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"")));
  // The path is relative to the services key, so this makes Zev beneath it, where the next write
  // puts its value.
  EXPECT_EQ(STATUS_SUCCESS, RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"Zev")));
  ULONG start = 3;
  EXPECT_EQ(STATUS_SUCCESS,
            RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Zev", u"Start", REG_DWORD, &start, 4));
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
            RtlCheckRegistryKey(RTL_REGISTRY_CONTROL, const_cast<PWSTR>(u"Nothing")));
}

TEST_F(Registry, MalformedLinesAreSkippedAndTheRestLoads) {
  std::string hugeHex;
  // The loop adds one byte more than the limit and the line after it another, so the value is too
  // large by two.
  for (size_t i = 0; i <= nt::reg::kMaxValueData; ++i) hugeHex += "00,";
  hugeHex += "00";
  std::string text =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Good]\r\n"
      "\"ok\"=dword:00000010\r\n"
      "\"no equals\"\n"
      "\"bad dword\"=dword:xyz\n"
      "\"bad hex\"=hex:zz,01\n"
      "\"unterminated=\"abc\n"
      "garbage line\n"
      "\"wrapped\"=hex:01,02,\\\n"
      "  03\n"
      "\"str\"=\"tab\there\"\n"
      "[HKEY_CLASSES_ROOT\\Nope]\n"
      "\"lost\"=dword:00000001\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Unclosed\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Good]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Good\\\\Empty]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Second]\n"
      "@=\"default\"\n"
      "\"huge\"=hex:" + hugeHex + "\n" +
      "\"long\"=\"" + std::string(5 << 20, 'x') + "\"\n" +
      "\"after\"=dword:00000002\n";
  WriteHostFile(Folder + "/registry.reg", text);
  NtMachineDetach();
  // Detach saved over it; write it again before attaching.
  WriteHostFile(Folder + "/registry.reg", text);
  // Warnings go to the standard error stream, so it is captured around the attach alone.
  testing::internal::CaptureStderr();
  ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Folder.c_str()));
  std::string warnings = testing::internal::GetCapturedStderr();
  // Lines count from 1: the header, a blank, the section and "ok" come first, so the line with no
  // equals sign is the fifth.
  EXPECT_NE(std::string::npos, warnings.find("registry.reg:5:"));
  EXPECT_NE(std::string::npos, warnings.find("unknown root key"));
  // The text of "long" is 5 << 20, or 5242880, characters on a single line.
  EXPECT_NE(std::string::npos, warnings.find("line too long"));

  HANDLE h;
  // The key is still there although a later line names it with a leading minus: such a line does
  // not delete it.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Registry\\Machine\\SOFTWARE\\Good", &h));
  ULONG type;
  std::vector<UCHAR> data;
  ASSERT_EQ(STATUS_SUCCESS, Query(h, u"ok", &type, &data));
  // The digits are hexadecimal and stored low byte first. The line ended in a carriage return and
  // line feed, which did not disturb it.
  EXPECT_EQ((std::vector<UCHAR>{0x10, 0, 0, 0}), data);
  ASSERT_EQ(STATUS_SUCCESS, Query(h, u"wrapped", &type, &data));
  // The backslash at the end of the line joins the next one, whose leading spaces are ignored.
  EXPECT_EQ((std::vector<UCHAR>{1, 2, 3}), data);
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Query(h, u"bad dword", &type, &data));
  // The second byte was valid, yet the value is dropped as a whole and not loaded in part.
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Query(h, u"bad hex", &type, &data));
  ZwClose(h);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Registry\\Machine\\SOFTWARE\\Second", &h));
  EXPECT_EQ(STATUS_SUCCESS, Query(h, u"", &type, &data));
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Query(h, u"huge", &type, &data));
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Query(h, u"long", &type, &data));
  // Follows the two refused values in the same section, so loading went on past them under the
  // right key.
  EXPECT_EQ(STATUS_SUCCESS, Query(h, u"after", &type, &data));
  ZwClose(h);
}

// What did not load is said with its line and written back at the next save, under its key
// (or at the end, for a section that did not load): a save never drops what a person wrote.
TEST_F(Registry, MalformedLinesAreKeptForTheNextSave) {
  const std::string text =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n"
      "\"Cut\"=hex:01,02,0\n"
      "\"Wrapped cut\"=hex:01,02,\\\n"
      "  03,0\n"
      "\"Good\"=dword:00000001\n"
      "[HKEY_NOWHERE\\Lost]\n"
      "\"Under it\"=dword:00000002\n";
  // Detached before the file is written, or the save made by the detach would replace it.
  NtMachineDetach();
  WriteHostFile(Folder + "/registry.reg", text);
  testing::internal::CaptureStderr();
  ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Folder.c_str()));
  std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, warnings.find("registry.reg:4: bad hex bytes")) << warnings;
  EXPECT_NE(std::string::npos, warnings.find("registry.reg:5: bad hex bytes")) << warnings;
  HANDLE h;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Registry\\Machine\\SOFTWARE\\Kept", &h));
  ULONG type;
  std::vector<UCHAR> data;
  // The text ends in half a byte, so even the complete bytes 01 and 02 are not loaded.
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Query(h, u"Cut", &type, &data)) << "no stray byte";
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Query(h, u"Wrapped cut", &type, &data));
  EXPECT_EQ(STATUS_SUCCESS, Query(h, u"Good", &type, &data));
  ZwClose(h);

  NtMachineDetach();
  const std::string saved = ReadHostFile(Folder + "/registry.reg");
  // Loaded values come first, then the kept lines in their old order. Good therefore moves ahead
  // of Cut, and the wrapped value keeps its line break and indentation.
  EXPECT_NE(std::string::npos, saved.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n\"Good\"=dword:00000001\n"
                                          "\"Cut\"=hex:01,02,0\n\"Wrapped cut\"=hex:01,02,\\\n  03,0\n"))
      << saved;
  EXPECT_NE(std::string::npos, saved.find("[HKEY_NOWHERE\\Lost]\n\"Under it\"=dword:00000002\n")) << saved;
  // Kept lines stay kept, and the same, across further loads and saves.
  ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Folder.c_str()));
  NtMachineDetach();
  // Equal text also shows that the kept lines are not added a second time at each save.
  EXPECT_EQ(saved, ReadHostFile(Folder + "/registry.reg"));
  // Ends with the machine attached again, undoing the detach above.
  ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Folder.c_str()));
}

// A file that is no registry at all does not load, and the machine is not attached, so nothing
// saves over it.
TEST_F(Registry, AFileThatIsNoRegistryIsRefusedAndLeftAsItIs) {
  struct Row { const char* What; std::string Text; };
  // Two rows give std::string an explicit length, since a plain literal would end at its first
  // NUL.
  const Row rows[] = {
      {"binary", std::string("\x7f" "ELF\0\0\x01[HKEY_USERS\\x]\n", 17)},
      {"no header", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\n\"a\"=dword:00000001\n"},
      {"NUL inside", std::string("REGEDIT4\n\n[HKEY_USERS\\a]\n\0\n", 27)},
  };
  NtMachineDetach();
  for (const Row& row : rows) {
    WriteHostFile(Folder + "/registry.reg", row.Text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(STATUS_REGISTRY_CORRUPT, NtMachineAttach(Folder.c_str())) << row.What;
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("not loaded")) << row.What;
    // No folder means that no machine is attached, which is why the detach below has nothing to
    // save.
    EXPECT_EQ(nullptr, NtMachineFolder()) << row.What;
    // Called even after the refusal, to show that it leaves the file unchanged.
    NtMachineDetach();
    EXPECT_EQ(row.Text, ReadHostFile(Folder + "/registry.reg")) << row.What;
  }
  // Larger than a registry may be: refused without reading it.
  std::filesystem::resize_file(Folder + "/registry.reg", (64u << 20) + 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(STATUS_REGISTRY_CORRUPT, NtMachineAttach(Folder.c_str()));
  testing::internal::GetCapturedStderr();
  // One byte over 64 MiB, or 67108865 bytes. The size alone is compared, which avoids reading the
  // file back.
  EXPECT_EQ((64u << 20) + 1, std::filesystem::file_size(Folder + "/registry.reg"));
  // The oversized file has to go first, or the attach below would be refused as well.
  std::filesystem::remove(Folder + "/registry.reg");
  ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Folder.c_str()));
}

TEST_F(Registry, OversizedValuesAreRefused) {
  HANDLE k = Create(u"\\Registry\\Machine\\SOFTWARE\\Big");
  // One byte past the limit, the smallest size that must be refused.
  std::vector<UCHAR> big(nt::reg::kMaxValueData + 1);
  EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Set(k, u"v", REG_BINARY, big.data(), big.size()));
  // A null pointer is refused when the size is not zero; with a size of zero it is accepted, as
  // the empty value of the round trip test shows.
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Set(k, u"v", REG_BINARY, nullptr, 4));
  ZwClose(k);
}

}  // namespace
