// The lock that makes one host the only one working on a machine folder. It is taken before
// anything in the folder is read or written and held until the last file is saved; the file
// names the holder's process so that a waiting test or operator knows whom to wait for.
#pragma once
#include <string>

class MachineLock {
 public:
  MachineLock() = default;
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

  // Creates the folder when it is missing and takes its host.lock without waiting. False with
  // *Error saying why; *HeldByAnother when a running host holds it.
  bool Take(const std::string& MachineFolder, std::string* Error, bool* HeldByAnother);
  // Lets the folder go (also at destruction).
  void Release();

 private:
  int Fd_ = -1;
  bool Held_ = false;
};
