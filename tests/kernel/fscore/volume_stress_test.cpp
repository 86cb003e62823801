// Several callers at once creating, writing, reading and deleting files of random sizes on one
// volume; every byte is checked against a model at the end, and again after the volume was
// dismounted and mounted anew.
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "volume_fixture.h"

namespace {

using Stress = VolumeTest;

constexpr int CALLERS = 4;
constexpr int STEPS = 40;
constexpr int NAMES_PER_CALLER = 5;
constexpr size_t MAX_SIZE = 70000;

// Calls from a caller's own thread, which holds no system lock.
NTSTATUS OpenFile(const std::u16string& Path, ULONG Disposition, PFILE_OBJECT* File, ULONG Options = 0,
                  ACCESS_MASK Extra = 0) {
  std::u16string full = u"\\??\\E:" + Path;
  return NtCreateFileObject(full.c_str(), FILE_GENERIC_READ | FILE_GENERIC_WRITE | Extra,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, Disposition,
                            Options | FILE_SYNCHRONOUS_IO_NONALERT, File, nullptr);
}

std::string ReadAll(PFILE_OBJECT File, size_t Expected) {
  std::string buffer(Expected + 16, '\0');
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at{};
  NTSTATUS s = NtReadFileObject(File, buffer.data(), static_cast<ULONG>(buffer.size()), &at, &iosb);
  if (s == STATUS_END_OF_FILE) return "";
  buffer.resize(NT_SUCCESS(s) ? iosb.Information : 0);
  return buffer;
}

struct Caller {
  int Id;
  std::map<std::u16string, std::string> Model;
  std::vector<std::string> Errors;
  std::map<std::u16string, std::string> History;  // what was done to each name

  std::u16string Name(int N) const {
    return u"\\c" + std::u16string(1, static_cast<char16_t>(u'0' + Id)) + u"_" +
           std::u16string(1, static_cast<char16_t>(u'0' + N));
  }
  void Note(const char* What, NTSTATUS S) {
    Errors.push_back(std::string(What) + " " + std::to_string(static_cast<ULONG>(S)));
  }

  void Run() {
    std::mt19937 random(1000 + Id);
    for (int step = 0; step < STEPS; ++step) {
      std::u16string name = Name(static_cast<int>(random() % NAMES_PER_CALLER));
      int op = static_cast<int>(random() % 4);
      bool exists = Model.count(name) != 0;
      PFILE_OBJECT f = nullptr;
      if (op == 3 && exists) {
        NTSTATUS s = OpenFile(name, FILE_OPEN, &f, FILE_DELETE_ON_CLOSE, DELETE);
        if (!NT_SUCCESS(s)) { Note("delete open", s); continue; }
        NtCloseFile(f);
        Model.erase(name);
        History[name] += "delete; ";
        continue;
      }
      if (op == 2 && exists) {
        NTSTATUS s = OpenFile(name, FILE_OPEN, &f);
        if (!NT_SUCCESS(s)) { Note("read open", s); continue; }
        std::string content = ReadAll(f, Model[name].size());
        if (content != Model[name]) {
          size_t at = 0;
          while (at < content.size() && at < Model[name].size() && content[at] == Model[name][at]) ++at;
          Errors.push_back("step " + std::to_string(step) + ": read " + std::to_string(content.size()) +
                           " bytes of " + std::to_string(Model[name].size()) + ", first difference at " +
                           std::to_string(at) + " after " + History[name]);
        }
        NtCloseFile(f);
        continue;
      }
      // Write: a new or overwritten file, or an append, of a random size.
      size_t size = random() % MAX_SIZE;
      std::string data(size, '\0');
      for (char& c : data) c = static_cast<char>(random());
      bool append = op == 1 && exists;
      NTSTATUS s = OpenFile(name, append ? FILE_OPEN : FILE_OVERWRITE_IF, &f,
                            (step % 2) ? FILE_NO_INTERMEDIATE_BUFFERING : 0);
      if (!NT_SUCCESS(s)) { Note("write open", s); continue; }
      LARGE_INTEGER at;
      at.QuadPart = append ? static_cast<LONGLONG>(Model[name].size()) : 0;
      IO_STATUS_BLOCK iosb{};
      if (size) s = NtWriteFileObject(f, data.data(), static_cast<ULONG>(size), &at, &iosb);
      if (!NT_SUCCESS(s)) Note("write", s);
      NtCloseFile(f);
      if (NT_SUCCESS(s)) Model[name] = append ? Model[name] + data : data;
      History[name] += std::string(append ? "append " : "write ") + std::to_string(size) +
                       ((step % 2) ? " uncached; " : " cached; ");
    }
  }
};

void CheckAgainstModels(std::vector<Caller>& Callers) {
  for (Caller& c : Callers) {
    for (int n = 0; n < NAMES_PER_CALLER; ++n) {
      std::u16string name = c.Name(n);
      PFILE_OBJECT f;
      NTSTATUS s = OpenFile(name, FILE_OPEN, &f);
      auto it = c.Model.find(name);
      if (it == c.Model.end()) {
        EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, s);
        continue;
      }
      ASSERT_EQ(STATUS_SUCCESS, s);
      std::string content = ReadAll(f, it->second.size());
      EXPECT_EQ(it->second.size(), content.size());
      EXPECT_TRUE(content == it->second) << "caller " << c.Id << " file " << n;
      NtCloseFile(f);
    }
  }
}

TEST_F(Stress, CallersAtOnceLeaveEveryByteAsTheirModelsSay) {
  // Deleted files' handles come back for new files on every build, not only where the heap
  // happens to hand out a freed node's address again.
  formatter.ReuseHandles = 1;
  std::vector<Caller> callers;
  for (int i = 0; i < CALLERS; ++i) callers.push_back(Caller{i, {}, {}, {}});
  Unlocked([&] {
    std::vector<std::thread> threads;
    for (Caller& c : callers) threads.emplace_back([&c] { c.Run(); });
    for (std::thread& t : threads) t.join();
    return 0;
  });
  for (Caller& c : callers)
    for (const std::string& e : c.Errors) ADD_FAILURE() << "caller " << c.Id << ": " << e;
  Unlocked([&] {
    CheckAgainstModels(callers);
    return 0;
  });
  // The volume goes (flushed and dismounted) and the next open mounts it anew.
  Unlocked([] {
    NtShutdownSystem();
    return 0;
  });
  ASSERT_EQ(nullptr, TestCdRom::Device->Vpb->DeviceObject);
  Unlocked([&] {
    CheckAgainstModels(callers);
    return 0;
  });
  EXPECT_NE(nullptr, TestCdRom::Device->Vpb->DeviceObject);
}

}  // namespace
