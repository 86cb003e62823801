// The records a client sends with the disc changer requests: QMOVEMEDIA moves a disc between a
// slot and the drive, QSLOTINFO asks about the slots.
#pragma once
#include <ntddk.h>

// Places a disc can be: the drive, or a slot of the magazine.
enum : USHORT { CHANGER_DRIVE = 1, CHANGER_SLOT = 2 };

#pragma pack(push, 1)
// QMOVEMEDIA: from where (Source) to where (Target); Slot names the slot of either end.
struct CHANGER_MOVE {
  USHORT Source;
  USHORT Target;
  USHORT Slot;
  UCHAR Reserved[12];
};
static_assert(sizeof(CHANGER_MOVE) == 18);

// QSLOTINFO: what is asked (Query) about which slot; the answer comes back in Value.
enum : SHORT {
  SLOT_QUERY_LOADED = 1,      // whether a slot's disc is in the drive
  SLOT_QUERY_PRESENT = 2,     // whether the slot holds a disc
  SLOT_QUERY_SLOTS = -2,      // the number of slots (a single-disc drive: as SLOT_QUERY_PRESENT)
  SLOT_QUERY_CLEAR = -3,      // Value := 0
  SLOT_QUERY_SET = -1,        // Value := 1
};
struct SLOT_INFO {
  SHORT Query;
  USHORT Slot;
  ULONG Value;
  UCHAR Reserved[44];
};
static_assert(sizeof(SLOT_INFO) == 52);
#pragma pack(pop)
