// The diagnostics device as a program sees it: through the user-mode stand-in, over the socket,
// served by a machine host the first request starts. Each test process has a machine of its
// own (machine_environment.cpp) and stops its host at the end.
#include <gtest/gtest.h>
#include <hostlink/channel.h>
#include <unistd.h>
#include <windows.h>
#include <diag/wire/diag_ioctl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

HANDLE OpenDiag(DWORD Access) {
  return CreateFileA("\\\\.\\BQDIAGV", Access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// One request with a block of Size bytes both ways; the device's answer, or the error.
struct Answer {
  BOOL Ok;
  DWORD Error;
  DWORD Returned;
  std::vector<uint8_t> Block;
  ULONG Word(size_t I) const {
    ULONG v;
    std::memcpy(&v, Block.data() + 4 * I, 4);
    return v;
  }
};
Answer Ask(HANDLE Device, DWORD Code, std::vector<ULONG> Words, size_t Size = DIAG_MIN_BLOCK, const char* Text = nullptr) {
  Answer a{};
  a.Block.assign(Size, 0);
  if (!Words.empty()) std::memcpy(a.Block.data(), Words.data(), std::min(Size, Words.size() * 4));
  if (Text) std::memcpy(a.Block.data() + DIAG_TEXT_OFFSET, Text, std::strlen(Text));
  SetLastError(0);
  a.Ok = DeviceIoControl(Device, Code, a.Block.data(), DWORD(Size), a.Block.data(), DWORD(Size), &a.Returned, nullptr);
  a.Error = GetLastError();
  return a;
}

TEST(DiagThroughTheHost, WriteListReadAndRefusals) {
  HANDLE writer = OpenDiag(GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer) << GetLastError();
  EXPECT_EQ(50u, Ask(writer, DIAG_IOCTL_VERSION, {}).Word(0));
  const ULONG changes = Ask(writer, DIAG_IOCTL_CHANGE_COUNT, {}).Word(0);

  // A window of the program's own, with a line in it.
  Answer made = Ask(writer, DIAG_IOCTL_CREATE_WINDOW, {}, 32);
  std::memcpy(made.Block.data(), "Program", 8);
  made.Ok = DeviceIoControl(writer, DIAG_IOCTL_CREATE_WINDOW, made.Block.data(), 32, made.Block.data(), 32, &made.Returned, nullptr);
  ASSERT_TRUE(made.Ok);
  const ULONG window = made.Word(0);
  ASSERT_NE(0u, window);
  EXPECT_NE(changes, Ask(writer, DIAG_IOCTL_CHANGE_COUNT, {}).Word(0));
  ASSERT_TRUE(Ask(writer, DIAG_IOCTL_WRITE_TEXT, {window}, 32, "hello from user mode\n").Ok);

  // Found by name, read back through a reader of a read-only handle.
  HANDLE reader = OpenDiag(GENERIC_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  ULONG id = 0;
  for (ULONG i = 0; i < 8 && !id; ++i) {
    Answer n = Ask(reader, DIAG_IOCTL_WINDOW_NAME, {i, 20}, 24);
    if (n.Word(0) && std::string(reinterpret_cast<char*>(n.Block.data() + 4)) == "Program") id = n.Word(0);
  }
  ASSERT_NE(0u, id);
  const ULONG r = Ask(reader, DIAG_IOCTL_OPEN_READER, {id}).Word(0);
  ASSERT_NE(0u, r);
  Answer state = Ask(reader, DIAG_IOCTL_READER_STATE, {r});
  ASSERT_EQ(state.Word(0) + 1, state.Word(1)) << "one whole line";
  Answer line = Ask(reader, DIAG_IOCTL_READ_LINE, {r, state.Word(0), 0, 64}, 64);
  ASSERT_TRUE(line.Ok);
  EXPECT_EQ("hello from user mode", std::string(reinterpret_cast<char*>(line.Block.data()), 20));

  // Refusals travel back as errors: writing through a read-only handle, a block shorter than
  // every request's, a name room of 0, an unknown request, a handle never given out.
  EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), Ask(reader, DIAG_IOCTL_WRITE_TEXT, {window}, 32, "x").Error);
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), Ask(reader, DIAG_IOCTL_VERSION, {}, 8).Error);
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), Ask(reader, DIAG_IOCTL_WINDOW_NAME, {0, 0}, 16).Error);
  EXPECT_FALSE(Ask(reader, DiagControlCode(17), {}).Ok);
  EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), Ask(reinterpret_cast<HANDLE>(0x7000), DIAG_IOCTL_VERSION, {}).Error);

  // What a handle took goes with it: the reader, then the window its writer made.
  EXPECT_TRUE(CloseHandle(reader));
  EXPECT_TRUE(CloseHandle(writer));
  EXPECT_FALSE(CloseHandle(writer)) << "closed once";
  HANDLE again = OpenDiag(GENERIC_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, again);
  for (ULONG i = 0; i < 8; ++i) {
    Answer n = Ask(again, DIAG_IOCTL_WINDOW_NAME, {i, 20}, 24);
    if (!n.Word(0)) break;
    EXPECT_NE("Program", std::string(reinterpret_cast<char*>(n.Block.data() + 4)));
  }
  CloseHandle(again);
}

// Every writing request travels whole: a value behind the window's handle in one block.
TEST(DiagThroughTheHost, EveryWritingRequestReachesTheWindow) {
  HANDLE h = OpenDiag(GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  Answer made = Ask(h, DIAG_IOCTL_CREATE_WINDOW, {0x73746F4Cu, 0});  // "Lots"
  ASSERT_TRUE(made.Ok);
  const ULONG w = made.Word(0);
  struct Row { DWORD Code; std::vector<ULONG> Value; };
  const Row rows[] = {
      {DIAG_IOCTL_WRITE_CHAR, {'('}},          {DIAG_IOCTL_WRITE_HEX_BYTE, {0x5A}},
      {DIAG_IOCTL_WRITE_HEX_WORD, {0xC0DE}},   {DIAG_IOCTL_WRITE_HEX_DWORD, {0xDEADBEEF}},
      {DIAG_IOCTL_WRITE_DECIMAL, {1234}},      {DIAG_IOCTL_WRITE_WIDE_CHAR, {0x263A}},
      {DIAG_IOCTL_WRITE_WIDE_TEXT, {0x0029u}}, {DIAG_IOCTL_WRITE_CHAR, {'\n'}},
  };
  for (const Row& row : rows) {
    std::vector<ULONG> words = {w};
    words.insert(words.end(), row.Value.begin(), row.Value.end());
    EXPECT_TRUE(Ask(h, row.Code, words).Ok) << row.Code;
  }
  ULONG id = 0;
  for (ULONG i = 0; i < 8 && !id; ++i) {
    Answer n = Ask(h, DIAG_IOCTL_WINDOW_NAME, {i, 8});
    if (n.Word(0) && std::string(reinterpret_cast<char*>(n.Block.data() + 4)) == "Lots") id = n.Word(0);
  }
  const ULONG reader = Ask(h, DIAG_IOCTL_OPEN_READER, {id}).Word(0);
  ASSERT_NE(0u, reader);
  Answer line = Ask(h, DIAG_IOCTL_READ_LINE, {reader, 0, 0, 64}, 64);
  EXPECT_EQ("(5AC0DEDEADBEEF1234_)", std::string(reinterpret_cast<char*>(line.Block.data()), line.Returned));
  EXPECT_TRUE(Ask(h, DIAG_IOCTL_TRIM, {w, 0}).Ok);
  EXPECT_EQ(1u, Ask(h, DIAG_IOCTL_READER_STATE, {reader}).Word(0)) << "trimmed to no whole line";
  EXPECT_TRUE(Ask(h, DIAG_IOCTL_NOP, {}).Ok);
  EXPECT_TRUE(Ask(h, DIAG_IOCTL_DELETE_WINDOW, {w}).Ok);
  EXPECT_EQ(1u, Ask(h, DIAG_IOCTL_READER_STATE, {reader}).Word(3)) << "no writer left";
  EXPECT_TRUE(Ask(h, DIAG_IOCTL_CLOSE_READER, {reader}).Ok);
  EXPECT_FALSE(Ask(h, DIAG_IOCTL_CLOSE_READER, {reader}).Ok) << "closed once";
  CloseHandle(h);
}

TEST(DiagThroughTheHost, NamesOutsideTheDeviceSpaceAreNotOpened) {
  struct Row { const char* Name; DWORD Error; };
  for (Row row : {Row{"relative\\file", DWORD(ERROR_PATH_NOT_FOUND)}, Row{"\\\\.\\NOSUCHDEVICE", DWORD(ERROR_FILE_NOT_FOUND)},
                  // A name outside ASCII is a name of the code page: no device has this one.
                  Row{"\\\\.\\BQDIAGV\xE9", DWORD(ERROR_FILE_NOT_FOUND)}}) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(row.Name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) << row.Name;
    EXPECT_EQ(row.Error, GetLastError()) << row.Name;
  }
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA("\\\\.\\BQDIAGV", GENERIC_READ, 0, nullptr, 9, 0, nullptr));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
}

}  // namespace
