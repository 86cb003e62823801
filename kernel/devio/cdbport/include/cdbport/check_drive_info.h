// The record the engine answers QCHECKDRIVE with: what the drive says of itself.
#pragma once
#include <ntddk.h>
#include <stddef.h>

// The client clears it before it asks.
#pragma pack(push, 1)
struct CHECKDRIVE_INFO {
  USHORT Flags;
  UCHAR Speed;
  UCHAR Reserved3[3];
  ULONG SecondSpeed;
  ULONG FirstSpeed;
  UCHAR Reserved14[128];
};
#pragma pack(pop)
static_assert(sizeof(CHECKDRIVE_INFO) == 142);
static_assert(offsetof(CHECKDRIVE_INFO, Speed) == 2 && offsetof(CHECKDRIVE_INFO, SecondSpeed) == 6);
static_assert(offsetof(CHECKDRIVE_INFO, FirstSpeed) == 10);
// FORMAT_RUNNING: the drive is formatting the medium in the background now (a DVD+RW's or
// Mount Rainier format it runs while the medium is used).
enum : USHORT { CHECKDRIVE_VENDOR_SPEEDS = 0x1, CHECKDRIVE_WRITER = 0x2, CHECKDRIVE_FORMAT_PENDING = 0x4,
                CHECKDRIVE_MRW_WRITE = 0x8, CHECKDRIVE_MRW_FORMATTING = 0x10, CHECKDRIVE_DEFECT_REPORTING = 0x20,
                CHECKDRIVE_FORMAT_RUNNING = 0x40 };
