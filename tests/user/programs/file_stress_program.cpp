// One program of the file stress test: carries out its plan (file_stress_plan.h) in a folder
// through the file calls, writing in chunks of odd sizes.
//   file_stress_program DIR PROGRAM SEED STEPS
// Ends with 0, or with 100 + the failing step's kind and prints the step and the error.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_stress_plan.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kFailureBase = 100;

// Writes Size bytes of the step's data at Offset, in chunks whose sizes come from the seed.
bool WriteData(HANDLE File, uint32_t Offset, uint32_t Size, uint32_t Seed) {
  LARGE_INTEGER at;
  at.QuadPart = Offset;
  if (!SetFilePointerEx(File, at, nullptr, FILE_BEGIN)) return false;
  std::string data(Size, '\0');
  for (uint32_t j = 0; j < Size; ++j) data[j] = stress::DataByte(Seed, j);
  stress::Random chunks{Seed};
  for (uint32_t done = 0; done < Size;) {
    DWORD n = std::min<DWORD>(Size - done, chunks.Below(8191) + 1), wrote = 0;
    if (!WriteFile(File, data.data() + done, n, &wrote, nullptr) || wrote != n) return false;
    done += n;
  }
  return true;
}

bool Carry(const std::string& Dir, const stress::Step& S, const std::string& Name, const std::string& Other) {
  const std::string path = Dir + "\\" + Name;
  switch (S.What) {
    case stress::Kind::Rewrite:
    case stress::Kind::WriteAt:
    case stress::Kind::Truncate: {
      const DWORD disposition = S.What == stress::Kind::Rewrite ? CREATE_ALWAYS : OPEN_EXISTING;
      HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (f == INVALID_HANDLE_VALUE) return false;
      bool ok;
      if (S.What == stress::Kind::Truncate) {
        LARGE_INTEGER at;
        at.QuadPart = S.Offset;
        ok = SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && SetEndOfFile(f);
      } else {
        ok = WriteData(f, S.What == stress::Kind::Rewrite ? 0 : S.Offset, S.Size, S.DataSeed);
      }
      return CloseHandle(f) && ok;
    }
    case stress::Kind::Delete:
      return DeleteFileA(path.c_str());
    case stress::Kind::Rename:
      return MoveFileA(path.c_str(), (Dir + "\\" + Other).c_str());
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: file_stress_program DIR PROGRAM SEED STEPS\n");
    return 1;
  }
  const std::string dir = argv[1];
  const int program = std::atoi(argv[2]);
  const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const int steps = std::atoi(argv[4]);
  stress::Model files;
  int step = 0, failed = -1;
  stress::Walk(program, seed, steps, &files, [&](const stress::Step& S, const std::string& Name, const std::string& Other) {
    ++step;
    if (Carry(dir, S, Name, Other)) return true;
    failed = static_cast<int>(S.What);
    std::fprintf(stderr, "file_stress_program %d: step %d (kind %d on %s) failed with %lu\n", program, step, failed,
                 Name.c_str(), static_cast<unsigned long>(GetLastError()));
    return false;
  });
  return failed < 0 ? 0 : kFailureBase + failed;
}
