// QMOVEMEDIA and QSLOTINFO for the one disc changer model the engine serves: a disc is loaded
// from a slot into the drive with LOAD/UNLOAD MEDIUM, and the slots are asked about with
// MECHANISM STATUS.
#include <string.h>

#include "media/changer.h"
#include "media/media_commands.h"

namespace {

BOOLEAN ServedChanger(const DRIVER_CONFIG& Config) {
  return !strcmp(Config.Vendor, "RICOH") && !strncmp(Config.Product, "CD-R/RW MC", 10);
}

// The drive's slots and whether Slot holds a disc; a drive that refuses the first time is
// asked again once it is ready.
QRESULT SlotsOf(CdbCommandState& S, UCHAR Slot, UCHAR* Slots, BOOLEAN* Present) {
  QRESULT r = CdbMechanismStatus(&S, Slot, Slots, Present);
  if (QCode(r) != Q_INVALID_COMMAND) return r;
  CdbTestUnitReady(&S);
  return CdbMechanismStatus(&S, Slot, Slots, Present);
}

}  // namespace

QRESULT CdbChangerMove(CdbClient* Client, IOREQ*, PVOID Data, ULONG Length) {
  CdbMediaState& m = Client->Context.Media;
  if (Data == nullptr || Length < sizeof(CHANGER_MOVE)) return QResult(Q_BAD_REQUEST, 1, CDB_DETAIL_CHANGER_MOVE);
  if (!ServedChanger(Client->Config)) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_CHANGER_MOVE);
  CHANGER_MOVE move;
  RtlCopyMemory(&move, Data, sizeof(move));
  if (move.Source == CHANGER_SLOT && move.Target == CHANGER_DRIVE && !m.ChangerLoaded && move.Slot <= 0xFF) {
    QRESULT r = CdbLoadUnloadMedium(&Client->Context.Command, FALSE, (UCHAR)move.Slot);
    // An empty slot still counts as loaded: the drive holds nothing of another slot.
    if (r != Q_SUCCESS && QCode(r) != Q_NO_MEDIA) return r;
    m.ChangerLoaded = TRUE;
    m.ChangerSlot = (UCHAR)move.Slot;
    return r;
  }
  if (move.Source == CHANGER_DRIVE && move.Target == CHANGER_SLOT && m.ChangerLoaded && move.Slot == m.ChangerSlot) {
    m.ChangerLoaded = FALSE;
    return Q_SUCCESS;
  }
  return QResult(Q_BAD_REQUEST, 2, CDB_DETAIL_CHANGER_MOVE);
}

QRESULT CdbChangerSlots(CdbClient* Client, IOREQ*, PVOID Data, ULONG Length) {
  if (Data == nullptr || Length < sizeof(SLOT_INFO)) return QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_CHANGER_SLOTS);
  SLOT_INFO info;
  RtlCopyMemory(&info, Data, sizeof(info));
  switch (info.Query) {
    case SLOT_QUERY_LOADED:
      info.Value = Client->Context.Media.ChangerLoaded ? 1 : 0;
      break;
    case SLOT_QUERY_PRESENT:
    case SLOT_QUERY_SLOTS: {
      UCHAR slots = 0;
      BOOLEAN present = FALSE;
      QRESULT r = SlotsOf(Client->Context.Command, (UCHAR)(info.Slot > 0xFF ? 0xFF : info.Slot), &slots, &present);
      if (r != Q_SUCCESS) return r;
      info.Value = info.Query == SLOT_QUERY_SLOTS && slots > 1 ? slots : present ? 1 : 0;
      break;
    }
    case SLOT_QUERY_CLEAR:
      info.Value = 0;
      break;
    case SLOT_QUERY_SET:
      info.Value = 1;
      break;
    default:
      return QResult(Q_BAD_REQUEST, 1, CDB_DETAIL_CHANGER_SLOTS);
  }
  RtlCopyMemory(Data, &info, sizeof(info));
  return Q_SUCCESS;
}
