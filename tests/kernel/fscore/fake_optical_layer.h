// A fake optical layer for tests of drive operations: it fills the device slots of a drive made
// by AttachDrive, answers from fields the test sets and counts what the core asks of it.
#pragma once
#include <fscore/core.h>
#include <fscore/operation.h>
#include <fscore/status.h>

#include <functional>
#include <vector>

#include "core_fixture.h"

struct FakeOpticalLayer {
  // What the layer answers.
  ULONGLONG Status1 = 0;  // ENABLED is added while enabled
  ULONG Status2 = 0;
  BOOLEAN EnableAnswer = 1, FlushAnswer = 1, RewindAnswer = 1, UtilityAnswer = 1;
  ULONG ReportOnFailure[2] = {0, 0};  // codes reported by a failing Flush or Utility
  ULONG FlushSleepMs = 0;             // a flush that takes this long
  std::function<void()> OnPoll;       // runs inside each media poll and medium check (caller's thread)
  std::function<void()> OnRewind;     // runs inside each rewind, before it answers
  std::function<void()> OnUnmount;    // runs inside each unmount
  DriveProgress Progress{};
  BOOLEAN HasProgress = 0;
  // What the core asked.
  BOOLEAN Enabled = 0;
  ULONG Enables = 0, Disables = 0, Flushes = 0, Rewinds = 0, Aborts = 0, Anchors = 0;
  ULONG Releases = 0, Polls = 0, StatusQueries = 0;
  ULONG Unmounts = 0, LastUnmountFlags = 0;
  ULONG Utilities = 0, LastUtilityType = 0;
  ULONGLONG FlushTick = 0, RewindTick = 0;

  static FakeOpticalLayer* Current;
  static VOID Report() {
    for (ULONG c : Current->ReportOnFailure)
      if (c) fscore::ReportException(c);
  }
  static BOOLEAN EnableDevice(DRIVE) {
    ++Current->Enables;
    Current->Enabled = Current->EnableAnswer;
    return Current->EnableAnswer;
  }
  static VOID DisableDevice(DRIVE) {
    ++Current->Disables;
    Current->Enabled = 0;
  }
  static BOOLEAN Flush(DRIVE) {
    ++Current->Flushes;
    Current->FlushTick = GetTimer();
    if (Current->FlushSleepMs) ThreadSleep(Current->FlushSleepMs);
    if (!Current->FlushAnswer) Report();
    return Current->FlushAnswer;
  }
  static BOOLEAN Rewind(DRIVE) {
    ++Current->Rewinds;
    Current->RewindTick = GetTimer();
    if (Current->OnRewind) Current->OnRewind();
    return Current->RewindAnswer;
  }
  static BOOLEAN Abort(DRIVE) { return ++Current->Aborts, 1; }
  static BOOLEAN WriteAnchors(DRIVE) { return ++Current->Anchors, 1; }
  static VOID ReleaseDevice(DRIVE) { ++Current->Releases; }
  static ULONGLONG PollMedia(DRIVE) {
    ++Current->Polls;
    if (Current->OnPoll) Current->OnPoll();
    return 0;
  }
  static ULONGLONG GetDriveStatus(DRIVE T, ULONG* Status2) {
    ++Current->StatusQueries;
    *Status2 = Current->Status2;
    Drive* d = DriveFromTable(T);
    return Current->Status1 | (Current->Enabled ? ULONGLONG{S1_ENABLED} : 0) | d->MediaStateWord |
           static_cast<ULONGLONG>(d->MediaKindWord) << 32;
  }
  static ULONG Unmount(DRIVE, ULONG Flags) {
    ++Current->Unmounts;
    Current->LastUnmountFlags = Flags;
    if (Current->OnUnmount) Current->OnUnmount();
    return 0;
  }
  static BOOLEAN Utility(DRIVE, ULONG Type, ULONG, const CHAR*) {
    ++Current->Utilities;
    Current->LastUtilityType = Type;
    if (Type == UTILITY_CHECK_MEDIUM && Current->OnPoll) Current->OnPoll();
    if (!Current->UtilityAnswer) Report();
    return Current->UtilityAnswer;
  }
  static BOOLEAN GetDriveProgress(DRIVE, DriveProgress* Out) {
    if (Current->HasProgress) *Out = Current->Progress;
    return Current->HasProgress;
  }

  VOID Install(DRIVE T) {
    Current = this;
    T->EnableDevice = EnableDevice;
    T->DisableDevice = DisableDevice;
    T->Flush = Flush;
    T->Rewind = Rewind;
    T->Abort = Abort;
    T->WriteAnchors = WriteAnchors;
    T->ReleaseDevice = ReleaseDevice;
    T->PollMedia = PollMedia;
    T->GetDriveStatus = GetDriveStatus;
    T->Unmount = Unmount;
    T->Utility = Utility;
    T->GetDriveProgress = GetDriveProgress;
  }
};
inline FakeOpticalLayer* FakeOpticalLayer::Current = nullptr;

// One drive E: with the fake layer, on the virtual clock, with the system lock held.
struct FakeDriveTest : CoreFixture {
  FakeOpticalLayer fake;
  DRIVE T = nullptr;
  Drive* D = nullptr;

  void SetUp() override {
    CoreFixture::SetUp();
    if (HasFatalFailure()) return;
    T = AttachDrive('E', 0);
    ASSERT_NE(nullptr, T);
    D = DriveFromTable(T);
    fake.Install(T);
  }
  void TearDown() override {
    if (T) ReleaseDrive(T);
    CoreFixture::TearDown();
  }
  // The codes queued since the last call, in order.
  static std::vector<ULONG> Notifications() {
    std::vector<ULONG> codes;
    ULONG letter;
    while (ULONG code = GetNotification(&letter)) codes.push_back(code);
    return codes;
  }

  ULONG Start(ULONG Type, ULONG Flags = 0, ULONG MediaInstance = 0) {
    return T->StartOperation(T, MediaInstance, Type, Flags, nullptr, nullptr, 0, nullptr);
  }
  // Waits (the lock released) until the operation has finished; its last status.
  static OperationStatus Finish(ULONG Handle) {
    EXPECT_TRUE(WaitInCore([&] { return IsOperationDone(Handle); }, "the operation to finish"));
    OperationStatus s{};
    GetOperationStatus(Handle, &s);
    return s;
  }
  // Queues, waits and frees; the result.
  ULONG Run(ULONG Type, ULONG Flags = 0, ULONG MediaInstance = 0) {
    ULONG h = Start(Type, Flags, MediaInstance);
    EXPECT_NE(0u, h);
    OperationStatus s = Finish(h);
    EXPECT_TRUE(fscore::FreeOperation(h));
    return s.Result;
  }
  // Lets the service thread run until nothing is queued or running.
  void Settle() {
    ThreadSleep(10);
    EXPECT_TRUE(WaitInCore([&] {
      ULONG_PTR type;
      return !QueueReadTimeout(D->Operations, QUEUE_PEEK, 0, &type, nullptr, nullptr) &&
             !(D->CoreStatus3 & S3_BUSY);
    }, "the service thread to run what was queued"));
  }
  void Enable() { ASSERT_EQ(RESULT_SUCCESS, Run(OP_ENABLE)); ASSERT_EQ(0u, D->SuspendCount); }
  // A medium the layer recognises and attaches: a mount walk then succeeds.
  void InsertAttachedMedium() {
    fake.Status2 |= S2_RECOGNIZED | S2_ATTACHED;
    MediaPhysMounted(T);
  }
};
