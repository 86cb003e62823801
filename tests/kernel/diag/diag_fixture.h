// Helpers of the channel's tests: the runtime library and the channel loaded once per process
// from the folder of the test program, and a client of the device as user mode would use it.
#pragma once
#include <gtest/gtest.h>
#include <limits.h>
#include <ntddk.h>
#include <nt/loader.h>
#include <unistd.h>
#include <zevrtl.h>

#include <diag/wire/diag_ioctl.h>
#include <diag_service.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

inline std::string BinaryFolder() {
  char path[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string s(path, n > 0 ? static_cast<size_t>(n) : 0);
  return s.substr(0, s.rfind('/'));
}

inline NTSTATUS LoadDriver(const char* File, PCWSTR Service) {
  PDRIVER_OBJECT driver;
  return NtLoadDriverImage((BinaryFolder() + "/" + File).c_str(), Service, nullptr, &driver);
}

// The published table, after loading both drivers the first time.
inline const DiagService* Channel() {
  static const DiagService* table = [] {
    EXPECT_EQ(STATUS_SUCCESS, LoadDriver("ZEVRTL_M.sys", u"ZEVRTL_M"));
    EXPECT_EQ(STATUS_SUCCESS, LoadDriver("ZEVDiagM.sys", u"ZEVDiagM"));
    return reinterpret_cast<const DiagService*>(
        static_cast<ULONG_PTR>(GetSystemProperty(DIAG_SERVICE_PROPERTY)));
  }();
  return table;
}

// One handle of "\\.\BQDIAGV".
class DiagClient {
 public:
  explicit DiagClient(ACCESS_MASK Access = FILE_GENERIC_READ | FILE_GENERIC_WRITE) {
    Channel();
    Status = NtCreateFileObject(u"\\??\\BQDIAGV", Access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, &File, nullptr);
  }
  ~DiagClient() { Close(); }
  DiagClient(const DiagClient&) = delete;
  DiagClient& operator=(const DiagClient&) = delete;

  void Close() {
    if (File) NtCloseFile(File);
    File = nullptr;
  }

  // Request n with a block of Size bytes that starts with Words; *Reply gets the reply length.
  NTSTATUS Send(ULONG Code, std::vector<UCHAR>& Block, ULONG InLength, ULONG OutLength,
                ULONG* Reply = nullptr) {
    ULONG returned = 0;
    NTSTATUS s = NtDeviceIoControl(File, Code, Block.data(), InLength, Block.data(), OutLength,
                                   &returned);
    if (Reply) *Reply = returned;
    return s;
  }
  NTSTATUS Words(ULONG Code, std::vector<ULONG> In, std::vector<ULONG>* Out = nullptr) {
    std::vector<UCHAR> block(DIAG_MIN_BLOCK);
    if (!In.empty()) std::memcpy(block.data(), In.data(), In.size() * 4);
    NTSTATUS s = Send(Code, block, DIAG_MIN_BLOCK, DIAG_MIN_BLOCK);
    if (Out) {
      Out->resize(4);
      std::memcpy(Out->data(), block.data(), DIAG_MIN_BLOCK);
    }
    return s;
  }
  ULONG Word(ULONG Code, std::vector<ULONG> In = {}) {
    std::vector<ULONG> out;
    EXPECT_EQ(STATUS_SUCCESS, Words(Code, std::move(In), &out));
    return out[0];
  }
  // A block carrying a window handle and a payload from byte 4.
  NTSTATUS Write(ULONG Code, ULONG Window, const void* Payload, ULONG Length) {
    std::vector<UCHAR> block(4 + Length < DIAG_MIN_BLOCK ? DIAG_MIN_BLOCK : 4 + Length);
    std::memcpy(block.data(), &Window, 4);
    std::memcpy(block.data() + 4, Payload, Length);
    return Send(Code, block, static_cast<ULONG>(block.size()), DIAG_MIN_BLOCK);
  }

  // Id of the window of that name (as the channel cut it), or 0.
  ULONG IdOf(const std::string& Name) {
    for (ULONG i = 0;; ++i) {
      std::vector<UCHAR> block(4 + 50);
      ULONG request[2] = {i, 50};
      std::memcpy(block.data(), request, sizeof request);
      if (Send(DIAG_IOCTL_WINDOW_NAME, block, DIAG_MIN_BLOCK, 54) != STATUS_SUCCESS) return 0;
      ULONG id;
      std::memcpy(&id, block.data(), 4);
      if (!id) return 0;
      if (Name == reinterpret_cast<const char*>(block.data() + 4)) return id;
    }
  }
  ULONG OpenReader(const std::string& Name) { return Word(DIAG_IOCTL_OPEN_READER, {IdOf(Name)}); }
  DiagReaderState State(ULONG Reader) {
    std::vector<ULONG> out;
    EXPECT_EQ(STATUS_SUCCESS, Words(DIAG_IOCTL_READER_STATE, {Reader}, &out));
    return {out[0], out[1], out[2], out[3]};
  }
  std::string ReadLine(ULONG Reader, ULONG Line, ULONG Column = 0, ULONG Max = 255) {
    std::vector<UCHAR> block(256);
    ULONG request[4] = {Reader, Line, Column, Max};
    std::memcpy(block.data(), request, sizeof request);
    ULONG n = 0;
    EXPECT_EQ(STATUS_SUCCESS, Send(DIAG_IOCTL_READ_LINE, block, DIAG_MIN_BLOCK, 256, &n));
    return std::string(reinterpret_cast<const char*>(block.data()), n);
  }
  // Every held line, the open one last.
  std::vector<std::string> Lines(ULONG Reader) {
    DiagReaderState s = State(Reader);
    std::vector<std::string> lines;
    for (ULONG n = s.FirstLine; n != s.NextLine + 1; ++n) lines.push_back(ReadLine(Reader, n));
    return lines;
  }

  PFILE_OBJECT File = nullptr;
  NTSTATUS Status;
};

// A window made through the service table, with a reader on it.
struct TracedWindow {
  explicit TracedWindow(const std::string& Name) : Name(Name) {
    Handle = Channel()->DiagCreateWindow(Name.c_str());
    Reader = Client.OpenReader(Name);
  }
  ~TracedWindow() { Channel()->DiagDeleteWindow(Handle); }
  void Write(const std::string& Text) { Channel()->DiagWriteText(Handle, Text.c_str()); }
  std::vector<std::string> Lines() { return Client.Lines(Reader); }
  DiagReaderState State() { return Client.State(Reader); }

  std::string Name;
  ULONG Handle;
  DiagClient Client;
  ULONG Reader;
};

// Whether a line of the window matches the pattern whole; the window's lines when none does.
inline ::testing::AssertionResult HasLine(const std::vector<std::string>& Lines, const std::string& Pattern) {
  std::regex re(Pattern);
  for (const auto& l : Lines)
    if (std::regex_match(l, re)) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "no line matches " << Pattern << "; the window holds:";
  for (const auto& l : Lines) failure << "\n  " << l;
  return failure;
}
