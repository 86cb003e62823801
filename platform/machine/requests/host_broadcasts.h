// What the host tells every program's windows: a volume's arrival and removal (with the query
// before the operator's eject, which a program may deny), power (query suspend, suspend,
// resume, a change of source or battery), the end of the session and session changes. Notices
// the kernel raises go out on a thread of their own, since the kernel may hold its locks while
// it raises them; queries are asked at once and answered.
#pragma once
#include <ntddk.h>
#include <hostlink/protocol.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "requests/window_directory.h"

class HostBroadcasts {
 public:
  explicit HostBroadcasts(WindowDirectory& Windows);
  ~HostBroadcasts();
  HostBroadcasts(const HostBroadcasts&) = delete;
  HostBroadcasts& operator=(const HostBroadcasts&) = delete;

  // A notice for every window, sent later by the broadcasting thread.
  void Notify(uint32_t Message, uint64_t WParam, uint64_t LParam, std::vector<uint8_t> Record = {});
  // Asks every window now and waits for their answers; false when one answered Deny.
  bool Ask(uint32_t Message, uint64_t WParam, uint64_t LParam, int64_t Deny, std::vector<uint8_t> Record = {});
  // The volume of drive Letter arrives or goes (Media: its disc, not the drive).
  void VolumeArrived(char Letter, bool Media);
  void VolumeRemoved(char Letter, bool Media);
  // The operator asks for the disc of drive Letter: false when a program denied it.
  bool QueryRemoveVolume(char Letter);
  // The machine's power source or battery changed.
  void PowerStatusChanged();
  // The operator's power and session commands; *Stop when the host should stop after replying.
  NTSTATUS Operate(hostlink::OperatorAction Action, std::string* Said, bool* Stop);
  // Waits until every queued notice went out (for tests and an orderly stop).
  void Drain();

 private:
  struct Notice {
    uint32_t Message;
    uint64_t WParam, LParam;
    std::vector<uint8_t> Record;
  };
  void Run();
  void Tell(const Notice& N);

  WindowDirectory& Windows_;
  std::mutex Lock_;
  std::condition_variable Changed_;  // with Lock_
  std::deque<Notice> Queue_;         // guarded by Lock_
  bool Sending_ = false, Stopping_ = false;  // guarded by Lock_
  std::thread Thread_;
};

// The host's broadcasts the kernel's volume events go to while it serves (null: none).
void SetVolumeEventBroadcasts(HostBroadcasts* Broadcasts);
// A volume event of the kernel on a device: mounted volumes arrive, dismounted ones go.
void BroadcastVolumeEvent(PDEVICE_OBJECT RealDevice, ULONG EventCode);
