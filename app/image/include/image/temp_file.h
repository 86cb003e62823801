// Temporary files of the disc image engine: in the machine's temp folder, each under a name no
// other file has, removed when closed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

namespace image {

// The machine's temp folder ("C:\WINDOWS\Temp"), made when missing; empty when it cannot be.
std::string TempFolder();

class TempFile {
 public:
  // A new file "file_<counter>.tmp" opened for reading and writing, without sharing; null when
  // the folder or the file cannot be made.
  static std::unique_ptr<TempFile> Create(const char* Prefix = "file_", const char* Extension = ".tmp");
  // Closes the file and deletes it.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  HANDLE Handle() const { return Handle_; }
  const std::string& Name() const { return Name_; }
  // Closes the handle and leaves the file in place (a dump kept for the user).
  std::string Keep();

 private:
  TempFile(HANDLE Handle, std::string Name) : Handle_(Handle), Name_(std::move(Name)) {}
  HANDLE Handle_;
  std::string Name_;
};

}  // namespace image
