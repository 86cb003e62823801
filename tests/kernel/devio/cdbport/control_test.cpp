// The control device: who may open and use it, buffer checks, install and uninstall of legacy
// and Ex clients, sessions and mapped buffers.
#include "engine_client.h"

#include <nt/testhooks.h>

#include <memory>

namespace {

// The tests send control codes through a CdbHandle for the legacy interface, or through an
// ExClient, whose session pointer travels in Block.Context, for the Ex one. A legacy client
// belongs to the handle that installed it, while an Ex client is found by its session but still
// goes when its handle closes. Two results come back from a call: the NTSTATUS says whether the
// request was served, and a QRESULT or address in the buffer says what the engine made of it.
// Where a test frees or loses a session itself, it clears Block.Context before the ExClient is
// destroyed.
class ControlDevice : public EngineTest {};

// Send takes one byte vector for both input and output, so the structure is copied into a buffer
// that the answer can overwrite.
std::vector<UCHAR> ConfigBytes(const DRIVER_CONFIG& c) {
  std::vector<UCHAR> b(sizeof(c));
  std::memcpy(b.data(), &c, sizeof(c));
  return b;
}

// InLength can be made shorter than the structure to probe the size check, while the buffer itself
// stays full size. The result is read from the first two bytes of that same buffer. After a
// refused request those bytes need not hold a result, so a caller that expects a refusal must look
// at Status.
QRESULT Install(CdbHandle& h, ULONG InLength = sizeof(DRIVER_CONFIG), NTSTATUS* Status = nullptr) {
  std::vector<UCHAR> b = ConfigBytes(ClientConfig());
  NTSTATUS s = h.Send(IOCTL_CDB_INSTALL, b, InLength, 2);
  if (Status) *Status = s;
  QRESULT q;
  std::memcpy(&q, b.data(), 2);
  return q;
}

TEST_F(ControlDevice, LegacyInstall_OneClientAtATimeOwnedByItsHandle) {
  CdbHandle first, second;
  NTSTATUS s;
  // One byte short is refused before anything is installed, which is why the same handle can still
  // install on the next attempt.
  Install(first, sizeof(DRIVER_CONFIG) - 1, &s);
  EXPECT_EQ(STATUS_NOT_IMPLEMENTED, s);
  EXPECT_EQ(Q_SUCCESS, Install(first));
  EXPECT_EQ(Q_ALREADY_INSTALLED, Install(second));
  // The second handle owns no client, so closing it must leave the first handle's client in place.
  second.Close();

  // The first client still serves requests.
  IOREQ r = Request(QCLOSEDRIVE);
  // The legacy request carries the address of the IOREQ and not the structure itself, so r has to
  // stay alive until it has been dequeued.
  std::vector<UCHAR> arg(kAddressBytes);
  IOREQ* addr = &r;
  std::memcpy(arg.data(), &addr, kAddressBytes);
  EXPECT_EQ(STATUS_SUCCESS, first.Send(IOCTL_CDB_REQIO, arg, kAddressBytes, 0));
  // The dequeue gives back the very address that was queued. DEQ_WAIT also orders the test:
  // r.Status is read only once the request has come back.
  EXPECT_EQ((ULONG_PTR)&r, first.Value(IOCTL_CDB_DEQUEUEIO, DEQ_WAIT, 2));
  EXPECT_EQ(Q_SUCCESS, r.Status);

  // Closing the installing handle takes the client away; a new one may install.
  ULONG clients = CdbClientCount();
  first.Close();
  EXPECT_EQ(clients - 1, CdbClientCount());
  CdbHandle third;
  EXPECT_EQ(Q_SUCCESS, Install(third));
  std::vector<UCHAR> none;
  // An explicit uninstall must bring the count to the same level as closing the handle did,
  // clients - 1, although the handle stays open.
  EXPECT_EQ(STATUS_SUCCESS, third.Send(IOCTL_CDB_UNINSTALL, none, 0, 0));
  EXPECT_EQ(clients - 1, CdbClientCount());
}

TEST_F(ControlDevice, InstallEx_ChecksVersions) {
  // The second row passes with Api 2 below Oldest 16, so the two fields are not compared with each
  // other. With Oldest at 2, lowering Api from 16 to 1 is refused; with Api at 16, raising Oldest
  // from 2 to 17 is refused.
  struct { USHORT Api, Oldest; QRESULT Expected; } rows[] = {
      {16, 2, Q_SUCCESS}, {2, 16, Q_SUCCESS}, {1, 2, Q_VERSION_MISMATCH},
      {16, 17, Q_VERSION_MISMATCH},
  };
  for (const auto& row : rows) {
    DRIVER_CONFIG cfg = ClientConfig();
    cfg.ApiVersion = row.Api;
    cfg.OldestApiVersion = row.Oldest;
    ExClient c(cfg);
    EXPECT_EQ(row.Expected, c.InstallResult) << row.Api << "/" << row.Oldest;
    if (row.Expected != Q_SUCCESS) {
      // The session stays with the client until it frees it.
      CdbHandle h;
      // The session is freed through a handle other than the client's own, which works because the
      // failed install left no client on it.
      EXPECT_EQ(Q_SUCCESS, h.Value(IOCTL_CDB_UNMAPBUFFER, (ULONG_PTR)c.Block.Context, kAddressBytes, 2));
      c.Block.Context = nullptr;
    }
  }
}

TEST_F(ControlDevice, InstallEx_SameSessionTwiceIsRefused) {
  ExClient c;
  ASSERT_EQ(Q_SUCCESS, c.InstallResult);
  // The handle and Block are those of the first install, so the refusal comes from the session
  // already having a client, not from a limit on their number.
  EXPECT_EQ(Q_ALREADY_INSTALLED, (QRESULT)c.Call(IOCTL_CDB_INSTALLEX, 2));
}

// A listing holds up to CDB_FILTER_TABLE_SIZE drives, and each may have its own client.
TEST_F(ControlDevice, InstallEx_EveryListedDriveCanHaveAClient) {
  // The clients are held together in the vector, since one that was destroyed early would make
  // room for another and the limit would not be reached.
  std::vector<std::unique_ptr<ExClient>> clients;
  for (ULONG i = 0; i < CDB_FILTER_TABLE_SIZE; i++) {
    clients.push_back(std::make_unique<ExClient>());
    ASSERT_EQ(Q_SUCCESS, clients.back()->InstallResult) << i;
  }
  // The count is compared with the exact table size, so the test relies on no other client being
  // installed when it starts.
  EXPECT_EQ((ULONG)CDB_FILTER_TABLE_SIZE, CdbClientCount());
  // The extra client still gets a session, and only its install is refused. That session has no
  // owner to release it, hence the unmap by hand below.
  ExClient extra;
  EXPECT_EQ(Q_OUT_OF_RESOURCE, extra.InstallResult);
  CdbHandle h;
  EXPECT_EQ(Q_SUCCESS, h.Value(IOCTL_CDB_UNMAPBUFFER, (ULONG_PTR)extra.Block.Context, kAddressBytes, 2));
  extra.Block.Context = nullptr;
}

TEST_F(ControlDevice, InstallEx_FailedWorkerThreadGivesOutOfResource) {
  // The failure is armed just before the install, so that it falls on the worker thread of this
  // client.
  NtFailThreadCreations(1);
  ExClient c;
  EXPECT_EQ(Q_OUT_OF_RESOURCE, c.InstallResult);
  // A failed install must also undo its registration, or the session would lead to a client that
  // has no worker.
  EXPECT_EQ(nullptr, CdbFindClient(c.Block.Context));
}

// After UninstallEx the session names nobody: requests answer as for a missing client.
TEST_F(ControlDevice, StaleSession_GetsCleanRefusals) {
  ExClient c;
  // The session value is saved and put back after the uninstall, so that the calls below carry a
  // pointer that was once valid.
  PVOID session = c.Block.Context;
  c.Uninstall();
  c.Block.Context = session;
  NTSTATUS s;
  IOREQ r = Request(QCLOSEDRIVE);
  c.Block.Ioreq = &r;
  // This code returns no data, so the refusal shows in the NTSTATUS. The calls that do return data
  // report it there, as Q_BAD_REQUEST or a null address.
  c.Call(IOCTL_CDB_REQIOEX, 0, &s);
  EXPECT_EQ(STATUS_INVALID_HANDLE, s);
  EXPECT_EQ(0, r.Status);  // never written
  EXPECT_EQ(Q_BAD_REQUEST, c.SetMode(MODE_SYNC));
  EXPECT_EQ(Q_BAD_REQUEST, c.Pending());
  EXPECT_EQ(nullptr, c.Dequeue(DEQ_WAIT));
  EXPECT_EQ(nullptr, c.Current());
  // There is no result to compare here: the check is that the wait returns at all, since no worker
  // is left to complete r.
  c.Wait(&r);
  c.Block.Context = nullptr;
}

TEST_F(ControlDevice, Version_NeedsFiveBytes) {
  CdbHandle h;
  std::vector<UCHAR> b(8, 0xEE);
  EXPECT_EQ(STATUS_NOT_IMPLEMENTED, h.Send(IOCTL_CDB_VERSION, b, 0, 4));
  ULONG info = 0;
  // Five bytes of room are demanded although only the four characters are reported as returned.
  ASSERT_EQ(STATUS_SUCCESS, h.Send(IOCTL_CDB_VERSION, b, 0, 5, &info));
  EXPECT_EQ(0, std::memcmp(b.data(), "KAPI", 4));
  EXPECT_EQ(4u, info);
}

// The device manager sends SetMode with one byte in and out and PendingIO with two bytes: both
// are served, and nothing is written past what it gave.
TEST_F(ControlDevice, SetModeAndPendingIO_ServeTheDeviceManagersBufferSizes) {
  CdbHandle h;
  ASSERT_EQ(Q_SUCCESS, Install(h));
  // Each vector is exactly as long as the lengths passed with it, so the engine has to cut its
  // result to fit: one byte for SetMode, two for PendingIO.
  std::vector<UCHAR> one = {MODE_SYNC};
  ULONG info = 99;
  ASSERT_EQ(STATUS_SUCCESS, h.Send(IOCTL_CDB_SETMODE, one, 1, 1, &info));
  EXPECT_EQ(1u, one.size());
  EXPECT_EQ(Q_SUCCESS, one[0]);
  EXPECT_EQ(1u, info);
  // The 0xEE filling tells a pending count of zero that was really written from a buffer left
  // alone.
  std::vector<UCHAR> two = {0xEE, 0xEE};
  ASSERT_EQ(STATUS_SUCCESS, h.Send(IOCTL_CDB_PENDINGIO, two, 2, 2, &info));
  EXPECT_EQ((std::vector<UCHAR>{0, 0}), two);
  EXPECT_EQ(2u, info);
  std::vector<UCHAR> none;
  EXPECT_EQ(STATUS_SUCCESS, h.Send(IOCTL_CDB_UNINSTALL, none, 0, 0));
}

TEST_F(ControlDevice, ShortBuffersAndUnknownCodes_AreRefused) {
  CdbHandle h;
  // The lengths sit just under what each code needs: PENDINGIOEX is refused with 3 bytes of
  // output, MAPBUFFER with 7 of input. The last two rows both pass no buffer, which NOP accepts
  // and PENDINGIO answers with a different status from a short one.
  struct { ULONG Code, In, Out; NTSTATUS Expected; } rows[] = {
      {IOCTL_CDB_SETMODE, 0, 1, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_PENDINGIO, 0, 1, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_REQIO, 3, 0, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_ABORTIO, 1, 0, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_MAPBUFFER, 7, kAddressBytes, STATUS_NOT_IMPLEMENTED},
      // Requests that take or give an address need room for a whole one.
      {IOCTL_CDB_REQIO, kAddressBytes - 1, 0, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_WAITIO, kAddressBytes - 1, 0, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_DEQUEUEIO, 2, kAddressBytes - 1, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_CURRENTIO, 0, kAddressBytes - 1, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_MAPBUFFER, 8, kAddressBytes - 1, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_UNMAPBUFFER, kAddressBytes - 1, 2, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_ALLOCSESSION, sizeof(CLIENT_BLOCK), kAddressBytes - 1, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_DEQUEUEIOEX, sizeof(CLIENT_BLOCK), kAddressBytes - 1, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_CURRENTIOEX, sizeof(CLIENT_BLOCK), kAddressBytes - 1, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_INSTALLEX, sizeof(CLIENT_BLOCK) - 1, 2, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_REQIOEX, sizeof(CLIENT_BLOCK) - 1, 0, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_PENDINGIOEX, sizeof(CLIENT_BLOCK), 3, STATUS_NOT_IMPLEMENTED},
      {0x22241C + 0x100, 8, 8, STATUS_NOT_IMPLEMENTED},
      {0x222420, 8, 8, STATUS_NOT_IMPLEMENTED},
      {IOCTL_CDB_NOP, 0, 0, STATUS_SUCCESS},
      {IOCTL_CDB_PENDINGIO, 0, 0, STATUS_UNSUCCESSFUL},  // no buffer at all
  };
  for (const auto& row : rows) {
    // Input and output share one buffer, so it is as long as the larger of the two.
    std::vector<UCHAR> b(row.In > row.Out ? row.In : row.Out);
    // Starting from 99 proves that a refusal sets the returned length to 0.
    ULONG info = 99;
    EXPECT_EQ(row.Expected, h.Send(row.Code, b, row.In, row.Out, &info)) << std::hex << row.Code;
    if (row.Expected != STATUS_SUCCESS) {
      EXPECT_EQ(0u, info) << std::hex << row.Code;
    }
  }
}

TEST_F(ControlDevice, MapBuffer_GivesOutBoundedAllocations) {
  CdbHandle h;
  // An address that was not given out is refused, so the engine looks it up in its table before it
  // frees anything.
  EXPECT_EQ(Q_BAD_REQUEST, h.Value(IOCTL_CDB_UNMAPBUFFER, 0x1234, kAddressBytes, 2));
  // A size of zero and one of 0xFFFFFFFF both yield address 0, the same answer a full table gives.
  EXPECT_EQ(0u, h.Value(IOCTL_CDB_MAPBUFFER, 0, 8));
  EXPECT_EQ(0u, h.Value(IOCTL_CDB_MAPBUFFER, 0xFFFFFFFFu, 8));

  std::vector<ULONG_PTR> given;
  // The loop allows one call more than the table holds, so it ends at the first refused allocation
  // and leaves the table full.
  for (int i = 0; i < CDB_MAX_ALLOCATIONS + 1; i++) {
    ULONG_PTR a = h.Value(IOCTL_CDB_MAPBUFFER, 64, 8);
    if (!a) break;
    given.push_back(a);
  }
  EXPECT_EQ((ULONG)CDB_MAX_ALLOCATIONS, CdbAllocationCount());
  // A full table: sessions and installs fail cleanly.
  CLIENT_BLOCK none{};
  std::vector<UCHAR> b(sizeof(none));
  // The request itself succeeds even with no entry left; the failure is told by a null session in
  // the output.
  ASSERT_EQ(STATUS_SUCCESS, h.Send(IOCTL_CDB_ALLOCSESSION, b, sizeof(none), kAddressBytes));
  ULONG_PTR session;
  std::memcpy(&session, b.data(), sizeof(session));
  EXPECT_EQ(0u, session);
  // A legacy install takes an entry of the same table, so it fails here even though no client is
  // installed on this handle.
  EXPECT_EQ(Q_OUT_OF_RESOURCE, Install(h));
  for (ULONG_PTR a : given) EXPECT_EQ(Q_SUCCESS, h.Value(IOCTL_CDB_UNMAPBUFFER, a, kAddressBytes, 2));
  // The first unmap removed the entry, so a second one for the same address finds nothing and
  // cannot free it twice.
  EXPECT_EQ(Q_BAD_REQUEST, h.Value(IOCTL_CDB_UNMAPBUFFER, given[0], kAddressBytes, 2));
}

TEST_F(ControlDevice, UnmapBuffer_KeepsTheSessionOfAnInstalledClient) {
  ExClient c;
  CdbHandle h;
  // Freeing the session here would leave the installed client without its memory. It has to be
  // uninstalled first.
  EXPECT_EQ(Q_BAD_REQUEST, h.Value(IOCTL_CDB_UNMAPBUFFER, (ULONG_PTR)c.Block.Context, kAddressBytes, 2));
  EXPECT_NE(nullptr, c.Engine());
}

// A closing handle uninstalls the Ex clients installed through it, so no worker is left behind.
TEST_F(ControlDevice, ClosingHandle_UninstallsItsExClients) {
  ULONG before = CdbClientCount();
  auto* c = new ExClient;
  ASSERT_EQ(Q_SUCCESS, c->InstallResult);
  EXPECT_EQ(before + 1, CdbClientCount());
  // Closing the handle without an uninstall is what happens when a caller ends abruptly.
  c->H.Close();
  EXPECT_EQ(before, CdbClientCount());
  c->Block.Context = nullptr;
  delete c;
}

// A user-mode caller cannot yet be shown to be the system or an administrator: refused at
// create and on every request, whichever way it comes.
TEST_F(ControlDevice, UserModeCallers_AreRefused) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, CDB_CONTROL_DEVICE_NAME);
  PFILE_OBJECT fo;
  PDEVICE_OBJECT device;
  ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceObjectPointer(&name, 0, &fo, &device));
  // The open served only to find the device; the requests below bring file objects of their own.
  ObDereferenceObject(fo);
  // Only the address matters: any caller that is not null counts as a user-mode one here.
  alignas(8) static char someone[16];
  auto* user = reinterpret_cast<PIO_CALLER>(someone);
  // Either sign is enough for a refusal: user mode with no caller, or a caller with kernel mode.
  // The rows try both for create and for device control.
  struct { PIO_CALLER Caller; KPROCESSOR_MODE Mode; UCHAR Major; } rows[] = {
      {nullptr, UserMode, IRP_MJ_CREATE}, {user, UserMode, IRP_MJ_CREATE},
      {user, KernelMode, IRP_MJ_CREATE}, {nullptr, UserMode, IRP_MJ_DEVICE_CONTROL},
      {user, KernelMode, IRP_MJ_DEVICE_CONTROL},
  };
  for (const auto& row : rows) {
    FILE_OBJECT file = {};
    file.Caller = row.Caller;
    // The IRP is built by hand so that its requestor mode and caller can be chosen for each row.
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    ASSERT_NE(nullptr, irp);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb = {};
    UCHAR buf[8] = {};
    irp->UserEvent = &done;
    irp->UserIosb = &iosb;
    irp->RequestorMode = row.Mode;
    irp->Tail.Overlay.Caller = row.Caller;
    irp->AssociatedIrp.SystemBuffer = buf;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = row.Major;
    sp->FileObject = &file;
    sp->Parameters.DeviceIoControl.IoControlCode = IOCTL_CDB_VERSION;
    sp->Parameters.DeviceIoControl.OutputBufferLength = 8;
    NTSTATUS s = IoCallDriver(device, irp);
    if (s == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // The status is taken from the status block because the dispatch may have returned
    // STATUS_PENDING.
    EXPECT_EQ(STATUS_ACCESS_DENIED, iosb.Status) << int(row.Mode) << " " << int(row.Major);
    // A served version request would have put 'K' here, so a zero shows that nothing leaked into
    // the buffer.
    EXPECT_EQ(0, buf[0]);
  }

  // Requests on a handle that a user-mode caller opened are refused too.
  CdbHandle h;
  // The handle was opened normally and its caller is changed afterwards, so the refusal must come
  // from a check made on each request. Clearing the caller makes the same handle work again.
  h.File->Caller = user;
  std::vector<UCHAR> b(8);
  EXPECT_EQ(STATUS_ACCESS_DENIED, h.Send(IOCTL_CDB_VERSION, b, 0, 5));
  h.File->Caller = nullptr;
  EXPECT_EQ(STATUS_SUCCESS, h.Send(IOCTL_CDB_VERSION, b, 0, 5));
}

}  // namespace
