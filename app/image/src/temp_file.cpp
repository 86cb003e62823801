/*
 * Creates uniquely named files in a Temp folder under the Windows directory and deletes them
 * unless they are kept. Create returns an object that owns the open handle; its destructor closes
 * and removes the file. Keep closes the handle and marks it invalid, which leaves the file to the
 * caller.
 */
#include "image/temp_file.h"

#include <chrono>
#include <cstdio>

namespace image {

namespace {
// Names are tried from the clock's count onward until one is free, so two files made in the
// same tick, or by two programs, never share one.
constexpr int kNameAttempts = 64;
}  // namespace

std::string TempFolder() {
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) return std::string();
  std::string folder = std::string(windows) + "\\Temp";
  if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  return folder;
}

std::unique_ptr<TempFile> TempFile::Create(const char* Prefix, const char* Extension) {
  const std::string folder = TempFolder();
  if (folder.empty()) return nullptr;
  uint64_t counter = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++counter) {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "%s\\%s%x%08x%s", folder.c_str(), Prefix, unsigned(counter >> 32),
                  unsigned(counter), Extension);
    // CREATE_NEW tests for the name and takes it in one step; the share mode of 0 keeps others out
    // until the handle is closed.
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<TempFile>(new TempFile(h, name));
    // Only a taken name is worth another try; other errors end the search.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}

TempFile::~TempFile() {
  if (Handle_ == INVALID_HANDLE_VALUE) return;
  // Closing comes first, since the unshared handle would block the deletion.
  CloseHandle(Handle_);
  DeleteFileA(Name_.c_str());
}

std::string TempFile::Keep() {
  if (Handle_ != INVALID_HANDLE_VALUE) CloseHandle(Handle_);
  Handle_ = INVALID_HANDLE_VALUE;
  return Name_;
}

}  // namespace image
