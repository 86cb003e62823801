/*
 * Keeps the windows programs announce and carries messages between their processes. Send and Post
 * queue a delivery in Waiting_; Receive, called for the target process, takes it out, and a sent
 * one moves to Taken_ until Answer finds it by token and wakes the sender. Sender and receiver
 * share the same delivery object, whose outcome fields are changed under Lock_. Windows_ and
 * Desktop_ must hold the same windows, and Foreground_ must be 0 or one of them, because lookups
 * use at(), which throws for a missing key.
 */
#include "requests/window_directory.h"

#include <strings.h>

#include <hostlink/protocol.h>

#include <chrono>

namespace {

// How often a wait looks whether its program is still there.
constexpr auto kPeerCheck = std::chrono::milliseconds(200);
constexpr unsigned kProcessShift = 32;
constexpr uint32_t kMessageActivate = 0x0006;  // WM_ACTIVATE
constexpr uint64_t kInactive = 0;               // WA_INACTIVE

}  // namespace

// Window stays 0 here; whoever queues the delivery must set it first, as the receiver is looked up
// by it.
std::shared_ptr<CopyDataDelivery> MessageDelivery(uint32_t Message, uint64_t WParam, uint64_t LParam,
                                                  uint32_t SenderProcessId, const std::string& SenderUserName) {
  auto d = std::make_shared<CopyDataDelivery>();
  d->Message = Message;
  d->WParam = WParam;
  d->LParam = LParam;
  d->SenderProcessId = SenderProcessId;
  d->SenderUserName = SenderUserName;
  return d;
}

NTSTATUS WindowDirectory::Add(uint32_t ProcessId, uint32_t ThreadId, uint64_t Window, const std::string& Class,
                              const std::string& Title) {
  // The upper 32 bits must equal the process id: process 0x12 may add 0x0000001200000005 but not
  // 0x0000001300000005.
  if ((Window >> kProcessShift) != ProcessId) return STATUS_ACCESS_DENIED;
  std::lock_guard<std::mutex> g(Lock_);
  // Told again, a window keeps its place: its title changed.
  Windows_[Window] = {ProcessId, ThreadId, Class, Title};
  Desktop_.Add(Window);
  return STATUS_SUCCESS;
}

NTSTATUS WindowDirectory::Remove(uint32_t ProcessId, uint64_t Window) {
  std::lock_guard<std::mutex> g(Lock_);
  auto it = Windows_.find(Window);
  if (it == Windows_.end() || it->second.ProcessId != ProcessId) return STATUS_INVALID_HANDLE;
  Windows_.erase(it);
  Desktop_.Remove(Window);
  // A foreground window that is gone must not stay in Foreground_, or the at() calls in Foreground
  // would throw.
  if (Foreground_ == Window) Foreground_ = 0;
  return STATUS_SUCCESS;
}

bool WindowDirectory::Find(const std::string* Class, const std::string* Title, uint64_t* Window, KnownWindow* Found) {
  std::lock_guard<std::mutex> g(Lock_);
  // Goes front to back, so of several matches the frontmost is returned. With both Class and Title
  // null, that is simply the front window.
  for (uint64_t window : Desktop_.FrontFirst()) {
    const KnownWindow& known = Windows_.at(window);
    if (Class && strcasecmp(Class->c_str(), known.Class.c_str()) != 0) continue;
    if (Title && strcasecmp(Title->c_str(), known.Title.c_str()) != 0) continue;
    *Window = window;
    *Found = known;
    return true;
  }
  return false;
}

NTSTATUS WindowDirectory::Place(uint32_t ProcessId, uint64_t Window, const DesktopPlacement& Placement,
                                hostlink::DesktopPlace Where, uint64_t After) {
  std::lock_guard<std::mutex> g(Lock_);
  auto it = Windows_.find(Window);
  if (it == Windows_.end() || it->second.ProcessId != ProcessId) return STATUS_INVALID_HANDLE;
  Desktop_.Place(Window, Placement, Where, After);
  return STATUS_SUCCESS;
}

bool WindowDirectory::FromPoint(int32_t X, int32_t Y, uint64_t* Window, KnownWindow* Found) {
  std::lock_guard<std::mutex> g(Lock_);
  *Window = Desktop_.FromPoint(X, Y);
  // Window 0 stands for no window at the point; Found is then left untouched.
  if (!*Window) return false;
  *Found = Windows_.at(*Window);
  return true;
}

NTSTATUS WindowDirectory::Foreground(uint32_t ProcessId, uint64_t Window, uint64_t* Current, KnownWindow* Found) {
  std::lock_guard<std::mutex> g(Lock_);
  if (Window) {
    auto it = Windows_.find(Window);
    if (it == Windows_.end() || it->second.ProcessId != ProcessId) return STATUS_INVALID_HANDLE;
    // Another program's window loses the foreground: its program is told, so that it
    // deactivates the window (WM_ACTIVATE, WA_INACTIVE, lParam the window that came forward).
    // Within a program the change is its own affair.
    if (Foreground_ && Foreground_ != Window && Windows_.at(Foreground_).ProcessId != ProcessId) {
      // Sender process 0 marks the host as the sender. PostLocked is used because Lock_ is held
      // already and Post would lock it a second time.
      auto lost = MessageDelivery(kMessageActivate, kInactive, Window, 0, std::string());
      lost->Window = Foreground_;
      PostLocked(lost);
    }
    Foreground_ = Window;
  }
  *Current = Foreground_;
  // Found is filled only when there is a foreground window, so callers must look at *Current
  // first.
  if (Foreground_) *Found = Windows_.at(Foreground_);
  return STATUS_SUCCESS;
}

NTSTATUS WindowDirectory::Send(std::shared_ptr<CopyDataDelivery> Delivery, const std::function<bool()>& Gone,
                               int64_t* Result) {
  std::unique_lock<std::mutex> g(Lock_);
  auto it = Windows_.find(Delivery->Window);
  if (it == Windows_.end()) return STATUS_INVALID_HANDLE;
  // The receiver is fixed now, as the window may be removed before the delivery is taken.
  Delivery->ReceiverProcessId = it->second.ProcessId;
  Delivery->Token = ++LastToken_;
  Waiting_.push_back(Delivery);
  Changed_.notify_all();
  for (;;) {
    // The answer is looked at before Failed and Cut_, so one that is already in still counts when
    // the host stops.
    if (Delivery->Answered) {
      *Result = Delivery->Result;
      return STATUS_SUCCESS;
    }
    if (Delivery->Failed || Cut_) break;
    // Changed_ is shared by all senders and receivers, so a wake-up may concern another delivery
    // and the loop checks again. The timeout makes sure Gone is asked even if nothing happens.
    // Gone runs with Lock_ held and must not call back into this directory.
    Changed_.wait_for(g, kPeerCheck);
    if (Gone()) break;
  }
  // Nobody waits for it any more.
  std::erase(Waiting_, Delivery);
  // Once the token is out of Taken_, a late Answer gets STATUS_INVALID_PARAMETER.
  Taken_.erase(Delivery->Token);
  return STATUS_CANCELLED;
}

NTSTATUS WindowDirectory::Post(std::shared_ptr<CopyDataDelivery> Delivery) {
  std::lock_guard<std::mutex> g(Lock_);
  return PostLocked(std::move(Delivery));
}

// The caller must hold Lock_. Posted keeps Receive from filing the delivery in Taken_, where it
// would wait for an answer nobody collects.
NTSTATUS WindowDirectory::PostLocked(std::shared_ptr<CopyDataDelivery> Delivery) {
  auto it = Windows_.find(Delivery->Window);
  if (it == Windows_.end()) return STATUS_INVALID_HANDLE;
  Delivery->ReceiverProcessId = it->second.ProcessId;
  Delivery->Token = ++LastToken_;
  Delivery->Posted = true;
  Waiting_.push_back(Delivery);
  Changed_.notify_all();
  return STATUS_SUCCESS;
}

bool WindowDirectory::Query(uint64_t Window, KnownWindow* Found) {
  std::lock_guard<std::mutex> g(Lock_);
  auto it = Windows_.find(Window);
  if (it == Windows_.end()) return false;
  *Found = it->second;
  return true;
}

std::vector<uint64_t> WindowDirectory::WindowsOfOthers(uint32_t ExceptProcess) {
  std::lock_guard<std::mutex> g(Lock_);
  std::vector<uint64_t> windows;
  for (uint64_t window : Desktop_.FrontFirst())
    if (Windows_.at(window).ProcessId != ExceptProcess) windows.push_back(window);
  return windows;
}

void WindowDirectory::Broadcast(const CopyDataDelivery& Delivery, uint32_t ExceptProcess, bool Query,
                                const std::function<bool()>& Gone, unsigned AnswerLimitMs, uint32_t* Reached,
                                bool* Denied, int64_t Deny) {
  // This is a snapshot: Lock_ is free between the sends, so windows may come and go. New ones are
  // not reached, and for removed ones Send fails.
  const std::vector<uint64_t> windows = WindowsOfOthers(ExceptProcess);
  *Reached = 0;
  *Denied = false;
  for (uint64_t window : windows) {
    // Each window needs its own copy, because Send and Answer write the token, receiver and result
    // into it.
    auto copy = std::make_shared<CopyDataDelivery>(Delivery);
    copy->Window = window;
    int64_t result = 0;
    // A window gone meanwhile, or a program that does not answer in time, is passed over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerLimitMs);
    // The limit holds per window, so three silent windows at 5000 ms take about 15 seconds. Send
    // asks only after each wait, so a limit can be overrun by up to about 200 ms.
    auto late = [&] { return Gone() || std::chrono::steady_clock::now() > deadline; };
    if (!NT_SUCCESS(Send(copy, late, &result))) continue;
    // A window that answers Deny is counted too, before the loop stops.
    ++*Reached;
    if (Query && result == Deny) {
      *Denied = true;
      return;
    }
  }
}

void WindowDirectory::PostToAll(const CopyDataDelivery& Delivery, uint32_t ExceptProcess, uint32_t* Reached) {
  const std::vector<uint64_t> windows = WindowsOfOthers(ExceptProcess);
  *Reached = 0;
  for (uint64_t window : windows) {
    auto copy = std::make_shared<CopyDataDelivery>(Delivery);
    copy->Window = window;
    // Counts the posts that were queued, not messages received.
    if (NT_SUCCESS(Post(copy))) ++*Reached;
  }
}

NTSTATUS WindowDirectory::Receive(uint32_t ProcessId, const std::function<bool()>& Gone,
                                  std::shared_ptr<CopyDataDelivery>* Out) {
  std::unique_lock<std::mutex> g(Lock_);
  for (;;) {
    if (Cut_) return STATUS_CANCELLED;
    // Scans from the oldest, so each process gets its deliveries in the order they were queued.
    for (auto it = Waiting_.begin(); it != Waiting_.end(); ++it) {
      if ((*it)->ReceiverProcessId != ProcessId) continue;
      *Out = *it;
      Waiting_.erase(it);
      // Uses *Out because the erase has made the iterator invalid.
      if (!(*Out)->Posted) Taken_[(*Out)->Token] = *Out;
      return STATUS_SUCCESS;
    }
    Changed_.wait_for(g, kPeerCheck);
    if (Gone()) return STATUS_CANCELLED;
  }
}

NTSTATUS WindowDirectory::Answer(uint32_t ProcessId, uint32_t Token, int64_t Result) {
  std::lock_guard<std::mutex> g(Lock_);
  auto it = Taken_.find(Token);
  // Only the process the delivery went to may answer it, and only once, as the entry is erased
  // below.
  if (it == Taken_.end() || it->second->ReceiverProcessId != ProcessId) return STATUS_INVALID_PARAMETER;
  it->second->Result = Result;
  it->second->Answered = true;
  Taken_.erase(it);
  Changed_.notify_all();
  return STATUS_SUCCESS;
}

void WindowDirectory::ProcessEnded(uint32_t ProcessId) {
  // Done before Lock_ is taken; the icons have a lock of their own, and the two are not held
  // together here.
  Icons_.ProcessEnded(ProcessId);
  std::lock_guard<std::mutex> g(Lock_);
  for (auto it = Windows_.begin(); it != Windows_.end();) {
    if (it->second.ProcessId != ProcessId) {
      ++it;
      continue;
    }
    Desktop_.Remove(it->first);
    if (Foreground_ == it->first) Foreground_ = 0;
    it = Windows_.erase(it);
  }
  // Marks the delivery and returns true so that erase_if drops it. A sender still waiting holds
  // its own reference, sees Failed after the wake-up and returns STATUS_CANCELLED.
  auto fail = [&](const std::shared_ptr<CopyDataDelivery>& d) {
    if (d->ReceiverProcessId != ProcessId) return false;
    d->Failed = true;
    return true;
  };
  std::erase_if(Waiting_, fail);
  std::erase_if(Taken_, [&](const auto& t) { return fail(t.second); });
  Changed_.notify_all();
}

void WindowDirectory::Cut() {
  std::lock_guard<std::mutex> g(Lock_);
  // Cut_ is never reset: waiting calls end with STATUS_CANCELLED, and later Receive calls return
  // it at once.
  Cut_ = true;
  Changed_.notify_all();
}
