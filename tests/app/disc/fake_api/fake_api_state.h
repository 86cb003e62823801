// A stand-in for the drive access library that the application's binding loads by name in the
// session tests: every export the session calls answers from a script the test writes, and
// records that it was called. The test reaches the script through FakeApiStateOf.
#pragma once
#include <api/zevapi.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

struct FakeDrive {
  bool Exists = false;
  bool StatusFails = false;
  ULONGLONG Status1 = 0;
  ULONG Status2 = 0;
  ULONG Status3 = 0;
  // Status reads still to show S3_BUSY | S3_MOUNTING before the mount ends with the volume
  // recognised; -1 for a mount that never ends.
  int MountingReads = 0;
  bool Fenced = false;
  MediaStats Stats = {};
  std::string Label;
};

struct FakeApiState {
  bool InstanceFails = false;
  std::vector<std::string> Calls;
  // Letter and code, taken one by one; an empty queue answers code 0.
  std::deque<std::pair<ULONG, ULONG>> Notifications;
  ZEVAPI_CALLBACK Callback = nullptr;
  PVOID Context = nullptr;
  ULONG NextCallback = 1;
  ConfigValues Current = {};
  ConfigValues Pushed = {};
  FakeDrive Drives[26];
  // Operations started: letter and type.
  std::vector<std::pair<int, ULONG>> Started;
  // What every operation's status reads.
  USHORT OperationState = OPSTATE_FINISHED;
  USHORT OperationResult = RESULT_SUCCESS;
  int StatusReads = 0;
};

typedef FakeApiState* (*FakeApiStateOfFunction)();
extern "C" __attribute__((visibility("default"))) FakeApiState* FakeApiStateOf();
