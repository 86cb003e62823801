#include <disc/directory_mover.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace disc {
namespace {

constexpr uint32_t kJobTag = 0x0CDAB198;

// An error that ends the move; thrown and caught inside the mover.
struct ExMovDir {
  int Code;
};

}  // namespace

struct MoveDirJob {
  uint32_t Tag = kJobTag;  // first, so that a pointer to anything else fails the check
  HWND Window = nullptr;
  HANDLE Thread = nullptr;
  std::string Source, Destination;
  std::vector<std::string> Remove;  // source folders to remove at the end, in the order found
  std::mutex ProgressLock;          // the dialog reads the progress while the thread writes it
  MoveDirProgress Progress{};
};

namespace {

bool IsJob(const MoveDirJob* Job) { return Job && Job->Tag == kJobTag; }

bool IsDots(const char* Name) { return !std::strcmp(Name, ".") || !std::strcmp(Name, ".."); }

uint64_t SizeOf(const WIN32_FIND_DATAA& F) { return (uint64_t(F.nFileSizeHigh) << 32) | F.nFileSizeLow; }

// What the walk does with each entry of the source tree.
struct WalkVisitor {
  virtual ~WalkVisitor() = default;
  virtual void Folder(const std::string& Relative) = 0;
  virtual void File(const std::string& Relative, const WIN32_FIND_DATAA& Found) = 0;
};

// Walks the tree under Source breadth-first: every folder is searched, its sub-folders queued.
void Walk(const std::string& Source, WalkVisitor& V) {
  // The root must be a folder that can be searched.
  const DWORD attributes = GetFileAttributesA(Source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw ExMovDir{kMoveDirCannotSearch};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw ExMovDir{kMoveDirNotAFolder};
  std::deque<std::string> queue{std::string()};
  while (!queue.empty()) {
    const std::string folder = queue.front();
    queue.pop_front();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((Source + folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      if (folder.empty()) throw ExMovDir{kMoveDirCannotSearch};
      continue;  // a sub-folder that cannot be searched keeps its files
    }
    do {
      if (IsDots(found.cFileName)) continue;
      const std::string relative = folder + "\\" + found.cFileName;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        queue.push_back(relative);
        V.Folder(relative);
      } else {
        V.File(relative, found);
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
}

struct Mover : WalkVisitor {
  explicit Mover(MoveDirJob& J) : Job(J) {}
  void Folder(const std::string& Relative) override {
    if (!CreateDirectoryA((Job.Destination + Relative).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      throw ExMovDir{kMoveDirCannotCreateOrRemove};
    Job.Remove.push_back(Job.Source + Relative);
    std::lock_guard<std::mutex> hold(Job.ProgressLock);
    ++Job.Progress.FoldersFound;
  }
  void File(const std::string& Relative, const WIN32_FIND_DATAA& Found) override {
    const uint64_t size = SizeOf(Found);
    {
      std::lock_guard<std::mutex> hold(Job.ProgressLock);
      ++Job.Progress.FilesFound;
      Job.Progress.TotalBytes += size;
    }
    // A file that cannot be moved stays where it is (and so does its folder).
    if (!MoveFileA((Job.Source + Relative).c_str(), (Job.Destination + Relative).c_str())) return;
    {
      std::lock_guard<std::mutex> hold(Job.ProgressLock);
      Job.Progress.FileSize = size;
      Job.Progress.BytesMoved += size;
      std::strncpy(Job.Progress.FileName, Found.cFileName, sizeof Job.Progress.FileName - 1);
    }
    PostMessageA(Job.Window, WM_MOVEDIR_MOVEFILE, reinterpret_cast<WPARAM>(&Job), static_cast<LPARAM>(size & 0xFFFFFFFF));
  }
  MoveDirJob& Job;
};

// Removes the emptied source folders, deepest first (they were found parents first).
void RemoveSourceFolders(MoveDirJob& Job) {
  for (auto it = Job.Remove.rbegin(); it != Job.Remove.rend(); ++it) {
    if (!RemoveDirectoryA(it->c_str())) throw ExMovDir{kMoveDirCannotCreateOrRemove};
    uint32_t removed;
    {
      std::lock_guard<std::mutex> hold(Job.ProgressLock);
      removed = ++Job.Progress.FoldersRemoved;
    }
    PostMessageA(Job.Window, WM_MOVEDIR_REMOVEDIR, reinterpret_cast<WPARAM>(&Job), removed);
  }
}

DWORD WINAPI MoveDirThread(LPVOID Parameter) {
  MoveDirJob& job = *static_cast<MoveDirJob*>(Parameter);
  const WPARAM self = reinterpret_cast<WPARAM>(&job);
  try {
    Mover mover(job);
    Walk(job.Source, mover);
    RemoveSourceFolders(job);
  } catch (const ExMovDir&) {
    job.Remove.clear();
    PostMessageA(job.Window, WM_MOVEDIR_ERROR, self, 0);
  } catch (const std::bad_alloc&) {
    job.Remove.clear();
    PostMessageA(job.Window, WM_MOVEDIR_ERROR, self, 0);
  }
  PostMessageA(job.Window, WM_MOVEDIR_DONE, self, 0);
  return 0;
}

struct Counter : WalkVisitor {
  void Folder(const std::string&) override { ++Folders; }
  void File(const std::string&, const WIN32_FIND_DATAA& Found) override {
    ++Files;
    Bytes += SizeOf(Found);
  }
  DWORD Folders = 0, Files = 0;
  ULONGLONG Bytes = 0;
};

}  // namespace

MoveDirJob* CreateMoveDirJob(HWND Window) {
  MoveDirJob* job = new (std::nothrow) MoveDirJob;
  if (job) job->Window = Window;
  return job;
}

int StartMoveDir(const char* Destination, const char* Source, MoveDirJob* Job, DWORD* ThreadId) {
  if (!IsJob(Job) || !Destination || !Source || Job->Thread) return kMoveDirNotAJob;
  Job->Source = Source;
  Job->Destination = Destination;
  Job->Remove.clear();
  Job->Thread = CreateThread(nullptr, 0, MoveDirThread, Job, 0, ThreadId);
  return Job->Thread ? kMoveDirStarted : kMoveDirNoThread;
}

int ScanMoveDir(const char* Source, DWORD* Folders, DWORD* Files, ULONGLONG* Bytes) {
  Counter counter;
  try {
    if (Source) Walk(Source, counter);
  } catch (const ExMovDir&) {
    // What was counted before the error stands.
  }
  if (Folders) *Folders = counter.Folders;
  if (Files) *Files = counter.Files;
  if (Bytes) *Bytes = counter.Bytes;
  return 0;
}

int GetMoveDirProgress(const MoveDirJob* Job, MoveDirProgress* Progress) {
  if (!IsJob(Job) || !Progress) return kMoveDirNotAJob;
  std::lock_guard<std::mutex> hold(const_cast<MoveDirJob*>(Job)->ProgressLock);
  *Progress = Job->Progress;
  return 0;
}

void FreeMoveDirJob(MoveDirJob* Job) {
  if (!IsJob(Job)) return;
  // The thread uses the job to its last message: it is freed only once the thread has ended.
  if (Job->Thread) {
    WaitForSingleObject(Job->Thread, INFINITE);
    CloseHandle(Job->Thread);
  }
  Job->Tag = 0;
  delete Job;
}

}  // namespace disc
