// The 128-byte callback registration of the drive access library. The core keeps its own copy
// and touches only the fields named here; every other byte belongs to the library and is
// handed back unchanged.
#pragma once
#include <fscore/wire/operation_records.h>

enum : USHORT {
  CallbackKindDriveStatus = 1,
  CallbackKindOpStatus = 2,
  CallbackKindUserNotification = 3,
};

// The only mode accepted: the client waits with WaitCallback.
constexpr USHORT CALLBACK_MODE_WAITER = 0;

struct CallbackStatusMasks {
  ULONG Status1Low;
  ULONG Status1High;
  ULONG Status2;
  ULONG Status3;
};

struct CallbackStatusSnapshot {
  ULONG Status1Low;
  ULONG Status1High;
  ULONG Status2;
  ULONG Status3;
  ULONG MediaInstance;  // 0: not compared
};

struct CallbackRecord {
  USHORT Letter;  // kind 1: an attached drive's letter; kinds 2 and 3: 0
  USHORT Mode;
  USHORT Kind;
  UCHAR Fired;    // set by the core
  UCHAR Client7;
  ULONG Waiter;   // nonzero while a thread of the core waits on it; the client leaves it 0
  UCHAR Client12[44];
  union {
    CallbackStatusMasks Masks;  // kind 1
    ULONG OperationHandle;      // kind 2
  } Watch;
  UCHAR Client72[16];
  union {
    CallbackStatusSnapshot Status;  // kind 1
    OperationStatus Operation;      // kind 2
  } Snapshot;
};
static_assert(sizeof(CallbackRecord) == 128);
static_assert(offsetof(CallbackRecord, Mode) == 2);
static_assert(offsetof(CallbackRecord, Kind) == 4);
static_assert(offsetof(CallbackRecord, Fired) == 6);
static_assert(offsetof(CallbackRecord, Waiter) == 8);
static_assert(offsetof(CallbackRecord, Watch) == 56);
static_assert(offsetof(CallbackRecord, Snapshot) == 88);
static_assert(offsetof(CallbackRecord, Snapshot.Status.MediaInstance) == 104);
