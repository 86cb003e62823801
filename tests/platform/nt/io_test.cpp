// The I/O manager: device stacks, IRP completion, buffered transfers, file objects, shutdown.
#include <gtest/gtest.h>
#include <nt/io.h>
#include <nt/loader.h>
#include <nt/ob.h>
#include <nt/ps.h>
#include <nt/testhooks.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Handler = std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)>;

// The extension of every test device.
struct TestDevice {
  // The pointer is stored as given, so the text must outlive the device; the tests pass string
  // literals.
  const char* Label;
  Handler* OnIrp;  // null: the request completes with success
};

// A null device is a normal case: a completion routine set by the sender of a request has no
// device of its own, and its log line then ends in "none".
const char* LabelOf(PDEVICE_OBJECT Device) {
  return Device ? static_cast<TestDevice*>(Device->DeviceExtension)->Label : "none";
}

// The status is returned from the parameter and not read back from the IRP, because the IRP may
// already be freed once IoCompleteRequest returns.
NTSTATUS CompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// This casts the extension without a check, so a device that receives requests through it must
// have been set up by AddDevice. A null OnIrp and an empty Handler both lead to plain success.
NTSTATUS Dispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  auto* t = static_cast<TestDevice*>(Device->DeviceExtension);
  if (t->OnIrp && *t->OnIrp) return (*t->OnIrp)(Device, Irp);
  return CompleteIrp(Irp, STATUS_SUCCESS);
}

// Filling the whole table means create, cleanup, close and shutdown requests reach the test
// handlers too, not just device controls. The tests that log major functions rely on this.
NTSTATUS InitTestDriver(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& f : Driver->MajorFunction) f = Dispatch;
  return STATUS_SUCCESS;
}

// The result only points into S, so S must outlive it, and a temporary would leave Buffer
// dangling. Lengths are in bytes: the 13 characters of \Device\IoOdd give Length 26 and
// MaximumLength 28, the extra two being the terminator.
UNICODE_STRING Us(const std::u16string& S) {
  UNICODE_STRING u;
  u.Buffer = const_cast<PWSTR>(S.c_str());
  u.Length = static_cast<USHORT>(S.size() * sizeof(WCHAR));
  u.MaximumLength = static_cast<USHORT>(u.Length + sizeof(WCHAR));
  return u;
}

// A completion routine that notes where it ran.
struct RoutineContext {
  std::vector<std::string>* Log;
  std::string Name;
  // STATUS_MORE_PROCESSING_REQUIRED here stops the completion walk and leaves the IRP with whoever
  // set the routine; with the default the walk goes on.
  NTSTATUS Return = STATUS_SUCCESS;
  // Usable after the routine has run only if Return stopped the walk; otherwise the I/O manager
  // goes on to finish the IRP and this pointer goes stale.
  PIRP Kept = nullptr;
  bool SawPending = false;
};

// The values are copied out of the IRP while the routine runs, since the IRP may be gone by the
// time the test looks at them.
NTSTATUS RecordCompletion(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context) {
  auto* c = static_cast<RoutineContext*>(Context);
  c->Log->push_back(c->Name + " in " + LabelOf(Device));
  c->Kept = Irp;
  c->SawPending = Irp->PendingReturned;
  return c->Return;
}

// Both codes ask for no access rights, so they work on any open. The macro packs type, access,
// function and method: 0x22 << 16 with 0x900 << 2 gives 0x222400, and 0x901 << 2 with method 3
// gives 0x222407.
constexpr ULONG kBufferedCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kNeitherCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_NEITHER, FILE_ANY_ACCESS);

// A request sent by the test: the event and status block outlive a pending IRP.
struct Request {
  // A notification event stays set after a wait, so Signalled can still be asked once a waiter has
  // been released.
  KEVENT Done;
  IO_STATUS_BLOCK Iosb = {};
  // Starts as a failure, so a Send that stops before calling the driver can't pass for a success.
  NTSTATUS Returned = STATUS_UNSUCCESSFUL;
  Request() { KeInitializeEvent(&Done, NotificationEvent, FALSE); }
  bool Signalled() { return KeReadStateEvent(&Done) != 0; }
};

// Each test runs against a driver of its own. AddDevice ties a device to a Handler kept by the
// fixture, Dispatch finds that Handler through the device extension, and handlers and completion
// routines write to one shared log, so a test can compare the whole order of events.
class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static because gtest builds a new fixture for each test. The letters wrap after 26 tests, so
    // the 27th is IoTestA again; that works only because TearDown has deleted the earlier driver
    // of that name.
    static int count = 0;
    service_ = u"IoTest" + std::u16string(1, static_cast<char16_t>(u'A' + count++ % 26));
    std::u16string full = u"\\Driver\\" + service_;
    UNICODE_STRING name = Us(full);
    ASSERT_EQ(IoCreateDriver(&name, InitTestDriver), STATUS_SUCCESS);
    driver_ = NtFindDriver(service_.c_str());
    ASSERT_NE(driver_, nullptr);
  }
  // Runs before the fixture's members are destroyed, so the Handlers the extensions point to still
  // exist while the driver is being deleted. The null check covers a SetUp that failed early.
  void TearDown() override {
    for (auto& link : links_) {
      UNICODE_STRING l = Us(link);
      IoDeleteSymbolicLink(&l);
    }
    if (driver_) IoDeleteDriver(driver_);
  }

  // Returns null, after recording a failure, if the device can't be created. OnIrp may be left
  // empty and supplied later through SetHandler, which is how a stack is built when a handler must
  // capture another device.
  PDEVICE_OBJECT AddDevice(const char* Label, const char16_t* Name = nullptr, Handler OnIrp = {},
                           DEVICE_TYPE Type = FILE_DEVICE_UNKNOWN, BOOLEAN Exclusive = FALSE) {
    // Each Handler gets its own heap allocation because the extension keeps a raw pointer to it;
    // Handlers stored directly in the vector would move when it grows.
    handlers_.push_back(std::make_unique<Handler>(std::move(OnIrp)));
    std::u16string n = Name ? Name : u"";
    UNICODE_STRING s = Us(n);
    PDEVICE_OBJECT d = nullptr;
    // An unnamed device needs a null name pointer: an empty string is refused with
    // STATUS_OBJECT_NAME_INVALID, as the bad names test below shows.
    EXPECT_EQ(IoCreateDevice(driver_, sizeof(TestDevice), Name ? &s : nullptr, Type, 0, Exclusive, &d),
              STATUS_SUCCESS);
    if (!d) return nullptr;
    auto* t = static_cast<TestDevice*>(d->DeviceExtension);
    t->Label = Label;
    t->OnIrp = handlers_.back().get();
    // These devices are made after the driver's entry point has returned, so the flag has to be
    // cleared by hand; while it is set, opens are refused with STATUS_NO_SUCH_DEVICE.
    d->Flags &= ~DO_DEVICE_INITIALIZING;
    return d;
  }
  // Assigns into the Handler that AddDevice allocated, so the pointer in the extension stays the
  // same. The device must come from AddDevice.
  void SetHandler(PDEVICE_OBJECT Device, Handler OnIrp) {
    *static_cast<TestDevice*>(Device->DeviceExtension)->OnIrp = std::move(OnIrp);
  }
  // The link is remembered only once it exists, so TearDown deletes just the links that were made.
  // A failed ASSERT here leaves this helper but not the calling test.
  void Link(const std::u16string& From, const std::u16string& To) {
    UNICODE_STRING l = Us(From), t = Us(To);
    ASSERT_EQ(IoCreateSymbolicLink(&l, &t), STATUS_SUCCESS);
    links_.push_back(From);
  }
  // A handler that logs the request's major function and completes it.
  Handler Logging(const std::string& Label, NTSTATUS Status = STATUS_SUCCESS) {
    // Entries look like "d:0" for a create, "d:18" for a cleanup and "d:2" for a close. The major
    // function is read before completion, as the stack location is off limits afterwards.
    return [this, Label, Status](PDEVICE_OBJECT, PIRP Irp) {
      log_.push_back(Label + ":" + std::to_string(IoGetCurrentIrpStackLocation(Irp)->MajorFunction));
      return CompleteIrp(Irp, Status);
    };
  }
  // A handler that passes the request down, with or without a completion routine of its own.
  Handler PassDown(const std::string& Label, PDEVICE_OBJECT Lower, RoutineContext* Routine) {
    // The copy has to come before the routine is set, because copying clears the control flags of
    // the next location and would drop the routine. Routine is held by pointer and must live until
    // the request completes.
    return [this, Label, Lower, Routine](PDEVICE_OBJECT, PIRP Irp) {
      log_.push_back(Label + "@" + std::to_string(Irp->CurrentLocation));
      IoCopyCurrentIrpStackLocationToNext(Irp);
      if (Routine) IoSetCompletionRoutine(Irp, RecordCompletion, Routine, TRUE, TRUE, TRUE);
      // The lower driver's status is returned unchanged, so a STATUS_PENDING from the bottom
      // reaches the sender.
      return IoCallDriver(Lower, Irp);
    };
  }

  // R must stay alive until the request completes, since completion writes Iosb and sets Done.
  // Prepare runs after the IRP is built and before it is sent, the one moment when the sender can
  // add its own routine or change the IRP. After IoCallDriver the IRP must not be touched here.
  void Send(Request& R, PDEVICE_OBJECT Device, ULONG Code, PVOID In = nullptr, ULONG InLen = 0,
            PVOID Out = nullptr, ULONG OutLen = 0, const std::function<void(PIRP)>& Prepare = {}) {
    PIRP irp = IoBuildDeviceIoControlRequest(Code, Device, In, InLen, Out, OutLen, FALSE, &R.Done, &R.Iosb);
    ASSERT_NE(irp, nullptr);
    if (Prepare) Prepare(irp);
    R.Returned = IoCallDriver(Device, irp);
  }

  // The bare name without \Driver\, which is the form NtFindDriver takes.
  std::u16string service_;
  PDRIVER_OBJECT driver_ = nullptr;
  std::vector<std::unique_ptr<Handler>> handlers_;
  std::vector<std::u16string> links_;
  std::vector<std::string> log_;
};

TEST_F(IoTest, CallDriver_PassesDownTheStackAndCompletionRoutinesRunUpward) {
  PDEVICE_OBJECT bottom = AddDevice("bottom");
  PDEVICE_OBJECT middle = AddDevice("middle");
  PDEVICE_OBJECT top = AddDevice("top");
  // Attaching returns the device directly beneath the new one. Top is aimed at bottom but lands on
  // middle, the current top of the stack, so the second call returns middle and the stack size
  // grows to 3.
  ASSERT_EQ(IoAttachDeviceToDeviceStack(middle, bottom), bottom);
  ASSERT_EQ(IoAttachDeviceToDeviceStack(top, bottom), middle);
  EXPECT_EQ(top->StackSize, 3);
  RoutineContext middleRoutine{&log_, "middle's routine"}, topRoutine{&log_, "top's routine"};
  SetHandler(bottom, [this](PDEVICE_OBJECT, PIRP Irp) {
    log_.push_back("bottom@" + std::to_string(Irp->CurrentLocation));
    return CompleteIrp(Irp, STATUS_SUCCESS, 7);
  });
  SetHandler(middle, PassDown("middle", bottom, &middleRoutine));
  SetHandler(top, PassDown("top", middle, &topRoutine));

  Request r;
  Send(r, top, kNeitherCode);

  EXPECT_EQ(r.Returned, STATUS_SUCCESS);
  EXPECT_EQ(r.Iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Iosb.Information, 7u);
  EXPECT_TRUE(r.Signalled());
  // CurrentLocation counts down on the way, 3, 2, 1, and the routines then run in the opposite
  // order, each with the device of the driver that set it.
  EXPECT_EQ(log_, (std::vector<std::string>{"top@3", "middle@2", "bottom@1", "middle's routine in middle",
                                            "top's routine in top"}));
  // IoDetachDevice takes the lower device and removes the one above it, so the stack is taken
  // apart from the top.
  IoDetachDevice(middle);
  IoDetachDevice(bottom);
}

TEST_F(IoTest, Completion_MoreProcessingRequiredStopsTheWalkUntilCompletedAgain) {
  PDEVICE_OBJECT bottom = AddDevice("bottom", nullptr, Logging("bottom"));
  PDEVICE_OBJECT top = AddDevice("top");
  IoAttachDeviceToDeviceStack(top, bottom);
  RoutineContext topRoutine{&log_, "top's routine", STATUS_MORE_PROCESSING_REQUIRED};
  SetHandler(top, PassDown("top", bottom, &topRoutine));
  RoutineContext callerRoutine{&log_, "caller's routine"};

  Request r;
  // Set before the first IoCallDriver, this routine belongs to the sender. It is the last to run
  // on the way up and gets a null device.
  Send(r, top, kNeitherCode, nullptr, 0, nullptr, 0, [&](PIRP Irp) {
    IoSetCompletionRoutine(Irp, RecordCompletion, &callerRoutine, TRUE, TRUE, TRUE);
  });

  // Top's routine stopped the walk, so the I/O manager hasn't reached its final step: the event is
  // unset and the caller's routine hasn't run.
  EXPECT_FALSE(r.Signalled());
  EXPECT_EQ(log_.back(), "top's routine in top");
  ASSERT_NE(topRoutine.Kept, nullptr);
  // The top driver owns the request again and finishes it later.
  topRoutine.Kept->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
  // The second completion resumes above the point where the first one stopped. Top's routine isn't
  // called again, and the new status reaches the sender's status block.
  IoCompleteRequest(topRoutine.Kept, IO_NO_INCREMENT);
  EXPECT_EQ(log_.back(), "caller's routine in none");
  EXPECT_EQ(r.Iosb.Status, STATUS_IO_DEVICE_ERROR);
  IoDetachDevice(bottom);
}

TEST_F(IoTest, Completion_RoutineRunsOnlyForTheOutcomesItAskedFor) {
  struct Row {
    NTSTATUS Status;
    // The three flags choose the outcomes. OnCancel depends on the IRP's Cancel flag and not on
    // the status: the second row asks for it but isn't cancelled, so nothing runs, while the last
    // row runs although OnError is off.
    BOOLEAN Cancelled, OnSuccess, OnError, OnCancel;
    bool Runs;
  } rows[] = {
      {STATUS_SUCCESS, FALSE, TRUE, FALSE, FALSE, true},
      {STATUS_SUCCESS, FALSE, FALSE, TRUE, TRUE, false},
      {STATUS_BUFFER_OVERFLOW, FALSE, TRUE, FALSE, FALSE, false},  // a warning is not success
      {STATUS_UNSUCCESSFUL, FALSE, FALSE, TRUE, FALSE, true},
      {STATUS_UNSUCCESSFUL, FALSE, TRUE, FALSE, TRUE, false},
      {STATUS_CANCELLED, TRUE, FALSE, FALSE, TRUE, true},
  };
  NTSTATUS outcome = STATUS_SUCCESS;
  PDEVICE_OBJECT d = AddDevice("d", nullptr, [&](PDEVICE_OBJECT, PIRP Irp) { return CompleteIrp(Irp, outcome); });
  for (const Row& row : rows) {
    outcome = row.Status;
    log_.clear();
    RoutineContext routine{&log_, "routine"};
    Request r;
    Send(r, d, kNeitherCode, nullptr, 0, nullptr, 0, [&](PIRP Irp) {
      // The flag is set directly, without IoCancelIrp, so that the request still reaches the
      // handler and completes in the ordinary way.
      Irp->Cancel = row.Cancelled;
      IoSetCompletionRoutine(Irp, RecordCompletion, &routine, row.OnSuccess, row.OnError, row.OnCancel);
    });
    EXPECT_EQ(!log_.empty(), row.Runs) << std::hex << row.Status;
    EXPECT_EQ(r.Iosb.Status, row.Status);
    EXPECT_TRUE(r.Signalled());
  }
}

// Shared by the bottom handler, the worker thread and the test, and kept on the test's stack. The
// test has to wait for the request before it returns.
struct PendingWork {
  PIRP Irp;
  KEVENT Release;
};

// The thread holds back until the test has checked that the request is still pending. It writes to
// the system buffer only; the copy to the caller's memory is part of completion.
VOID CompleteLater(PVOID Context) {
  auto* w = static_cast<PendingWork*>(Context);
  KeWaitForSingleObject(&w->Release, Executive, KernelMode, FALSE, nullptr);
  std::memcpy(w->Irp->AssociatedIrp.SystemBuffer, "pong!", 5);
  // Nothing may use w after this call: completion wakes the test, whose stack holds the
  // PendingWork.
  CompleteIrp(w->Irp, STATUS_SUCCESS, 5);
}

TEST_F(IoTest, PendingRequest_CompletedFromAnotherThreadWakesTheWaiterWithItsOutput) {
  PDEVICE_OBJECT bottom = AddDevice("bottom");
  PDEVICE_OBJECT middle = AddDevice("middle");
  PDEVICE_OBJECT top = AddDevice("top");
  IoAttachDeviceToDeviceStack(middle, bottom);
  IoAttachDeviceToDeviceStack(top, bottom);
  PendingWork work;
  KeInitializeEvent(&work.Release, NotificationEvent, FALSE);
  SetHandler(bottom, [&](PDEVICE_OBJECT, PIRP Irp) {
    // The IRP is marked pending and stored before the thread starts, because from then on the
    // thread may complete it at any time. This handler must not touch it afterwards and has to
    // return STATUS_PENDING.
    IoMarkIrpPending(Irp);
    work.Irp = Irp;
    HANDLE thread;
    EXPECT_EQ(PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, CompleteLater, &work), STATUS_SUCCESS);
    // Closes just the handle; the thread itself keeps running.
    ZwClose(thread);
    return STATUS_PENDING;
  });
  // The middle layer sets no routine: the pending state must still reach the top's routine.
  SetHandler(middle, PassDown("middle", bottom, nullptr));
  RoutineContext topRoutine{&log_, "top's routine"};
  SetHandler(top, PassDown("top", middle, &topRoutine));

  char in[4] = "abc";
  char out[8] = "xxxxxxx";
  Request r;
  Send(r, top, kBufferedCode, in, 3, out, 6);
  ASSERT_EQ(r.Returned, STATUS_PENDING);
  EXPECT_FALSE(r.Signalled());
  KeSetEvent(&work.Release, 0, FALSE);
  ASSERT_EQ(KeWaitForSingleObject(&r.Done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);

  EXPECT_EQ(r.Iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Iosb.Information, 5u);
  // Information is 5, so five bytes are copied although the output length is 6. The sixth byte and
  // the one beyond the length both keep their x.
  EXPECT_EQ(std::string(out, 7), "pong!xx");
  EXPECT_TRUE(topRoutine.SawPending);
  IoDetachDevice(middle);
  IoDetachDevice(bottom);
}

// A cancel routine is entered with the cancel spin lock held. It must release the lock at the
// saved IRQL before completing the IRP, since completion can run other drivers' code.
VOID CancelPending(PDEVICE_OBJECT, PIRP Irp) {
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  CompleteIrp(Irp, STATUS_CANCELLED);
}

TEST_F(IoTest, Cancel_RunsTheCancelRoutineOfAPendingRequestOnlyOnce) {
  PIRP held = nullptr;
  bool withRoutine = true;
  PDEVICE_OBJECT d = AddDevice("d", nullptr, [&](PDEVICE_OBJECT, PIRP Irp) {
    IoMarkIrpPending(Irp);
    held = Irp;
    if (withRoutine) IoSetCancelRoutine(Irp, CancelPending);
    return STATUS_PENDING;
  });

  Request r;
  Send(r, d, kNeitherCode);
  ASSERT_EQ(r.Returned, STATUS_PENDING);
  // True means a cancel routine was found and called. It completes the IRP before the call
  // returns, so the status is already there without a wait, and held is stale until the next Send
  // replaces it.
  EXPECT_TRUE(IoCancelIrp(held));
  EXPECT_EQ(r.Iosb.Status, STATUS_CANCELLED);

  // Without a routine the request is only marked; its driver finishes it.
  withRoutine = false;
  Request r2;
  Send(r2, d, kNeitherCode);
  // No routine means no completion, so held is still valid and its Cancel flag can be read. The
  // test then has to complete it itself.
  EXPECT_FALSE(IoCancelIrp(held));
  EXPECT_TRUE(held->Cancel);
  CompleteIrp(held, STATUS_CANCELLED);
  EXPECT_EQ(r2.Iosb.Status, STATUS_CANCELLED);
}

TEST_F(IoTest, DeviceControl_BufferedUsesOneSystemBufferAndCopiesBackNoMoreThanTheOutput) {
  std::string seen;
  NTSTATUS outcome = STATUS_SUCCESS;
  PDEVICE_OBJECT d = AddDevice("d", nullptr, [&](PDEVICE_OBJECT, PIRP Irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    auto* buf = static_cast<char*>(Irp->AssociatedIrp.SystemBuffer);
    seen.assign(buf, 6);  // the larger length: the input, then zeros
    EXPECT_EQ(sp->Parameters.DeviceIoControl.InputBufferLength, 3u);
    EXPECT_EQ(sp->Parameters.DeviceIoControl.OutputBufferLength, 6u);
    std::memcpy(buf, "OUTPUT", 6);
    // The reported 1000 bytes exceed the 6 the caller offered. The copy has to stop at 6, and the
    // x characters after OUTPUT show that it does.
    return CompleteIrp(Irp, outcome, 1000);  // a driver that over-reports
  });
  struct Row {
    NTSTATUS Status;
    const char* Out;
  } rows[] = {
      {STATUS_SUCCESS, "OUTPUTxxx"},
      {STATUS_BUFFER_OVERFLOW, "OUTPUTxxx"},  // partial data still reaches the caller
      {STATUS_UNSUCCESSFUL, "xxxxxxxxx"},
  };
  for (const Row& row : rows) {
    outcome = row.Status;
    char in[4] = "abc";
    char out[10] = "xxxxxxxxx";
    Request r;
    Send(r, d, kBufferedCode, in, 3, out, 6);
    // The explicit length keeps the embedded zeros; without it the string would end after abc.
    EXPECT_EQ(seen, std::string("abc\0\0\0", 6));
    EXPECT_EQ(std::string(out, 9), row.Out) << std::hex << row.Status;
    EXPECT_EQ(r.Iosb.Status, row.Status);
  }
}

TEST_F(IoTest, DeviceControl_NeitherHandsTheCallersBuffersThrough) {
  char in[4] = "abc";
  char out[4] = {};
  PDEVICE_OBJECT d = AddDevice("d", nullptr, [&](PDEVICE_OBJECT, PIRP Irp) {
    EXPECT_EQ(IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.Type3InputBuffer, in);
    EXPECT_EQ(Irp->UserBuffer, out);
    EXPECT_EQ(Irp->AssociatedIrp.SystemBuffer, nullptr);
    return CompleteIrp(Irp, STATUS_SUCCESS);
  });
  Request r;
  Send(r, d, kNeitherCode, in, 3, out, 4);
}

TEST_F(IoTest, FsdRequest_ReadOnBufferedDeviceCopiesDataToTheCaller) {
  PDEVICE_OBJECT d = AddDevice("d", nullptr, [&](PDEVICE_OBJECT, PIRP Irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    EXPECT_EQ(sp->MajorFunction, IRP_MJ_READ);
    EXPECT_EQ(sp->Parameters.Read.ByteOffset.QuadPart, 0x100000000LL);
    std::memset(Irp->AssociatedIrp.SystemBuffer, 'r', sp->Parameters.Read.Length);
    return CompleteIrp(Irp, STATUS_SUCCESS, sp->Parameters.Read.Length);
  });
  // Must be set before the IRP is built, because the build step looks at the device flags to
  // decide whether to allocate a system buffer.
  d->Flags |= DO_BUFFERED_IO;
  char buf[9] = "........";
  LARGE_INTEGER offset;
  // The offset is 4 GiB, just beyond 32 bits; cut to its low half it would arrive as 0.
  offset.QuadPart = 0x100000000LL;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, d, buf, 8, &offset, &done, &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(IoCallDriver(d, irp), STATUS_SUCCESS);
  EXPECT_EQ(std::string(buf), "rrrrrrrr");
  EXPECT_EQ(iosb.Information, 8u);
  EXPECT_EQ(IoBuildSynchronousFsdRequest(IRP_MJ_DEVICE_CONTROL, d, buf, 8, nullptr, &done, &iosb), nullptr);
}

TEST_F(IoTest, DeviceControl_PoolFailureIsACleanErrorAndNothingLeaks) {
  PDEVICE_OBJECT d = AddDevice("d", u"\\Device\\IoPoolTest");
  (void)d;
  PFILE_OBJECT file;
  // The file is opened before the pool counts are taken, so they are a baseline for the device
  // controls alone.
  ASSERT_EQ(NtOpenDevice(u"\\Device\\IoPoolTest", &file), STATUS_SUCCESS);
  LONG irps = NtPoolOutstanding(TAG4('I', 'r', 'p', ' '));
  LONG buffers = NtPoolOutstanding(TAG4('I', 'o', 'S', 'b'));
  char buf[16] = {};
  for (LONG failing : {1, 2}) {  // the IRP, then its system buffer
    // Failing the first allocation hits the IRP. Failing the second hits the system buffer when
    // the IRP already exists, so the IRP has to be released on the way out.
    NtPoolFailAfter(0, failing);
    EXPECT_EQ(NtDeviceIoControl(file, kBufferedCode, buf, 16, buf, 16, nullptr), STATUS_INSUFFICIENT_RESOURCES);
    NtPoolFailAfter(0, 0);
  }
  ULONG returned = 99;
  EXPECT_EQ(NtDeviceIoControl(file, kBufferedCode, buf, 16, buf, 16, &returned), STATUS_SUCCESS);
  // The 99 is overwritten with 0, since the device has no handler and Dispatch completes with no
  // information.
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(NtPoolOutstanding(TAG4('I', 'r', 'p', ' ')), irps);
  EXPECT_EQ(NtPoolOutstanding(TAG4('I', 'o', 'S', 'b')), buffers);
  NtCloseFile(file);
}

TEST_F(IoTest, Open_FollowsLinksAndGivesTheDriverTheRestOfThePath) {
  std::u16string name;
  ULONG options = 0;
  USHORT share = 0;
  PDEVICE_OBJECT d = AddDevice("d", u"\\Device\\IoOpenTest", [&](PDEVICE_OBJECT, PIRP Irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    log_.push_back("major " + std::to_string(sp->MajorFunction));
    if (sp->MajorFunction == IRP_MJ_CREATE) {
      // FileName.Length is in bytes, hence the division. The name is copied because the file
      // object is closed before the test ends.
      name.assign(sp->FileObject->FileName.Buffer, sp->FileObject->FileName.Length / sizeof(WCHAR));
      options = sp->Parameters.Create.Options;
      share = sp->Parameters.Create.ShareAccess;
    }
    return CompleteIrp(Irp, STATUS_SUCCESS);
  });
  Link(u"\\??\\IoOpenLink", u"\\Device\\IoOpenTest");

  PFILE_OBJECT file;
  IO_STATUS_BLOCK iosb;
  ASSERT_EQ(NtCreateFileObject(u"\\??\\ioopenlink\\Dir\\File.txt", FILE_GENERIC_READ, FILE_SHARE_READ,
                               FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, &file, &iosb),
            STATUS_SUCCESS);
  EXPECT_EQ(file->DeviceObject, d);
  EXPECT_EQ(name, u"\\Dir\\File.txt");
  // The top byte of Options carries the disposition: FILE_OPEN_IF is 3, so 3 << 24 with the option
  // 0x40 gives 0x03000040.
  EXPECT_EQ(options, (ULONG(FILE_OPEN_IF) << 24) | FILE_NON_DIRECTORY_FILE);
  EXPECT_EQ(share, FILE_SHARE_READ);
  EXPECT_TRUE(file->ReadAccess);
  EXPECT_FALSE(file->WriteAccess);
  EXPECT_EQ(d->ReferenceCount, 1);

  EXPECT_EQ(NtCloseFile(file), STATUS_SUCCESS);
  EXPECT_EQ(log_, (std::vector<std::string>{"major 0", "major 18", "major 2"}));  // create, cleanup, close
  EXPECT_EQ(d->ReferenceCount, 0);
}

TEST_F(IoTest, Open_RefusedByTheDriverSendsNoCleanupOrClose) {
  PDEVICE_OBJECT d = AddDevice("d", u"\\Device\\IoRefuses", Logging("d", STATUS_ACCESS_DENIED));
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(NtOpenDevice(u"\\Device\\IoRefuses", &file), STATUS_ACCESS_DENIED);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(log_, std::vector<std::string>{"d:0"});
  EXPECT_EQ(d->ReferenceCount, 0);
}

TEST_F(IoTest, Open_BadPathsGiveCleanErrors) {
  AddDevice("d", u"\\Device\\IoBadPaths");
  // 8 + 40000 characters take 80016 bytes, more than the 65535 a UNICODE_STRING length can hold.
  // Cut to 16 bits the length would be 14480, so the path has to be refused before it is
  // converted.
  std::u16string tooLong = u"\\Device\\" + std::u16string(40000, u'a');
  // Names an object that exists but is a driver, so the lookup succeeds and the type check fails.
  std::u16string driverName = u"\\Driver\\" + service_;
  struct Row {
    const char16_t* Path;
    NTSTATUS Expected;
  } rows[] = {
      {nullptr, STATUS_OBJECT_NAME_INVALID},
      {u"", STATUS_OBJECT_NAME_INVALID},
      {u"Device\\IoBadPaths", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\Device\\IoNoSuchDevice", STATUS_OBJECT_NAME_NOT_FOUND},
      {driverName.c_str(), STATUS_OBJECT_TYPE_MISMATCH},
      {tooLong.c_str(), STATUS_OBJECT_NAME_INVALID},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(NtOpenDevice(row.Path, &file), row.Expected) << "row " << i;
    EXPECT_EQ(file, nullptr);
  }
  PFILE_OBJECT file;
  EXPECT_EQ(NtCreateFileObject(u"\\Device\\IoBadPaths", 0, 0, FILE_MAXIMUM_DISPOSITION + 1, 0, &file, nullptr),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(NtOpenDevice(u"\\Device\\IoBadPaths", nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(IoTest, Open_ExclusiveDeviceAdmitsOneOpenAtATime) {
  AddDevice("d", u"\\Device\\IoExclusive", {}, FILE_DEVICE_UNKNOWN, TRUE);
  PFILE_OBJECT first, second;
  ASSERT_EQ(NtOpenDevice(u"\\Device\\IoExclusive", &first), STATUS_SUCCESS);
  EXPECT_EQ(NtOpenDevice(u"\\Device\\IoExclusive", &second), STATUS_ACCESS_DENIED);
  NtCloseFile(first);
  ASSERT_EQ(NtOpenDevice(u"\\Device\\IoExclusive", &second), STATUS_SUCCESS);
  NtCloseFile(second);
}

TEST_F(IoTest, Open_DeviceStillInitialisingIsRefused) {
  PDEVICE_OBJECT d = AddDevice("d", u"\\Device\\IoInitialising");
  d->Flags |= DO_DEVICE_INITIALIZING;
  PFILE_OBJECT file;
  EXPECT_EQ(NtOpenDevice(u"\\Device\\IoInitialising", &file), STATUS_NO_SUCH_DEVICE);
  d->Flags &= ~DO_DEVICE_INITIALIZING;
  ASSERT_EQ(NtOpenDevice(u"\\Device\\IoInitialising", &file), STATUS_SUCCESS);
  NtCloseFile(file);
}

TEST_F(IoTest, DeviceObjectPointer_OpensTheTopOfTheStackAndDereferenceClosesIt) {
  PDEVICE_OBJECT bottom = AddDevice("bottom", u"\\Device\\IoPointerTest", Logging("bottom"));
  PDEVICE_OBJECT filter = AddDevice("filter", nullptr, Logging("filter"));
  IoAttachDeviceToDeviceStack(filter, bottom);
  std::u16string name = u"\\Device\\IoPointerTest";
  UNICODE_STRING n = Us(name);
  PFILE_OBJECT file;
  PDEVICE_OBJECT dev;
  ASSERT_EQ(IoGetDeviceObjectPointer(&n, FILE_READ_DATA, &file, &dev), STATUS_SUCCESS);
  EXPECT_EQ(dev, filter);
  // The file refers to the device that was named, while requests go to the top of its stack. The
  // filter completes them itself, so bottom logs nothing.
  EXPECT_EQ(file->DeviceObject, bottom);
  // Drops the only reference to the file, which sends both cleanup and close. The returned device
  // pointer has no reference of its own to release.
  ObDereferenceObject(file);
  EXPECT_EQ(log_, (std::vector<std::string>{"filter:0", "filter:18", "filter:2"}));
  IoDetachDevice(bottom);
}

TEST_F(IoTest, DeleteDevice_RemovesTheNameWhileOpenFilesStillClose) {
  PDEVICE_OBJECT d = AddDevice("d", u"\\Device\\IoDeleted", Logging("d"));
  PFILE_OBJECT file, again;
  ASSERT_EQ(NtOpenDevice(u"\\Device\\IoDeleted", &file), STATUS_SUCCESS);
  // The open file keeps the device object alive. The name and the entry in the driver's list go at
  // once, yet cleanup and close still reach the handler.
  IoDeleteDevice(d);
  EXPECT_EQ(driver_->DeviceObject, nullptr);
  EXPECT_EQ(NtOpenDevice(u"\\Device\\IoDeleted", &again), STATUS_OBJECT_NAME_NOT_FOUND);
  NtCloseFile(file);
  EXPECT_EQ(log_, (std::vector<std::string>{"d:0", "d:18", "d:2"}));
}

TEST_F(IoTest, DeviceStack_AttachAndDetachKeepTheLinksAndSizes) {
  PDEVICE_OBJECT bottom = AddDevice("bottom", nullptr, {}, FILE_DEVICE_CD_ROM);
  PDEVICE_OBJECT middle = AddDevice("middle");
  PDEVICE_OBJECT top = AddDevice("top");
  // Set before anything attaches, because alignment and sector size are copied from the lower
  // device at that moment. Top gets them by way of middle.
  bottom->AlignmentRequirement = FILE_WORD_ALIGNMENT;
  EXPECT_EQ(IoAttachDeviceToDeviceStack(middle, bottom), bottom);
  EXPECT_EQ(IoAttachDeviceToDeviceStack(top, bottom), middle);
  EXPECT_EQ(top->StackSize, 3);
  EXPECT_EQ(top->SectorSize, 2048);
  EXPECT_EQ(top->AlignmentRequirement, ULONG(FILE_WORD_ALIGNMENT));
  EXPECT_EQ(IoGetAttachedDevice(bottom), top);
  PDEVICE_OBJECT lower = IoGetLowerDeviceObject(top);
  EXPECT_EQ(lower, middle);
  // IoGetLowerDeviceObject returns a referenced device, unlike IoGetAttachedDevice, so the
  // reference has to be given back.
  ObDereferenceObject(lower);
  EXPECT_EQ(IoGetLowerDeviceObject(bottom), nullptr);

  IoDetachDevice(middle);  // the top leaves
  EXPECT_EQ(IoGetAttachedDevice(bottom), middle);
  EXPECT_EQ(IoGetLowerDeviceObject(top), nullptr);
  IoDetachDevice(bottom);
  EXPECT_EQ(IoGetAttachedDevice(bottom), bottom);

  // Nothing attaches to a device that is being deleted.
  PDEVICE_OBJECT going = AddDevice("going");
  // The extra reference keeps the memory valid after the delete, so the attach attempt has a real
  // object to refuse.
  ObReferenceObject(going);
  IoDeleteDevice(going);
  EXPECT_EQ(IoAttachDeviceToDeviceStack(top, going), nullptr);
  ObDereferenceObject(going);
}

TEST_F(IoTest, CreateDevice_RefusesBadNamesAndSizes) {
  AddDevice("taken", u"\\Device\\IoTaken");
  std::u16string taken = u"\\Device\\IoTaken", empty, relative = u"Device\\IoRelative";
  std::u16string odd = u"\\Device\\IoOdd";
  struct Row {
    const std::u16string* Name;
    // Bytes taken off Length. One byte turns the 26 of the odd name into 25, which is not a whole
    // number of characters.
    USHORT Shorten;
    ULONG Extension;
    NTSTATUS Expected;
  } rows[] = {
      {&taken, 0, 0, STATUS_OBJECT_NAME_COLLISION},
      {&empty, 0, 0, STATUS_OBJECT_NAME_INVALID},
      {&odd, 1, 0, STATUS_OBJECT_NAME_INVALID},
      {&relative, 0, 0, STATUS_OBJECT_PATH_SYNTAX_BAD},
      {nullptr, 0, 0x40000000, STATUS_INSUFFICIENT_RESOURCES},
  };
  PDEVICE_OBJECT before = driver_->DeviceObject;
  for (const Row& row : rows) {
    UNICODE_STRING s = {};
    if (row.Name) {
      s = Us(*row.Name);
      s.Length -= row.Shorten;
    }
    // Starts as a non-null junk value, so the null check after the call proves that a failed
    // create clears the output.
    PDEVICE_OBJECT d = reinterpret_cast<PDEVICE_OBJECT>(1);
    EXPECT_EQ(IoCreateDevice(driver_, row.Extension, row.Name ? &s : nullptr, FILE_DEVICE_UNKNOWN, 0,
                             FALSE, &d),
              row.Expected);
    EXPECT_EQ(d, nullptr);
  }
  EXPECT_EQ(driver_->DeviceObject, before);
}

TEST_F(IoTest, CreateDevice_VolumeDevicesGetAVpbAndAllStartInitialising) {
  struct Row {
    DEVICE_TYPE Type;
    bool HasVpb;
    USHORT SectorSize;
  } rows[] = {
      {FILE_DEVICE_CD_ROM, true, 2048},   {FILE_DEVICE_DISK, true, 512}, {FILE_DEVICE_TAPE, true, 0},
      {FILE_DEVICE_UNKNOWN, false, 0},    {FILE_DEVICE_CD_ROM_FILE_SYSTEM, false, 2048},
  };
  for (const Row& row : rows) {
    PDEVICE_OBJECT d;
    // Calls IoCreateDevice directly, as AddDevice would clear the initialising flag checked below.
    // The 12-byte extension holds no TestDevice, so these devices must not be sent requests.
    ASSERT_EQ(IoCreateDevice(driver_, 12, nullptr, row.Type, FILE_REMOVABLE_MEDIA, FALSE, &d), STATUS_SUCCESS);
    EXPECT_EQ(d->Vpb != nullptr, row.HasVpb);
    if (d->Vpb) {
      EXPECT_EQ(d->Vpb->RealDevice, d);
    }
    EXPECT_EQ(d->SectorSize, row.SectorSize);
    EXPECT_TRUE(d->Flags & DO_DEVICE_INITIALIZING);
    EXPECT_EQ(d->Characteristics, ULONG(FILE_REMOVABLE_MEDIA));
    EXPECT_EQ(d->StackSize, 1);
    EXPECT_EQ(driver_->DeviceObject, d);  // newest first
    EXPECT_EQ(std::memcmp(d->DeviceExtension, "\0\0\0\0\0\0\0\0\0\0\0\0", 12), 0);
  }
}

TEST_F(IoTest, DeviceControl_AccessBitsOfTheCodeAreCheckedAgainstTheOpen) {
  AddDevice("d", u"\\Device\\IoAccess", Logging("d"));
  struct Row {
    // Every access bit in the code must be covered by the open: write access alone fails a code
    // that asks for both. Generic rights count as the specific rights they map to.
    ACCESS_MASK Granted;
    ULONG CodeAccess;
    NTSTATUS Expected;
  } rows[] = {
      {FILE_READ_DATA, FILE_ANY_ACCESS, STATUS_SUCCESS},
      {FILE_READ_DATA, FILE_READ_ACCESS, STATUS_SUCCESS},
      {FILE_READ_DATA, FILE_WRITE_ACCESS, STATUS_ACCESS_DENIED},
      {FILE_WRITE_DATA, FILE_READ_ACCESS | FILE_WRITE_ACCESS, STATUS_ACCESS_DENIED},
      {GENERIC_READ | GENERIC_WRITE, FILE_READ_ACCESS | FILE_WRITE_ACCESS, STATUS_SUCCESS},
  };
  for (const Row& row : rows) {
    PFILE_OBJECT file;
    ASSERT_EQ(NtCreateFileObject(u"\\Device\\IoAccess", row.Granted, 0, FILE_OPEN, 0, &file, nullptr),
              STATUS_SUCCESS);
    // Drops the create request logged by this open, so the count below covers the device control
    // alone.
    log_.clear();
    ULONG code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, row.CodeAccess);
    EXPECT_EQ(NtDeviceIoControl(file, code, nullptr, 0, nullptr, 0, nullptr), row.Expected);
    EXPECT_EQ(log_.size(), row.Expected == STATUS_SUCCESS ? 1u : 0u);  // refused before the driver
    NtCloseFile(file);
  }
  EXPECT_EQ(NtDeviceIoControl(nullptr, 0, nullptr, 0, nullptr, 0, nullptr), STATUS_INVALID_HANDLE);
}

TEST_F(IoTest, Shutdown_NewestRegisteredFirstThenLastChanceToTheTopOfEachStack) {
  PDEVICE_OBJECT a = AddDevice("a", nullptr, Logging("a"));
  PDEVICE_OBJECT aFilter = AddDevice("a-filter", nullptr, Logging("a-filter"));
  PDEVICE_OBJECT b = AddDevice("b", nullptr, Logging("b"));
  PDEVICE_OBJECT c = AddDevice("c", nullptr, Logging("c"));
  PDEVICE_OBJECT gone = AddDevice("gone", nullptr, Logging("gone"));
  IoAttachDeviceToDeviceStack(aFilter, a);
  ASSERT_EQ(IoRegisterShutdownNotification(a), STATUS_SUCCESS);
  ASSERT_EQ(IoRegisterLastChanceShutdownNotification(b), STATUS_SUCCESS);
  ASSERT_EQ(IoRegisterShutdownNotification(gone), STATUS_SUCCESS);
  ASSERT_EQ(IoRegisterShutdownNotification(c), STATUS_SUCCESS);
  // It was registered between a and c, so this removes an entry from the middle of the list, and
  // its neighbours must still be notified.
  IoUnregisterShutdownNotification(gone);
  EXPECT_FALSE(gone->Flags & DO_SHUTDOWN_REGISTERED);

  NtShutdownSystem();

  // Major function 16 is shutdown. c registered after a and goes first; a's notice is sent to the
  // filter on top of it; b comes last despite registering second, since last chance devices wait
  // for the ordinary ones.
  EXPECT_EQ(log_, (std::vector<std::string>{"c:16", "a-filter:16", "b:16"}));
  IoDetachDevice(a);
}

// Leaves a named device and a shutdown registration behind before failing, so the caller has both
// to undo.
NTSTATUS FailAfterMakingADevice(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  std::u16string name = u"\\Device\\IoHalfMade";
  UNICODE_STRING n = Us(name);
  PDEVICE_OBJECT d;
  EXPECT_EQ(IoCreateDevice(Driver, 0, &n, FILE_DEVICE_UNKNOWN, 0, FALSE, &d), STATUS_SUCCESS);
  IoRegisterShutdownNotification(d);
  return STATUS_DEVICE_NOT_READY;
}

TEST(IoDriver, CreateDriver_FailedEntryLeavesNoDriverNorDevice) {
  std::u16string name = u"\\Driver\\IoHalfMade";
  UNICODE_STRING n = Us(name);
  for (int attempt = 0; attempt < 2; ++attempt) {  // the names are free again
    EXPECT_EQ(IoCreateDriver(&n, FailAfterMakingADevice), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(NtFindDriver(u"IoHalfMade"), nullptr);
    PFILE_OBJECT file;
    EXPECT_EQ(NtOpenDevice(u"\\Device\\IoHalfMade", &file), STATUS_OBJECT_NAME_NOT_FOUND);
  }
}

TEST(IoDriver, CreateDriver_UnsetMajorFunctionsRefuseRequestsAndNamesAreUnique) {
  std::u16string name = u"\\Driver\\IoBare";
  UNICODE_STRING n = Us(name);
  // The entry point sets no major functions, so each keeps its default. The lambda captures
  // nothing, which lets it convert to the plain function pointer that IoCreateDriver takes.
  ASSERT_EQ(IoCreateDriver(&n, [](PDRIVER_OBJECT Driver, PUNICODE_STRING Path) -> NTSTATUS {
              std::u16string device = u"\\Device\\IoBare";
              UNICODE_STRING d = Us(device);
              PDEVICE_OBJECT dev;
              EXPECT_NE(Path, nullptr);
              return IoCreateDevice(Driver, 0, &d, FILE_DEVICE_UNKNOWN, 0, FALSE, &dev);
            }),
            STATUS_SUCCESS);
  // Lower case on purpose: the driver lookup ignores case.
  PDRIVER_OBJECT driver = NtFindDriver(u"iobare");
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(IoCreateDriver(&n, InitTestDriver), STATUS_OBJECT_NAME_COLLISION);
  // Devices made by the entry point are open for use once it returns.
  EXPECT_FALSE(driver->DeviceObject->Flags & DO_DEVICE_INITIALIZING);
  PFILE_OBJECT file;
  // The create request meets the default routine, and its refusal becomes the result of the open.
  EXPECT_EQ(NtOpenDevice(u"\\Device\\IoBare", &file), STATUS_INVALID_DEVICE_REQUEST);
  IoDeleteDriver(driver);
  EXPECT_EQ(NtFindDriver(u"IoBare"), nullptr);
}

}  // namespace
