// The machine's named events, mutexes and semaphores, which its programs share. A name is
// "Global\X" (one for the machine), "Local\X" or plain "X" (one for each session). A mutex is
// owned by a thread of a program; when the program ends, the mutexes it owns are abandoned and
// the next wait that takes one is told so.
#pragma once
#include <hostlink/protocol.h>
#include <hostlink/shared_event.h>
#include <ntddk.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "requests/object_security.h"

using hostlink::NamedObjectKind;

// A thread of a program, as the host knows it.
struct ObjectOwner {
  uint32_t ProcessId;
  uint32_t ThreadId;
  bool operator==(const ObjectOwner& O) const { return ProcessId == O.ProcessId && ThreadId == O.ThreadId; }
};

struct NamedObjectSpec {
  NamedObjectKind Kind;
  bool ManualReset;   // events
  bool Signalled;     // events: set at creation; mutexes: owned by the creator
  LONG Count, Limit;  // semaphores
};

class NamedObjects;

class NamedObject {
 public:
  NamedObject(const NamedObjectSpec& Spec, const std::string& Key, const ObjectSecurity& Security)
      : Spec_(Spec), Key_(Key), Security_(Security) {}
  ~NamedObject();
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;
  NamedObjectKind Kind() const { return Spec_.Kind; }
  // Set as it is made, never changed.
  const ObjectSecurity& Security() const { return Security_; }
  // An event's state lives in memory shared with the programs that open it: the descriptor
  // of that memory, for them (-1 for other kinds).
  int EventFd() const { return EventFd_; }

 private:
  friend class NamedObjects;
  NamedObjectSpec Spec_;
  std::string Key_;
  ObjectSecurity Security_;
  // An event's shared state: programs change it without the table's lock.
  hostlink::SharedEvent* Event_ = nullptr;
  int EventFd_ = -1;
  // Guarded by the table's lock.
  LONG Count_ = 0;
  ObjectOwner Owner_ = {};
  LONG Recursion_ = 0;  // > 0 while owned
  bool Abandoned_ = false;
  size_t Users_ = 0;  // opened references; the name goes with the last
};

// A wait in progress. The thread that changes an object's state satisfies the waits it makes
// possible: it takes the objects for the waiter and answers the waiter's program itself, so a
// signal reaches a waiting program without waking the waiter's own thread first.
struct NamedWaiter {
  std::vector<NamedObject*> Objects;
  bool All = false;
  // Only watches: satisfied when what it waits for could be taken, and takes nothing.
  bool WatchOnly = false;
  ObjectOwner Caller = {};
  // Asked before anything is taken for the waiter: a program that has ended takes nothing, so
  // a signal meant for a live program is not swallowed by a dead one.
  std::function<bool()> Gone;
  // Sends the wait's reply with its status; called with no lock held, at most once.
  std::function<void(NTSTATUS)> Answer;

 private:
  friend class NamedObjects;
  // Guarded by the table's lock.
  bool Satisfied_ = false;  // taken for it by another thread, which answers
  bool Answered_ = false;   // and has answered
  std::condition_variable Done_;
};

class NamedObjects {
 public:
  // Creates the object, or opens the one of that name (*Existed then true; its kind must match,
  // else STATUS_OBJECT_TYPE_MISMATCH). OpenOnly fails with STATUS_OBJECT_NAME_NOT_FOUND where
  // there is none. A new object gets Security. Each success is a reference for Release.
  NTSTATUS Open(uint32_t SessionId, const std::string& Name, const NamedObjectSpec& Spec, bool OpenOnly,
                const ObjectOwner& Caller, std::shared_ptr<NamedObject>* Object, bool* Existed,
                const ObjectSecurity& Security = ObjectSecurity());
  void Release(const std::shared_ptr<NamedObject>& Object);

  NTSTATUS SetEvent(NamedObject& Object);
  NTSTATUS ResetEvent(NamedObject& Object);
  // A program set the event in the shared state: the waits it makes possible are satisfied.
  NTSTATUS EventSet(NamedObject& Object);
  // STATUS_MUTANT_NOT_OWNED unless Caller owns it.
  NTSTATUS ReleaseMutex(NamedObject& Object, const ObjectOwner& Caller);
  // STATUS_SEMAPHORE_LIMIT_EXCEEDED (nothing changed) past the limit.
  NTSTATUS ReleaseSemaphore(NamedObject& Object, LONG Count, LONG* Previous);

  // Waits, bounded by Timeout, until one (or all) of W's objects can be taken for its caller,
  // and takes it: STATUS_WAIT_0 + i, STATUS_ABANDONED_WAIT_0 + i for an abandoned mutex,
  // STATUS_TIMEOUT, STATUS_CANCELLED when W's program is gone. A watching W takes nothing: its
  // status names one that could be taken. Cut ends every wait with
  // STATUS_CANCELLED (the host stops). *Answered is true when another thread took the objects
  // and called W.Answer: the caller sends no reply of its own.
  NTSTATUS Wait(NamedWaiter& W, std::chrono::milliseconds Timeout, bool* Answered);
  // The same for a waiter with no program to answer: the status, whoever took the objects.
  NTSTATUS Wait(const std::vector<NamedObject*>& Objects, bool All, const ObjectOwner& Caller,
                std::chrono::milliseconds Timeout);
  // The program has ended: its mutexes are abandoned and their waiters woken.
  void ProcessEnded(uint32_t ProcessId);
  // One thread of it has: the same for the mutexes that thread owns.
  void ThreadEnded(const ObjectOwner& Thread);
  void Cut();

 private:
  bool CanTakeLocked(const NamedObject& O, const ObjectOwner& Caller) const;
  // Takes it; true when it was an abandoned mutex. Not for events, which TakeSharedEvent takes
  // (a program may take one first).
  bool TakeLocked(NamedObject& O, const ObjectOwner& Caller);
  // Counts W among the host's waits for each event it waits for (Delta +1 or -1), so that a
  // program setting one of them tells the host.
  static void CountHostWaiter(const NamedWaiter& W, int Delta);
  // Abandons the mutexes whose owner Ended says has ended.
  template <typename Predicate>
  void AbandonOwnedBy(Predicate Ended);
  // Takes for W what it waits for when it can be taken now (nothing for a watching W): its
  // status, or STATUS_PENDING.
  NTSTATUS TryTakeLocked(NamedWaiter& W);
  // After a change: satisfies the waiting waits it made possible, oldest first, and answers them
  // once the lock is free.
  void SatisfyWaiters(std::unique_lock<std::mutex>& Held);

  std::mutex Lock_;
  std::vector<NamedWaiter*> Waiters_;  // guarded by Lock_, oldest first
  std::map<std::string, std::weak_ptr<NamedObject>> Names_;  // guarded by Lock_
  bool Cut_ = false;
};
