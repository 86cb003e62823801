// The emulated port: SRB execution, queue freeze, claims, routing by address, the address and
// property queries and pass-through.
#include <gtest/gtest.h>
#include <nt/loader.h>
#include <nt/ps.h>
#include <storage/port.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fake_scsi_device.h"

using namespace storage;
using storage_test::CheckCondition;
using storage_test::FakeScsiDevice;

namespace {

// These tests drive an emulated SCSI port through its device objects and check what comes back in
// the SRB, the IRP and the caller's buffers. Prepare fills an SRB and Send carries it in an IRP,
// while Control and ProgramControl issue device controls as the kernel and as a program would. The
// PortTest fixture puts one fake device at path 0, target 1, LUN 0; tests script its answers and
// look at the CDBs it received to tell a port refusal from a device answer. A frozen queue lasts
// from one request to the next, so a test that causes a freeze must thaw the queue before ordinary
// commands can run again.
constexpr UCHAR kPort = 5;

// Keeps the SRB together with the sense buffer it points to and the final IRP result. Everything
// starts at zero, so a sense byte that is still zero afterwards shows that nothing was written
// there.
struct SrbCall {
  SCSI_REQUEST_BLOCK Srb = {};
  UCHAR Sense[32] = {};
  NTSTATUS IrpStatus = STATUS_PENDING;
  ULONG_PTR Information = 0;
};

// Puts the SRB in the next stack location, which is the one the called driver sees as its own. It
// waits for completion, so an SRB on the caller's stack stays valid for the whole request.
NTSTATUS Send(PDEVICE_OBJECT Device, SrbCall* C) {
  PIRP irp = IoAllocateIrp(Device->StackSize, FALSE);
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_SCSI;
  sp->Parameters.Scsi.Srb = &C->Srb;
  IO_STATUS_BLOCK iosb = {};
  NtCallDriverAndWait(Device, irp, &iosb);
  C->IrpStatus = iosb.Status;
  C->Information = iosb.Information;
  return iosb.Status;
}

// Sets only the fields named here. The address stays as it was, so a test that routes by address
// sets TargetId after this call. The CDB has to fit the SRB's fixed array, as the copy does not
// check its length.
void Prepare(SrbCall* C, std::initializer_list<UCHAR> Cdb, ULONG Flags, PVOID Data, ULONG Length) {
  C->Srb.Length = sizeof(SCSI_REQUEST_BLOCK);
  C->Srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
  C->Srb.CdbLength = static_cast<UCHAR>(Cdb.size());
  std::copy(Cdb.begin(), Cdb.end(), C->Srb.Cdb);
  C->Srb.SrbFlags = Flags;
  C->Srb.DataBuffer = Data;
  C->Srb.DataTransferLength = Length;
  C->Srb.SenseInfoBuffer = C->Sense;
  // Fewer bytes are offered than Sense holds; 18 still takes in the additional sense code at
  // offset 12 that the tests read.
  C->Srb.SenseInfoBufferLength = 18;
}

// Sends a device control and returns its final status. In and Out may be the same buffer, which is
// how the pass-through tests get their header back.
NTSTATUS Control(PDEVICE_OBJECT Device, ULONG Code, PVOID In, ULONG InLen, PVOID Out, ULONG OutLen,
                 ULONG_PTR* Returned = nullptr) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  PIRP irp = IoBuildDeviceIoControlRequest(Code, Device, In, InLen, Out, OutLen, FALSE, &done, &iosb);
  // The event and the status block live on this stack, so a pending request must finish before the
  // function returns.
  if (IoCallDriver(Device, irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  if (Returned) *Returned = iosb.Information;
  return iosb.Status;
}

// Gives each test a new port with a single target. Port owns the fake and the target device; Fake
// and Target are plain pointers into it.
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PortConfig config;
    config.PortNumber = kPort;
    // 0x10000 bytes are 32 blocks of 2048. One case below asks for 33 blocks to go over the limit,
    // and the adapter descriptor must report the same figure.
    config.MaximumTransferLength = 0x10000;
    ASSERT_EQ(STATUS_SUCCESS, ScsiPort::Create(config, &Port));
    auto fake = std::make_unique<FakeScsiDevice>();
    // The pointer has to be taken before the move, because ownership passes to the port and the
    // local pointer is empty afterwards.
    Fake = fake.get();
    ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, 1, 0, std::move(fake), &Target));
  }
  void TearDown() override { Port.reset(); }

  std::unique_ptr<ScsiPort> Port;
  FakeScsiDevice* Fake = nullptr;
  PDEVICE_OBJECT Target = nullptr;
};

// One row of the SRB table: the request, what the fake is told to answer, and the outcome at both
// SRB and IRP level.
struct SrbCase {
  const char* Name;
  std::vector<ScsiResult> Script;  // the device's answers
  std::vector<UCHAR> Cdb;
  ULONG Flags;
  ULONG Length;
  UCHAR ExpectSrbStatus;
  UCHAR ExpectScsiStatus;
  // Compared with both the SRB's DataTransferLength and the IRP's Information, which must agree.
  ULONG ExpectTransferred;
  NTSTATUS ExpectIrp;
  // False for requests the port refuses by itself, in which case the fake must have recorded no
  // CDB.
  bool ReachesDevice;
};

TEST_F(PortTest, SrbExecution_StatusResidualAndSenseByCase) {
  // A READ(10) has its block address in bytes 2 to 5 and its block count in bytes 7 and 8, high
  // byte first, so this reads one block at address 2.
  const UCHAR kRead1[] = {0x28, 0, 0, 0, 0, 2, 0, 0, 1, 0};
  std::vector<UCHAR> read1(kRead1, kRead1 + 10), readPastEnd = read1, inquiry = {0x12, 0, 0, 0, 96, 0};
  // Byte 5 is the low byte of the address, so the read now starts at block 200, beyond the fake's
  // end.
  readPastEnd[5] = 200;
  // An empty script leaves the answer to the fake itself. The short INQUIRY asks for 96 bytes and
  // gets 36: the SRB status says overrun, yet the IRP succeeds and the length drops to 36.
  const SrbCase cases[] = {
      {"good read", {}, read1, SRB_FLAGS_DATA_IN, 2048, SRB_STATUS_SUCCESS, 0, 2048, STATUS_SUCCESS, true},
      {"short answer is a residual", {}, inquiry, SRB_FLAGS_DATA_IN, 96, SRB_STATUS_DATA_OVERRUN, 0, 36, STATUS_SUCCESS, true},
      {"check condition: autosense, frozen", {}, readPastEnd, SRB_FLAGS_DATA_IN, 2048,
       SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID | SRB_STATUS_QUEUE_FROZEN, 2, 0, STATUS_IO_DEVICE_ERROR, true},
      {"autosense disabled", {}, readPastEnd, SRB_FLAGS_DATA_IN | SRB_FLAGS_DISABLE_AUTOSENSE, 2048,
       SRB_STATUS_ERROR | SRB_STATUS_QUEUE_FROZEN, 2, 0, STATUS_IO_DEVICE_ERROR, true},
      {"no queue freeze", {}, readPastEnd, SRB_FLAGS_DATA_IN | SRB_FLAGS_NO_QUEUE_FREEZE, 2048,
       SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID, 2, 0, STATUS_IO_DEVICE_ERROR, true},
      {"device busy", {[] { ScsiResult r; r.Status = SCSISTAT_BUSY; return r; }()}, read1, SRB_FLAGS_DATA_IN, 2048,
       SRB_STATUS_BUSY, SCSISTAT_BUSY, 0, STATUS_DEVICE_BUSY, true},
      {"over the maximum transfer", {}, read1, SRB_FLAGS_DATA_IN, 0x10000 + 2048,
       SRB_STATUS_INVALID_REQUEST, 0, 0, STATUS_INVALID_PARAMETER, false},
      {"data without a direction", {}, read1, 0, 2048, SRB_STATUS_INVALID_REQUEST, 0, 0, STATUS_INVALID_PARAMETER, false},
      {"both directions", {}, read1, SRB_FLAGS_UNSPECIFIED_DIRECTION, 2048, SRB_STATUS_INVALID_REQUEST, 0, 0,
       STATUS_INVALID_PARAMETER, false},
      {"empty CDB", {}, {}, 0, 0, SRB_STATUS_INVALID_REQUEST, 0, 0, STATUS_INVALID_PARAMETER, false},
  };
  // Large enough for the longest request in the table, 65536 + 2048 bytes.
  std::vector<UCHAR> data(0x10000 + 2048);
  for (const SrbCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Fake->Cdbs.clear();
    // Assigning replaces the whole script, so an answer left unused by one case cannot leak into
    // the next.
    Fake->Scripted.assign(c.Script.begin(), c.Script.end());
    SrbCall call;
    // Prepare takes an initializer list, which cannot be made from a vector, so it gets an empty
    // CDB and the real one is copied in below.
    Prepare(&call, {}, c.Flags, data.data(), c.Length);
    call.Srb.CdbLength = static_cast<UCHAR>(c.Cdb.size());
    std::copy(c.Cdb.begin(), c.Cdb.end(), call.Srb.Cdb);
    Send(Target, &call);
    EXPECT_EQ(c.ExpectSrbStatus, call.Srb.SrbStatus);
    EXPECT_EQ(c.ExpectScsiStatus, call.Srb.ScsiStatus);
    EXPECT_EQ(c.ExpectTransferred, call.Srb.DataTransferLength);
    EXPECT_EQ(c.ExpectIrp, call.IrpStatus);
    EXPECT_EQ(c.ExpectTransferred, call.Information);
    EXPECT_EQ(c.ReachesDevice, !Fake->Cdbs.empty());
    if (call.Srb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) {
      // 0x70 marks current sense data in fixed format. Key 5 with code 0x21 is an illegal request
      // for a block address out of range, as expected for block 200.
      EXPECT_EQ(0x70, call.Sense[0]);
      EXPECT_EQ(5, call.Sense[2]);
      EXPECT_EQ(0x21, call.Sense[12]);
    } else {
      EXPECT_EQ(0, call.Sense[2]) << "sense buffer left alone";
    }
    // Without this release the next case would be flushed by the port instead of being executed.
    if (call.Srb.SrbStatus & SRB_STATUS_QUEUE_FROZEN) {
      SrbCall release;
      release.Srb.Length = sizeof(SCSI_REQUEST_BLOCK);
      release.Srb.Function = SRB_FUNCTION_RELEASE_QUEUE;
      ASSERT_EQ(STATUS_SUCCESS, Send(Target, &release));
    }
  }
}

// Follows one queue through freeze, flush, bypass and release, with the fake's CDB count showing
// which requests got through.
TEST_F(PortTest, FrozenQueue_FlushesRequestsUntilReleased) {
  std::vector<UCHAR> data(2048);
  SrbCall fail;
  Fake->Scripted.push_back(CheckCondition(6, 0x28));
  // An all-zero CDB is TEST UNIT READY. It moves no data, so the scripted check condition alone
  // causes the failure and the freeze.
  Prepare(&fail, {0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  Send(Target, &fail);
  ASSERT_TRUE(fail.Srb.SrbStatus & SRB_STATUS_QUEUE_FROZEN);
  // Counted after the failing command, so any later increase would come from the request that
  // should be flushed.
  size_t seen = Fake->Cdbs.size();

  SrbCall flushed;
  Prepare(&flushed, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SRB_FLAGS_DATA_IN, data.data(), 2048);
  Send(Target, &flushed);
  EXPECT_EQ(SRB_STATUS_REQUEST_FLUSHED, flushed.Srb.SrbStatus);
  EXPECT_EQ(0u, flushed.Srb.DataTransferLength);
  EXPECT_EQ(seen, Fake->Cdbs.size()) << "a flushed request never reaches the device";

  SrbCall bypass;  // as a class driver's REQUEST SENSE would go
  Prepare(&bypass, {0x00, 0, 0, 0, 0, 0}, SRB_FLAGS_BYPASS_FROZEN_QUEUE, nullptr, 0);
  Send(Target, &bypass);
  EXPECT_EQ(SRB_STATUS_SUCCESS, bypass.Srb.SrbStatus);

  SrbCall release;
  // A release needs only Length and Function; it carries no CDB and no data.
  release.Srb.Length = sizeof(SCSI_REQUEST_BLOCK);
  release.Srb.Function = SRB_FUNCTION_RELEASE_QUEUE;
  EXPECT_EQ(STATUS_SUCCESS, Send(Target, &release));
  SrbCall after;
  Prepare(&after, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SRB_FLAGS_DATA_IN, data.data(), 2048);
  EXPECT_EQ(STATUS_SUCCESS, Send(Target, &after));
  EXPECT_EQ(SRB_STATUS_SUCCESS, after.Srb.SrbStatus);
}

// The adapter device picks the target from the address in the SRB, whereas a target device stands
// for its own address whatever the SRB holds.
TEST_F(PortTest, AdapterRoutesByAddressAndTimesOutMissingTargets) {
  SrbCall good, missing;
  Prepare(&good, {0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  good.Srb.TargetId = 1;
  EXPECT_EQ(STATUS_SUCCESS, Send(Port->AdapterDevice(), &good));
  EXPECT_EQ(SRB_STATUS_SUCCESS, good.Srb.SrbStatus);

  // Target 2 is a usable address with nothing attached, and 200 is beyond the addresses a port
  // accepts. Both must look like a device that does not answer selection.
  for (UCHAR target : {UCHAR(2), UCHAR(200)}) {
    Prepare(&missing, {0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0);
    missing.Srb.TargetId = target;
    Send(Port->AdapterDevice(), &missing);
    EXPECT_EQ(SRB_STATUS_SELECTION_TIMEOUT, missing.Srb.SrbStatus) << int(target);
  }

  // A target device answers for its own address, and after removal for nobody.
  ObReferenceObject(Target);
  // The reference taken just above keeps the device object alive after its removal, so the request
  // below can still be sent to it.
  ASSERT_EQ(STATUS_SUCCESS, Port->RemoveTarget(0, 1, 0));
  SrbCall gone;
  Prepare(&gone, {0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(STATUS_NO_SUCH_DEVICE, Send(Target, &gone));
  EXPECT_EQ(SRB_STATUS_SELECTION_TIMEOUT, gone.Srb.SrbStatus);
  ObDereferenceObject(Target);
  EXPECT_EQ(nullptr, Port->Device(0, 1, 0));
}

// A claim is exclusive: the second one fails as busy, and only after the release does a further
// claim succeed.
TEST_F(PortTest, ClaimNamesTheTargetDeviceOnceUntilReleased) {
  auto claim = [&](UCHAR Function, SrbCall* C) {
    C->Srb.Length = sizeof(SCSI_REQUEST_BLOCK);
    C->Srb.Function = Function;
    return Send(Target, C);
  };
  SrbCall first, second, release, again;
  EXPECT_EQ(STATUS_SUCCESS, claim(SRB_FUNCTION_CLAIM_DEVICE, &first));
  // A successful claim hands the claimed device object back in DataBuffer.
  EXPECT_EQ(Target, first.Srb.DataBuffer);
  EXPECT_EQ(STATUS_DEVICE_BUSY, claim(SRB_FUNCTION_CLAIM_DEVICE, &second));
  EXPECT_EQ(SRB_STATUS_BUSY, second.Srb.SrbStatus);
  EXPECT_EQ(STATUS_SUCCESS, claim(SRB_FUNCTION_RELEASE_DEVICE, &release));
  EXPECT_EQ(STATUS_SUCCESS, claim(SRB_FUNCTION_CLAIM_DEVICE, &again));
}

// No queue release is sent here. The last command would be flushed if the queue were still frozen,
// so its success shows that the reset thawed it.
TEST_F(PortTest, ResetReachesTheDeviceAndThawsTheQueue) {
  SrbCall fail, reset, after;
  Fake->Scripted.push_back(CheckCondition(4, 0x44));
  Prepare(&fail, {0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  Send(Target, &fail);
  reset.Srb.Length = sizeof(SCSI_REQUEST_BLOCK);
  reset.Srb.Function = SRB_FUNCTION_RESET_DEVICE;
  EXPECT_EQ(STATUS_SUCCESS, Send(Target, &reset));
  EXPECT_EQ(1, Fake->Resets);
  Prepare(&after, {0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0);
  EXPECT_EQ(STATUS_SUCCESS, Send(Target, &after));
}

TEST_F(PortTest, AddressAndPropertyQueries) {
  SCSI_ADDRESS addr = {};
  ULONG_PTR n = 0;
  ASSERT_EQ(STATUS_SUCCESS, Control(Target, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &addr, sizeof(addr), &n));
  EXPECT_EQ(sizeof(SCSI_ADDRESS), n);
  EXPECT_EQ(sizeof(SCSI_ADDRESS), addr.Length);
  EXPECT_EQ(kPort, addr.PortNumber);
  EXPECT_EQ(0, addr.PathId);
  EXPECT_EQ(1, addr.TargetId);
  EXPECT_EQ(0, addr.Lun);

  STORAGE_PROPERTY_QUERY q = {StorageDeviceProperty, PropertyStandardQuery, {0}};
  UCHAR out[256] = {};
  ASSERT_EQ(STATUS_SUCCESS, Control(Target, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), out, sizeof(out), &n));
  auto* dd = reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(out);
  // The returned length equals the descriptor's own Size, so the strings behind the fixed part are
  // counted and all of it fitted in the buffer.
  EXPECT_EQ(n, dd->Size);
  // 5 is the SCSI peripheral device type for CD and DVD drives.
  EXPECT_EQ(5, dd->DeviceType);
  EXPECT_TRUE(dd->RemovableMedia);
  EXPECT_EQ(BusTypeScsi, dd->BusType);
  // The strings are found by offsets from the start of the descriptor. They keep the space padding
  // of the INQUIRY fields, 8, 16 and 4 characters wide, and end in a null.
  EXPECT_STREQ("ZEV     ", reinterpret_cast<char*>(out + dd->VendorIdOffset));
  EXPECT_STREQ("FAKE DRIVE      ", reinterpret_cast<char*>(out + dd->ProductIdOffset));
  EXPECT_STREQ("0.1 ", reinterpret_cast<char*>(out + dd->ProductRevisionOffset));

  // A buffer holding only the header learns the full size.
  STORAGE_DESCRIPTOR_HEADER header = {};
  ASSERT_EQ(STATUS_SUCCESS, Control(Target, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), &header, sizeof(header), &n));
  // Only the header was copied, while header.Size still tells how large a buffer the full
  // descriptor needs.
  EXPECT_EQ(sizeof(header), n);
  EXPECT_EQ(dd->Size, header.Size);

  q.PropertyId = StorageAdapterProperty;
  // Both devices answer the adapter property, unlike the device property, which the adapter
  // refuses in the table below.
  for (PDEVICE_OBJECT dev : {Target, Port->AdapterDevice()}) {
    STORAGE_ADAPTER_DESCRIPTOR ad = {};
    ASSERT_EQ(STATUS_SUCCESS, Control(dev, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), &ad, sizeof(ad), &n));
    EXPECT_EQ(0x10000u, ad.MaximumTransferLength);
    EXPECT_EQ(BusTypeScsi, ad.BusType);
    EXPECT_EQ(sizeof(ad), ad.Size);
  }

  // The first row is a valid existence query, which succeeds with no output buffer. The others
  // change one thing each: an unknown property, the wrong device, an input too short for the
  // query, and an output too short even for a descriptor header.
  struct {
    STORAGE_PROPERTY_QUERY Query;
    PDEVICE_OBJECT Device;
    ULONG InLen, OutLen;
    NTSTATUS Expect;
  } bad[] = {
      {{StorageDeviceProperty, PropertyExistsQuery, {0}}, Target, sizeof(q), 0, STATUS_SUCCESS},
      {{STORAGE_PROPERTY_ID(7), PropertyStandardQuery, {0}}, Target, sizeof(q), 64, STATUS_NOT_SUPPORTED},
      {{StorageDeviceProperty, PropertyStandardQuery, {0}}, Port->AdapterDevice(), sizeof(q), 64, STATUS_NOT_SUPPORTED},
      {{StorageDeviceProperty, PropertyStandardQuery, {0}}, Target, 4, 64, STATUS_INVALID_PARAMETER},
      {{StorageDeviceProperty, PropertyStandardQuery, {0}}, Target, sizeof(q), 4, STATUS_INFO_LENGTH_MISMATCH},
  };
  for (auto& b : bad) {
    UCHAR buf[64];
    EXPECT_EQ(b.Expect, Control(b.Device, IOCTL_STORAGE_QUERY_PROPERTY, &b.Query, b.InLen, buf, b.OutLen));
  }
}

// Header, sense and data travel in a single buffer, and the header locates the other two by their
// offsets from its start.
struct PassThroughBuffer {
  SCSI_PASS_THROUGH Header;
  UCHAR Sense[32];
  UCHAR Data[96];
};

TEST_F(PortTest, PassThroughCarriesDataStatusAndSense) {
  PassThroughBuffer b = {};
  b.Header.Length = sizeof(SCSI_PASS_THROUGH);
  b.Header.CdbLength = 6;
  b.Header.DataIn = SCSI_IOCTL_DATA_IN;
  b.Header.DataTransferLength = 96;
  b.Header.DataBufferOffset = offsetof(PassThroughBuffer, Data);
  b.Header.SenseInfoLength = 18;
  b.Header.SenseInfoOffset = offsetof(PassThroughBuffer, Sense);
  UCHAR inquiry[6] = {0x12, 0, 0, 0, 96, 0};
  std::memcpy(b.Header.Cdb, inquiry, 6);
  ULONG_PTR n = 0;
  ASSERT_EQ(STATUS_SUCCESS, Control(Target, IOCTL_SCSI_PASS_THROUGH, &b, sizeof(b), &b, sizeof(b), &n));
  EXPECT_EQ(0, b.Header.ScsiStatus);
  // The port writes the actual count over the requested one: 36 of 96 bytes.
  EXPECT_EQ(36u, b.Header.DataTransferLength);
  // The vendor field starts at byte 8 of the INQUIRY data; 8 vendor characters and the first 10 of
  // the product make 18.
  EXPECT_EQ(0, std::memcmp(b.Data + 8, "ZEV     FAKE DRIVE", 18));
  // The returned length runs from the start of the buffer to the end of the data received, so it
  // includes the header and the sense area.
  EXPECT_EQ(offsetof(PassThroughBuffer, Data) + 36, n);

  Fake->Scripted.push_back(CheckCondition(2, 0x3A));
  // Restored because the previous answer lowered it to 36.
  b.Header.DataTransferLength = 96;
  b.Header.SenseInfoLength = 18;  // the answer set it to what came back
  // The control succeeds although the command failed. A caller has to look at ScsiStatus and the
  // sense data, here code 0x3A for no medium.
  ASSERT_EQ(STATUS_SUCCESS, Control(Target, IOCTL_SCSI_PASS_THROUGH, &b, sizeof(b), &b, sizeof(b), &n));
  EXPECT_EQ(SCSISTAT_CHECK_CONDITION, b.Header.ScsiStatus);
  EXPECT_EQ(18, b.Header.SenseInfoLength);
  EXPECT_EQ(0x3A, b.Sense[12]);

  // Offsets that point outside the buffer are refused before anything is sent.
  size_t before = Fake->Cdbs.size();
  // The first offset leaves 10 bytes for a transfer of 96. The second wraps if added in 32 bits:
  // 0xFFFFFFF0 + 96 gives 0x50, which would seem to lie inside the buffer. The third points into
  // the header itself.
  for (ULONG_PTR offset : {ULONG_PTR(sizeof(b) - 10), ULONG_PTR(0xFFFFFFF0), ULONG_PTR(4)}) {
    PassThroughBuffer c = b;
    c.Header.DataTransferLength = 96;
    c.Header.DataBufferOffset = offset;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Control(Target, IOCTL_SCSI_PASS_THROUGH, &c, sizeof(c), &c, sizeof(c)));
  }
  PassThroughBuffer d = b;
  // Here the offsets are good and only the header's stated length is wrong, so that check is
  // tested by itself.
  d.Header.Length = 40;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Control(Target, IOCTL_SCSI_PASS_THROUGH, &d, sizeof(d), &d, sizeof(d)));
  EXPECT_EQ(before, Fake->Cdbs.size());
}

// A pass-through as a program's request reaches the port: user mode, with its caller.
NTSTATUS ProgramControl(PDEVICE_OBJECT Device, const IO_CALLER& Caller, ULONG Code, PVOID Buffer, ULONG Length) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  PIRP irp = IoBuildDeviceIoControlRequest(Code, Device, Buffer, Length, Buffer, Length, FALSE, &done, &iosb);
  // The mode and the caller must be in place before the call, since the port judges the request by
  // them.
  irp->RequestorMode = UserMode;
  // The IRP points to this copy, which stays valid because the function waits for completion
  // before it returns.
  IO_CALLER caller = Caller;
  irp->Tail.Overlay.Caller = &caller;
  if (IoCallDriver(Device, irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return iosb.Status;
}

// Only the sense area follows the header here; the data is reached through the address in
// DataBuffer.
struct DirectPassThrough {
  SCSI_PASS_THROUGH_DIRECT Header;
  UCHAR Sense[32];
};

// Builds an INQUIRY whose data goes straight to Data. Length is also stored in one CDB byte, so it
// must not exceed 255.
DirectPassThrough InquiryDirect(PVOID Data, ULONG Length) {
  DirectPassThrough b = {};
  b.Header.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  b.Header.CdbLength = 6;
  b.Header.DataIn = SCSI_IOCTL_DATA_IN;
  b.Header.DataTransferLength = Length;
  b.Header.DataBuffer = Data;
  b.Header.SenseInfoLength = 18;
  b.Header.SenseInfoOffset = offsetof(DirectPassThrough, Sense);
  const UCHAR inquiry[6] = {scsiop::kInquiry, 0, 0, 0, static_cast<UCHAR>(Length), 0};
  std::memcpy(b.Header.Cdb, inquiry, sizeof(inquiry));
  return b;
}

// Only the machine's administrators and the system send commands from a program; a program's
// direct buffer is reached in its own process (this test's, by its process id), never followed.
TEST_F(PortTest, ProgramsPassThroughOnlyAsAdministratorsAndDirectDataIsCopied) {
  struct Row {
    const char* Who;
    BOOLEAN System, Administrator;
    NTSTATUS Expect;
  };
  const Row rows[] = {
      {"an ordinary user", FALSE, FALSE, STATUS_ACCESS_DENIED},
      {"an administrator", FALSE, TRUE, STATUS_SUCCESS},
      {"the system", TRUE, FALSE, STATUS_SUCCESS},
  };
  for (const Row& row : rows) {
    // The process id has to be this test's own, because the port uses it to find the process that
    // holds the data buffer.
    const IO_CALLER caller = {static_cast<ULONG>(getpid()), 1, row.System, row.Administrator, {}, {}};
    UCHAR data[36] = {};
    const size_t before = Fake->Cdbs.size();
    DirectPassThrough b = InquiryDirect(data, sizeof(data));
    EXPECT_EQ(row.Expect, ProgramControl(Target, caller, IOCTL_SCSI_PASS_THROUGH_DIRECT, &b, sizeof(b))) << row.Who;
    if (row.Expect != STATUS_SUCCESS) {
      EXPECT_EQ(before, Fake->Cdbs.size()) << row.Who << ": nothing reached the device";
      continue;
    }
    EXPECT_EQ(36u, b.Header.DataTransferLength) << row.Who;
    // The port must not leave an address of its own in the header that goes back to the program.
    EXPECT_EQ(data, b.Header.DataBuffer) << row.Who << ": the program's own address goes back";
    EXPECT_EQ(0, std::memcmp(data + 8, "ZEV     FAKE DRIVE", 18)) << row.Who;
  }
  // An address the program does not have is a bad buffer, not a crash.
  const IO_CALLER admin = {static_cast<ULONG>(getpid()), 1, FALSE, TRUE, {}, {}};
  // 0x10 lies in the lowest page, which is not mapped. The caller is an administrator, so the
  // refusal comes from the buffer and not from the access check.
  DirectPassThrough bad = InquiryDirect(reinterpret_cast<PVOID>(ULONG_PTR(0x10)), 36);
  EXPECT_EQ(STATUS_INVALID_USER_BUFFER, ProgramControl(Target, admin, IOCTL_SCSI_PASS_THROUGH_DIRECT, &bad, sizeof(bad)));
}

// What one thread needs: the device to send to and the event it sets when finished.
struct Hammer {
  PDEVICE_OBJECT Target;
  KEVENT Done;
};

// Sends 200 reads one after another. Each thread has its own data buffer, so the target device is
// all that the two share.
void HammerThread(PVOID Context) {
  auto* h = static_cast<Hammer*>(Context);
  std::vector<UCHAR> data(2048);
  for (int i = 0; i < 200; ++i) {
    SrbCall c;
    Prepare(&c, {0x28, 0, 0, 0, 0, 3, 0, 0, 1, 0}, SRB_FLAGS_DATA_IN, data.data(), 2048);
    Send(h->Target, &c);
  }
  // This must come last, as the waiting test may return and destroy the Hammer once both events
  // are set.
  KeSetEvent(&h->Done, 0, FALSE);
}

TEST_F(PortTest, CommandsToOneTargetRunOneAtATime) {
  Hammer a{Target, {}}, b{Target, {}};
  KeInitializeEvent(&a.Done, NotificationEvent, FALSE);
  KeInitializeEvent(&b.Done, NotificationEvent, FALSE);
  HANDLE h1, h2;
  ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&h1, 0, nullptr, nullptr, nullptr, HammerThread, &a));
  ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&h2, 0, nullptr, nullptr, nullptr, HammerThread, &b));
  // Both waits are needed before the checks and before a and b go out of scope; closing the thread
  // handles does not wait for the threads.
  KeWaitForSingleObject(&a.Done, Executive, KernelMode, FALSE, nullptr);
  KeWaitForSingleObject(&b.Done, Executive, KernelMode, FALSE, nullptr);
  ZwClose(h1);
  ZwClose(h2);
  // Two threads with 200 reads each make 400, so none was lost or flushed.
  EXPECT_EQ(400u, Fake->Count(0x28));
  // The fake never saw two commands at once, although two threads were sending.
  EXPECT_EQ(1, Fake->MaxInFlight);
}

TEST(PortCreation, RefusesATakenPortNumberAndAddress) {
  PortConfig config;
  config.PortNumber = 4;
  std::unique_ptr<ScsiPort> first, second;
  ASSERT_EQ(STATUS_SUCCESS, ScsiPort::Create(config, &first));
  // The first port still exists and holds number 4, so the same configuration collides.
  EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, ScsiPort::Create(config, &second));
  EXPECT_EQ(STATUS_SUCCESS, first->AddTarget(0, 3, 0, std::make_unique<FakeScsiDevice>(), nullptr));
  EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, first->AddTarget(0, 3, 0, std::make_unique<FakeScsiDevice>(), nullptr));
  // Target 3 was accepted above, so it is the number 16 that is out of range here.
  EXPECT_EQ(STATUS_INVALID_PARAMETER, first->AddTarget(0, 16, 0, std::make_unique<FakeScsiDevice>(), nullptr));
  config.MaximumTransferLength = 0;
  // Number 3 is free, so the refusal can only come from the zero transfer length and not from a
  // name collision.
  config.PortNumber = 3;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, ScsiPort::Create(config, &second));
}

}  // namespace
