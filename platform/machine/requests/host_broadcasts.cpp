#include "requests/host_broadcasts.h"

#include <nt/fsrtl.h>

#include <cstdio>
#include <cstring>

#include "ob/object.h"

namespace {

// Who the host's own broadcasts come from, as their receivers see it.
constexpr char kHostUserName[] = "SYSTEM";
constexpr uint64_t kDeviceArrival = 0x8000, kDeviceQueryRemove = 0x8001, kDeviceQueryRemoveFailed = 0x8002,
                   kDeviceRemoveComplete = 0x8004;
constexpr uint32_t kVolumeDevice = 2;
constexpr uint16_t kMediaFlag = 1;
constexpr uint64_t kPowerQuerySuspend = 0x0000, kPowerQuerySuspendFailed = 0x0002, kPowerSuspend = 0x0004,
                   kPowerResumeSuspend = 0x0007, kPowerStatusChange = 0x000A, kPowerResumeAutomatic = 0x0012;
constexpr uint64_t kEndSessionLogoff = 0x80000000;
constexpr uint64_t kSessionLogoff = 0x6, kSessionLock = 0x7, kSessionUnlock = 0x8;
// WM_QUERYENDSESSION is denied by answering FALSE.
constexpr int64_t kEndSessionDenied = 0;

std::vector<uint8_t> VolumeRecord(char Letter, bool Media) {
  hostlink::DeviceVolumeRecord r = {sizeof r, kVolumeDevice, 0, 1u << (Letter - 'A'),
                                    static_cast<uint16_t>(Media ? kMediaFlag : 0), 0};
  std::vector<uint8_t> bytes(sizeof r);
  std::memcpy(bytes.data(), &r, sizeof r);
  return bytes;
}

std::mutex gVolumeLock;  // guards gVolumeBroadcasts
HostBroadcasts* gVolumeBroadcasts = nullptr;

// The drive letter whose link leads to the device; 0 for none.
char LetterOf(PDEVICE_OBJECT Device) {
  const std::u16string name = nt::ObGetName(Device);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    PVOID body = nullptr;
    std::u16string rest;
    if (!NT_SUCCESS(nt::ObLookupPath(nt::Widen(std::string("\\??\\") + letter + ":"), &body, &rest))) continue;
    const bool same = body == Device || (!name.empty() && nt::ObGetName(body) == name);
    ObDereferenceObject(body);
    if (same && rest.empty()) return letter;
  }
  return 0;
}

}  // namespace

HostBroadcasts::HostBroadcasts(WindowDirectory& Windows) : Windows_(Windows), Thread_([this] { Run(); }) {}

HostBroadcasts::~HostBroadcasts() {
  {
    std::lock_guard<std::mutex> g(Lock_);
    Stopping_ = true;
    Changed_.notify_all();
  }
  Thread_.join();
}

void HostBroadcasts::Tell(const Notice& N) {
  auto d = MessageDelivery(N.Message, N.WParam, N.LParam, 0, kHostUserName);
  d->Bytes = N.Record;
  uint32_t reached = 0;
  bool denied = false;
  Windows_.Broadcast(*d, 0, false, [] { return false; }, kBroadcastAnswerLimitMs, &reached, &denied);
}

void HostBroadcasts::Run() {
  std::unique_lock<std::mutex> g(Lock_);
  for (;;) {
    Changed_.wait(g, [&] { return Stopping_ || !Queue_.empty(); });
    if (Queue_.empty()) return;  // stopping, with nothing left to tell
    Notice n = std::move(Queue_.front());
    Queue_.pop_front();
    Sending_ = true;
    g.unlock();
    Tell(n);
    g.lock();
    Sending_ = false;
    Changed_.notify_all();
  }
}

void HostBroadcasts::Notify(uint32_t Message, uint64_t WParam, uint64_t LParam, std::vector<uint8_t> Record) {
  std::lock_guard<std::mutex> g(Lock_);
  Queue_.push_back({Message, WParam, LParam, std::move(Record)});
  Changed_.notify_all();
}

void HostBroadcasts::Drain() {
  std::unique_lock<std::mutex> g(Lock_);
  Changed_.wait(g, [&] { return Queue_.empty() && !Sending_; });
}

bool HostBroadcasts::Ask(uint32_t Message, uint64_t WParam, uint64_t LParam, int64_t Deny, std::vector<uint8_t> Record) {
  // What was told before is heard before the question.
  Drain();
  auto d = MessageDelivery(Message, WParam, LParam, 0, kHostUserName);
  d->Bytes = std::move(Record);
  uint32_t reached = 0;
  bool denied = false;
  Windows_.Broadcast(*d, 0, true, [] { return false; }, kBroadcastAnswerLimitMs, &reached, &denied, Deny);
  return !denied;
}

void HostBroadcasts::VolumeArrived(char Letter, bool Media) {
  Notify(hostlink::kMessageDeviceChange, kDeviceArrival, 0, VolumeRecord(Letter, Media));
}

void HostBroadcasts::VolumeRemoved(char Letter, bool Media) {
  Notify(hostlink::kMessageDeviceChange, kDeviceRemoveComplete, 0, VolumeRecord(Letter, Media));
}

bool HostBroadcasts::QueryRemoveVolume(char Letter) {
  if (Ask(hostlink::kMessageDeviceChange, kDeviceQueryRemove, 0, hostlink::kBroadcastQueryDeny,
          VolumeRecord(Letter, true)))
    return true;
  Notify(hostlink::kMessageDeviceChange, kDeviceQueryRemoveFailed, 0, VolumeRecord(Letter, true));
  return false;
}

void HostBroadcasts::PowerStatusChanged() { Notify(hostlink::kMessagePowerBroadcast, kPowerStatusChange, 0); }

NTSTATUS HostBroadcasts::Operate(hostlink::OperatorAction Action, std::string* Said, bool* Stop) {
  using hostlink::OperatorAction;
  const uint32_t power = hostlink::kMessagePowerBroadcast, session = hostlink::kMessageSessionChange;
  *Stop = false;
  switch (Action) {
    case OperatorAction::Power:
    case OperatorAction::Logoff: {
      const uint64_t how = Action == OperatorAction::Logoff ? kEndSessionLogoff : 0;
      if (!Ask(hostlink::kMessageQueryEndSession, 0, how, kEndSessionDenied)) {
        Notify(hostlink::kMessageEndSession, FALSE, how);
        *Said = "a program asked to keep the session";
        return STATUS_CANCELLED;
      }
      Notify(hostlink::kMessageEndSession, TRUE, how);
      if (Action == OperatorAction::Logoff) Notify(session, kSessionLogoff, 0);
      Drain();
      *Stop = Action == OperatorAction::Power;
      *Said = Action == OperatorAction::Power ? "session ended, machine powering off" : "session ended";
      return STATUS_SUCCESS;
    }
    case OperatorAction::Suspend:
      if (!Ask(power, kPowerQuerySuspend, 0, hostlink::kBroadcastQueryDeny)) {
        Notify(power, kPowerQuerySuspendFailed, 0);
        *Said = "a program denied the suspend";
        return STATUS_CANCELLED;
      }
      Notify(power, kPowerSuspend, 0);
      Drain();
      *Said = "suspended";
      return STATUS_SUCCESS;
    case OperatorAction::Resume:
      Notify(power, kPowerResumeAutomatic, 0);
      Notify(power, kPowerResumeSuspend, 0);
      Drain();
      *Said = "resumed";
      return STATUS_SUCCESS;
    case OperatorAction::Lock:
    case OperatorAction::Unlock:
      Notify(session, Action == OperatorAction::Lock ? kSessionLock : kSessionUnlock, 0);
      Drain();
      *Said = Action == OperatorAction::Lock ? "session locked" : "session unlocked";
      return STATUS_SUCCESS;
  }
  *Said = "unknown command";
  return STATUS_INVALID_PARAMETER;
}

void SetVolumeEventBroadcasts(HostBroadcasts* Broadcasts) {
  std::lock_guard<std::mutex> g(gVolumeLock);
  gVolumeBroadcasts = Broadcasts;
}

void BroadcastVolumeEvent(PDEVICE_OBJECT RealDevice, ULONG EventCode) {
  if (EventCode != FSRTL_VOLUME_MOUNT && EventCode != FSRTL_VOLUME_DISMOUNT) return;
  const char letter = LetterOf(RealDevice);
  std::lock_guard<std::mutex> g(gVolumeLock);
  if (!gVolumeBroadcasts || !letter) return;
  if (EventCode == FSRTL_VOLUME_MOUNT)
    gVolumeBroadcasts->VolumeArrived(letter, true);
  else
    gVolumeBroadcasts->VolumeRemoved(letter, true);
}
