// The desktop's notification area: the icons programs keep there for their own windows, in the
// order they came, until the program deletes them or ends.
#pragma once
#include <ntddk.h>
#include <hostlink/protocol.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct NotifyIcon {
  uint64_t Window = 0;
  uint32_t Id = 0, ProcessId = 0, CallbackMessage = 0;
  std::string Tip;
  uint32_t PictureSide = 0;
  std::vector<uint32_t> Picture;
};

class NotifyArea {
 public:
  // Add (STATUS_OBJECT_NAME_COLLISION when the window has that id already), Modify or Delete
  // (STATUS_NOT_FOUND without it) a program's icon: only for a window of its own
  // (STATUS_ACCESS_DENIED). Modify changes what Flags names.
  NTSTATUS Set(uint32_t ProcessId, hostlink::NotifyIconAction Action, uint32_t Flags, const NotifyIcon& Icon);
  std::vector<NotifyIcon> Icons();
  void ProcessEnded(uint32_t ProcessId);

 private:
  std::mutex Lock_;
  std::vector<NotifyIcon> Icons_;  // guarded by Lock_
};
