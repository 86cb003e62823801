// Change notification handles: a folder of a machine drive watched on a connection of the
// handle's own, so that a wait for a change never holds up the program's other calls. The
// handle is signalled when a change comes and armed again by FindNextChangeNotification.
#include <nt/ke.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "drive_file.h"
#include "host_connection.h"
#include "win32/error_codes.h"
#include "win32/file_system_api.h"

namespace {

// The change records are not handed out; room for a few is asked for all the same, so that the
// file system keeps counting changes in the folder between two waits.
constexpr uint32_t kRecordRoom = 4096;
// How long a close waits for the host to let go of the folder; it takes milliseconds, but a
// loaded machine may be slow, and a host that has gone ends the wait at once.
constexpr uint32_t kHostEndLimitMs = 30000;

hostlink::FileNotifyRequest NotifyRequest(uint32_t Folder, DWORD Filter, bool Tree, uint8_t Flags) {
  hostlink::FileNotifyRequest q = {};
  q.Handle = Folder;
  q.Filter = Filter;
  q.Length = kRecordRoom;
  q.WatchTree = Tree ? 1 : 0;
  q.Flags = Flags;
  return q;
}

class ChangeWatch : public win32::KernelObject {
 public:
  ChangeWatch(win32::HostConnection* Connection, uint32_t Folder, DWORD Filter, bool Tree)
      : Connection_(Connection), Folder_(Folder), Filter_(Filter), Tree_(Tree) {
    KeInitializeEvent(&Changed_, NotificationEvent, FALSE);
    Worker_ = std::thread([this] { Watch(); });
  }
  ~ChangeWatch() override {
    {
      std::lock_guard<std::mutex> g(Lock_);
      Stopping_ = true;
    }
    Wake_.notify_all();
    // A wait in progress ends with the connection; the host closes the folder with it. The
    // close returns only once the folder is closed, so that the program may remove it at once.
    Connection_->StopSending();
    Worker_.join();
    Connection_->AwaitHostEnd(kHostEndLimitMs);
    delete Connection_;
  }
  PVOID Waitable() override { return &Changed_; }
  void Rearm() {
    KeClearEvent(&Changed_);
    {
      std::lock_guard<std::mutex> g(Lock_);
      Armed_ = true;
    }
    Wake_.notify_all();
  }

 private:
  void Watch() {
    for (;;) {
      {
        std::unique_lock<std::mutex> l(Lock_);
        Wake_.wait(l, [&] { return Armed_ || Stopping_; });
        if (Stopping_) return;
        Armed_ = false;
      }
      const hostlink::FileNotifyRequest q = NotifyRequest(Folder_, Filter_, Tree_, 0);
      std::vector<uint8_t> payload, reply;
      hostlink::Append(&payload, q);
      if (!Connection_->Call(hostlink::Request::FileNotify, payload, &reply)) return;
      // A folder that went (or a volume dismounted) ends the watch as a change does.
      KeSetEvent(&Changed_, 0, FALSE);
    }
  }

  win32::HostConnection* Connection_;  // its own; cut and deleted with the watch
  const uint32_t Folder_;              // the folder's handle on that connection
  const DWORD Filter_;
  const bool Tree_;
  KEVENT Changed_;
  std::mutex Lock_;  // guards Armed_ and Stopping_
  std::condition_variable Wake_;
  bool Armed_ = true;  // the first wait starts at once
  bool Stopping_ = false;
  std::thread Worker_;
};

// Opens the folder on the connection; its handle there, or 0 with the last error set.
uint32_t OpenFolder(win32::HostConnection* Connection, const std::u16string& Path) {
  hostlink::FileOpenRequest q = {FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 FILE_OPEN,
                                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                                 0,
                                 static_cast<uint32_t>(Path.size())};
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, q);
  hostlink::AppendBytes(&payload, Path.data(), Path.size() * sizeof(char16_t));
  if (!Connection->Call(hostlink::Request::FileOpen, payload, &reply)) return 0;
  hostlink::FileOpenReply r = {static_cast<uint32_t>(STATUS_UNSUCCESSFUL), 0, 0};
  std::memcpy(&r, reply.data(), std::min(reply.size(), sizeof(r)));
  if (!win32::Outcome(r.Status)) return 0;
  return r.Handle;
}

}  // namespace

WINBASEAPI HANDLE FindFirstChangeNotificationA(LPCSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter) {
  if (!dwNotifyFilter || (dwNotifyFilter & ~FILE_NOTIFY_VALID_MASK)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string path;
  DWORD error = ERROR_INVALID_PARAMETER;
  if (!lpPathName || !win32::DrivePathToNt(lpPathName, &path, &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  win32::HostConnection* connection = win32::HostConnection::Borrow();
  if (!connection) return INVALID_HANDLE_VALUE;
  const uint32_t folder = OpenFolder(connection, path);
  if (!folder) {
    error = GetLastError();
    win32::HostConnection::GiveBack(connection, false);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // The watch is set before the call returns, so that no change made after it goes unseen.
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, NotifyRequest(folder, dwNotifyFilter, bWatchSubtree, hostlink::kNotifyStartOnly));
  if (!connection->Call(hostlink::Request::FileNotify, payload, &reply)) {
    win32::HostConnection::GiveBack(connection, false);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = win32::InsertHandle(std::make_shared<ChangeWatch>(connection, folder, dwNotifyFilter, bWatchSubtree));
  return handle ? handle : INVALID_HANDLE_VALUE;
}

WINBASEAPI BOOL FindNextChangeNotification(HANDLE hChangeHandle) {
  std::shared_ptr<ChangeWatch> watch = win32::ObjectAs<ChangeWatch>(hChangeHandle);
  if (!watch) return FALSE;
  watch->Rearm();
  return TRUE;
}

WINBASEAPI BOOL FindCloseChangeNotification(HANDLE hChangeHandle) {
  if (!win32::ObjectAs<ChangeWatch>(hChangeHandle)) return FALSE;
  return CloseHandle(hChangeHandle);
}
