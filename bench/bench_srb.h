// One SRB sent straight to a device of the emulated port, as the benchmarks send their raw
// transfers: no engine, no class driver.
#pragma once
#include <nt/loader.h>
#include <nt/scsi.h>
#include <ntddk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

// true when the device answered GOOD; BENCH_VERBOSE prints the sense of a failure.
inline bool Execute(PDEVICE_OBJECT Device, std::initializer_list<UCHAR> Cdb, void* Data, ULONG Length, bool In) {
  SCSI_REQUEST_BLOCK srb = {};
  UCHAR sense[18] = {};
  srb.Length = sizeof(srb);
  srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
  srb.CdbLength = static_cast<UCHAR>(Cdb.size());
  std::copy(Cdb.begin(), Cdb.end(), srb.Cdb);
  srb.SrbFlags = Length ? (In ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT) : 0;
  srb.SrbFlags |= SRB_FLAGS_NO_QUEUE_FREEZE;
  srb.DataBuffer = Data;
  srb.DataTransferLength = Length;
  srb.SenseInfoBuffer = sense;
  srb.SenseInfoBufferLength = sizeof(sense);
  PIRP irp = IoAllocateIrp(Device->StackSize, FALSE);
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_SCSI;
  sp->Parameters.Scsi.Srb = &srb;
  NtCallDriverAndWait(Device, irp, nullptr);
  bool ok = SRB_STATUS(srb.SrbStatus) == SRB_STATUS_SUCCESS;
  if (!ok && getenv("BENCH_VERBOSE"))
    std::fprintf(stderr, "cdb %02X: srb 0x%02X sense %X/%02X/%02X\n", srb.Cdb[0], srb.SrbStatus,
                 sense[2] & 0xF, sense[12], sense[13]);
  return ok;
}
