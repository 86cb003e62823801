// Copies a folder tree between drives of the machine through the ordinary file calls, and lists
// or compares trees, for checking what a disc holds after it went and came back.
//
//   folder_copy copy SOURCE TARGET      copies every file and folder under SOURCE into TARGET
//   folder_copy list FOLDER             prints every folder and file with its size
//   folder_copy compare SOURCE TARGET   byte-for-byte; says what differs
//   folder_copy space DRIVE             the drive's size and free space, in bytes
//   folder_copy move FROM TO            renames or moves a file or a folder
//   folder_copy delete PATH             deletes a file, or a folder with all it holds
//   folder_copy fill FILE FOLDER        copies FILE into FOLDER as fill_1, fill_2 ... until the
//                                       drive is full (the copy cut short by that stays)
//
// Exit code 0 when everything worked, 1 when something differs or failed, 2 for a bad command.
#include <windows.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "folder_walk.h"

namespace {

constexpr DWORD kChunk = 256 * 1024;
// A long copy says how far it is this often (on standard error, so listings stay clean).
constexpr auto kProgressEvery = std::chrono::seconds(2);

// How far a copy is: files and bytes done of all, shown now and then.
class CopyProgress {
 public:
  CopyProgress(ULONG Files, ULONGLONG Bytes) : Files_(Files), Bytes_(Bytes), Last_(Clock::now()) {}
  void Done(ULONG Files, ULONGLONG Bytes) {
    const Clock::time_point now = Clock::now();
    if (now - Last_ < kProgressEvery) return;
    Last_ = now;
    const unsigned percent = Bytes_ ? unsigned(Bytes * 100 / Bytes_) : 100;
    std::fprintf(stderr, "copying: %u%%, %lu of %lu files, %.1f of %.1f MB\n", percent, (unsigned long)Files,
                 (unsigned long)Files_, Bytes / 1e6, Bytes_ / 1e6);
  }

 private:
  using Clock = std::chrono::steady_clock;
  ULONG Files_;
  ULONGLONG Bytes_;
  Clock::time_point Last_;
};

// Says so when Folder is not a folder of the machine (missing, or a file).
bool IsFolder(const std::string& Folder) {
  const DWORD attributes = GetFileAttributesA(Folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  std::fprintf(stderr, "no folder %s (error %lu)\n", Folder.c_str(),
               (unsigned long)(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY));
  return false;
}

HANDLE OpenForReading(const std::string& Path) {
  return CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Reads up to Room bytes; false on a failed read.
bool ReadChunk(HANDLE File, std::vector<char>* Buffer, DWORD* Got) {
  return ReadFile(File, Buffer->data(), DWORD(Buffer->size()), Got, nullptr) != FALSE;
}

// The error of the last failed call, kept across the calls that clean up after it.
DWORD g_LastCopyError = 0;

bool CopyOneFile(const std::string& From, const std::string& To, ULONGLONG* Bytes, ULONG FilesDone,
                 CopyProgress* Progress) {
  HANDLE in = OpenForReading(From);
  if (in == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s (error %lu)\n", From.c_str(), (unsigned long)GetLastError());
    return false;
  }
  HANDLE out = CreateFileA(To.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    g_LastCopyError = GetLastError();
    std::fprintf(stderr, "cannot create %s (error %lu)\n", To.c_str(), (unsigned long)g_LastCopyError);
    CloseHandle(in);
    return false;
  }
  std::vector<char> buffer(kChunk);
  bool ok = true;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadChunk(in, &buffer, &got)) {
      std::fprintf(stderr, "cannot read %s (error %lu)\n", From.c_str(), (unsigned long)GetLastError());
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) {
      g_LastCopyError = GetLastError();
      std::fprintf(stderr, "cannot write %s (error %lu)\n", To.c_str(), (unsigned long)g_LastCopyError);
      ok = false;
      break;
    }
    *Bytes += got;
    Progress->Done(FilesDone, *Bytes);
  }
  CloseHandle(in);
  // A close that fails loses what the file system still held.
  if (!CloseHandle(out)) {
    g_LastCopyError = GetLastError();
    std::fprintf(stderr, "closing %s failed (error %lu)\n", To.c_str(), (unsigned long)g_LastCopyError);
    ok = false;
  }
  return ok;
}

int Copy(const std::string& Source, const std::string& Target) {
  if (!IsFolder(Source)) return 1;
  std::vector<TreeEntry> tree;
  if (!WalkTree(Source, &tree)) {
    std::fprintf(stderr, "cannot list %s (error %lu)\n", Source.c_str(), (unsigned long)GetLastError());
    return 1;
  }
  // A target folder that is there already (a drive's root among them) is copied into.
  const DWORD targetAttributes = GetFileAttributesA(Target.c_str());
  const bool targetIsFolder =
      targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!targetIsFolder && !CreateDirectoryA(Target.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "cannot make %s (error %lu)\n", Target.c_str(), (unsigned long)GetLastError());
    return 1;
  }
  ULONGLONG bytes = 0, allBytes = 0;
  ULONG files = 0, folders = 0, allFiles = 0;
  for (const TreeEntry& e : tree) {
    if (e.Directory) continue;
    allFiles++;
    allBytes += e.Size;
  }
  CopyProgress progress(allFiles, allBytes);
  for (const TreeEntry& e : tree) {
    std::string to = JoinPath(Target, e.Relative);
    if (e.Directory) {
      if (!CreateDirectoryA(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "cannot make %s (error %lu)\n", to.c_str(), (unsigned long)GetLastError());
        return 1;
      }
      folders++;
    } else {
      if (!CopyOneFile(JoinPath(Source, e.Relative), to, &bytes, files, &progress)) return 1;
      files++;
      progress.Done(files, bytes);
    }
  }
  std::printf("copied %lu files in %lu folders, %llu bytes, from %s to %s\n", (unsigned long)files,
              (unsigned long)folders, (unsigned long long)bytes, Source.c_str(), Target.c_str());
  return 0;
}

int List(const std::string& Folder) {
  if (!IsFolder(Folder)) return 1;
  std::vector<TreeEntry> tree;
  if (!WalkTree(Folder, &tree)) {
    std::fprintf(stderr, "cannot list %s (error %lu)\n", Folder.c_str(), (unsigned long)GetLastError());
    return 1;
  }
  for (const TreeEntry& e : tree) {
    if (e.Directory) std::printf("%12s  %s\\\n", "<folder>", e.Relative.c_str());
    else std::printf("%12llu  %s\n", (unsigned long long)e.Size, e.Relative.c_str());
  }
  return 0;
}

// Names on a disc compare without regard to case, as the drive's file system finds them.
bool SameName(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); i++)
    if (std::tolower((unsigned char)A[i]) != std::tolower((unsigned char)B[i])) return false;
  return true;
}

bool SameBytes(const std::string& A, const std::string& B) {
  HANDLE a = OpenForReading(A), b = OpenForReading(B);
  bool same = a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE;
  std::vector<char> x(kChunk), y(kChunk);
  while (same) {
    DWORD gotA = 0, gotB = 0;
    if (!ReadChunk(a, &x, &gotA) || !ReadChunk(b, &y, &gotB) || gotA != gotB) same = false;
    else if (gotA == 0) break;
    else same = std::memcmp(x.data(), y.data(), gotA) == 0;
  }
  if (a != INVALID_HANDLE_VALUE) CloseHandle(a);
  if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
  return same;
}

int Compare(const std::string& Source, const std::string& Target) {
  if (!IsFolder(Source) || !IsFolder(Target)) return 1;
  std::vector<TreeEntry> left, right;
  if (!WalkTree(Source, &left) || !WalkTree(Target, &right)) {
    std::fprintf(stderr, "cannot list %s or %s\n", Source.c_str(), Target.c_str());
    return 1;
  }
  ULONG differ = 0, files = 0;
  for (const TreeEntry& e : left) {
    const TreeEntry* match = nullptr;
    for (const TreeEntry& r : right)
      if (SameName(r.Relative, e.Relative)) match = &r;
    if (!match || match->Directory != e.Directory) {
      std::printf("missing: %s\n", e.Relative.c_str());
      differ++;
    } else if (!e.Directory) {
      files++;
      if (match->Size != e.Size || !SameBytes(JoinPath(Source, e.Relative), JoinPath(Target, e.Relative))) {
        std::printf("differs: %s\n", e.Relative.c_str());
        differ++;
      }
    }
  }
  if (right.size() > left.size()) {
    std::printf("%s holds %zu more entries\n", Target.c_str(), right.size() - left.size());
    differ++;
  }
  if (differ) return 1;
  std::printf("all %lu files of %s are identical in %s\n", (unsigned long)files, Source.c_str(), Target.c_str());
  return 0;
}

int Space(const std::string& Root) {
  ULARGE_INTEGER available, total, free;
  if (!GetDiskFreeSpaceExA(Root.c_str(), &available, &total, &free)) {
    std::fprintf(stderr, "cannot ask %s for its free space (error %lu)\n", Root.c_str(),
                 (unsigned long)GetLastError());
    return 1;
  }
  std::printf("%s total %llu bytes, free %llu bytes, available %llu bytes\n", Root.c_str(),
              (unsigned long long)total.QuadPart, (unsigned long long)free.QuadPart,
              (unsigned long long)available.QuadPart);
  return 0;
}

int Move(const std::string& From, const std::string& To) {
  if (MoveFileA(From.c_str(), To.c_str())) return 0;
  std::fprintf(stderr, "cannot move %s to %s (error %lu)\n", From.c_str(), To.c_str(), (unsigned long)GetLastError());
  return 1;
}

int Delete(const std::string& Path) {
  const DWORD attributes = GetFileAttributesA(Path.c_str());
  bool ok = attributes != INVALID_FILE_ATTRIBUTES;
  if (ok && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    std::vector<TreeEntry> tree;
    ok = WalkTree(Path, &tree);
    // Children before their parents.
    for (auto e = tree.rbegin(); ok && e != tree.rend(); ++e) {
      const std::string full = JoinPath(Path, e->Relative);
      ok = e->Directory ? RemoveDirectoryA(full.c_str()) : DeleteFileA(full.c_str());
    }
    ok = ok && RemoveDirectoryA(Path.c_str());
  } else if (ok) {
    ok = DeleteFileA(Path.c_str());
  }
  if (ok) return 0;
  std::fprintf(stderr, "cannot delete %s (error %lu)\n", Path.c_str(), (unsigned long)GetLastError());
  return 1;
}

// Copies File into Folder until the drive says it is full: every copy but the one cut short
// stays whole. Any other failure is one. The copy cut short is left as the drive kept it: on a
// disc written only at its end, deleting it gives no room back.
int Fill(const std::string& File, const std::string& Folder) {
  if (!CreateDirectoryA(Folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "cannot make %s (error %lu)\n", Folder.c_str(), (unsigned long)GetLastError());
    return 1;
  }
  ULONGLONG bytes = 0;
  CopyProgress progress(0, 0);
  for (ULONG n = 1;; n++) {
    const std::string to = JoinPath(Folder, "fill_" + std::to_string(n));
    g_LastCopyError = 0;
    if (CopyOneFile(File, to, &bytes, n - 1, &progress)) continue;
    const DWORD error = g_LastCopyError;
    if (error != ERROR_DISK_FULL) return 1;
    std::printf("%lu copies of %s fill %s; the next found the drive full (error %lu)\n", (unsigned long)(n - 1),
                File.c_str(), Folder.c_str(), (unsigned long)error);
    return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "copy" && argc == 4) return Copy(argv[2], argv[3]);
  if (command == "list" && argc == 3) return List(argv[2]);
  if (command == "compare" && argc == 4) return Compare(argv[2], argv[3]);
  if (command == "space" && argc == 3) return Space(argv[2]);
  if (command == "move" && argc == 4) return Move(argv[2], argv[3]);
  if (command == "delete" && argc == 3) return Delete(argv[2]);
  if (command == "fill" && argc == 4) return Fill(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: folder_copy copy SOURCE TARGET | list FOLDER | compare SOURCE TARGET | space DRIVE |\n"
               "       move FROM TO | delete PATH | fill FILE FOLDER\n");
  return 2;
}
