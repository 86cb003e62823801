// The windows the machine's programs told the host of, by which other programs find them, their
// order and places on the one desktop and which of them is the foreground window, and
// the WM_COPYDATA blocks on their way between programs: each waits for its receiver to take it
// and answer, and the sender for that answer. A program's end takes its windows away and fails
// what was on its way to it.
#pragma once
#include <ntddk.h>
#include <hostlink/protocol.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "requests/desktop_order.h"
#include "requests/notify_area.h"

// How long one window has to answer a broadcast before it is passed over.
constexpr unsigned kBroadcastAnswerLimitMs = 5000;

struct KnownWindow {
  uint32_t ProcessId, ThreadId;
  std::string Class, Title;
};

struct CopyDataDelivery {
  uint32_t Token = 0;
  uint64_t Window = 0, WParam = 0, Data = 0;
  std::vector<uint8_t> Bytes;
  uint32_t SenderProcessId = 0;
  std::string SenderUserName;
  uint32_t ReceiverProcessId = 0;
  uint32_t Message = hostlink::kMessageCopyData;
  uint64_t LParam = 0;
  bool Posted = false;  // nobody waits for its answer
  // Guarded by the directory's lock.
  bool Answered = false, Failed = false;
  int64_t Result = 0;
};

// A delivery of a message that carries integers, from the sender named (process 0: the host).
std::shared_ptr<CopyDataDelivery> MessageDelivery(uint32_t Message, uint64_t WParam, uint64_t LParam,
                                                  uint32_t SenderProcessId, const std::string& SenderUserName);

class WindowDirectory {
 public:
  // The window's handle carries its program's process id in its upper half: a program names
  // only its own windows (STATUS_ACCESS_DENIED otherwise).
  NTSTATUS Add(uint32_t ProcessId, uint32_t ThreadId, uint64_t Window, const std::string& Class,
               const std::string& Title);
  NTSTATUS Remove(uint32_t ProcessId, uint64_t Window);
  // The front window of the class and title (either null for any), compared ignoring case.
  bool Find(const std::string* Class, const std::string* Title, uint64_t* Window, KnownWindow* Found);
  // A program's own window's place on the desktop (STATUS_INVALID_HANDLE for another's).
  NTSTATUS Place(uint32_t ProcessId, uint64_t Window, const DesktopPlacement& Placement, hostlink::DesktopPlace Where,
                 uint64_t After);
  // The front visible window holding the point, of whichever program.
  bool FromPoint(int32_t X, int32_t Y, uint64_t* Window, KnownWindow* Found);
  // Makes a program's own window the foreground (Window 0: changes nothing); *Current is the
  // foreground window after it, 0 for none. The program whose window lost it is told.
  NTSTATUS Foreground(uint32_t ProcessId, uint64_t Window, uint64_t* Current, KnownWindow* Found);

  // Hands the block to the window's program and waits for its answer, or until Gone says the
  // sender has gone: STATUS_INVALID_HANDLE for no such window, STATUS_CANCELLED when the
  // receiver ended first or the host stops.
  NTSTATUS Send(std::shared_ptr<CopyDataDelivery> Delivery, const std::function<bool()>& Gone, int64_t* Result);
  // Hands it to the window's program without waiting for an answer.
  NTSTATUS Post(std::shared_ptr<CopyDataDelivery> Delivery);
  // Who made the window.
  bool Query(uint64_t Window, KnownWindow* Found);
  // Sends a copy of Delivery to every window of the programs but ExceptProcess (0: none), one
  // after the other, each answer awaited until Gone or for AnswerLimitMs. With Query, the first answer of
  // Deny stops it: *Denied is set. *Reached counts the windows that answered.
  void Broadcast(const CopyDataDelivery& Delivery, uint32_t ExceptProcess, bool Query,
                 const std::function<bool()>& Gone, unsigned AnswerLimitMs, uint32_t* Reached, bool* Denied,
                 int64_t Deny = hostlink::kBroadcastQueryDeny);
  // Posts a copy of Delivery to every window of the programs but ExceptProcess; *Reached counts them.
  void PostToAll(const CopyDataDelivery& Delivery, uint32_t ExceptProcess, uint32_t* Reached);
  // The next block for the program, waiting for one until Gone.
  NTSTATUS Receive(uint32_t ProcessId, const std::function<bool()>& Gone, std::shared_ptr<CopyDataDelivery>* Out);
  NTSTATUS Answer(uint32_t ProcessId, uint32_t Token, int64_t Result);

  // The desktop's notification area, whose icons go with their program too.
  NotifyArea& Icons() { return Icons_; }

  void ProcessEnded(uint32_t ProcessId);
  void Cut();

 private:
  NTSTATUS PostLocked(std::shared_ptr<CopyDataDelivery> Delivery);
  // The windows of every program but ExceptProcess, front first.
  std::vector<uint64_t> WindowsOfOthers(uint32_t ExceptProcess);

  std::mutex Lock_;
  std::condition_variable Changed_;  // with Lock_
  std::map<uint64_t, KnownWindow> Windows_;
  DesktopOrder Desktop_;
  uint64_t Foreground_ = 0;
  std::deque<std::shared_ptr<CopyDataDelivery>> Waiting_;    // not yet taken
  std::map<uint32_t, std::shared_ptr<CopyDataDelivery>> Taken_;  // by token, until answered
  uint32_t LastToken_ = 0;
  bool Cut_ = false;
  NotifyArea Icons_;
};
