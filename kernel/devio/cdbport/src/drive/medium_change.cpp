// The engine's view of medium changes. The drive reports a change once, as a unit attention to
// whoever asks it next; that may be the class driver sharing the drive, so the filter table
// counts the changes and each client compares the count with the one it last saw.
#include "requests/dispatcher.h"
#include "filter/srb_platform.h"

BOOLEAN CdbNoticeMediumChange(CdbClient* Client) {
  CdbClientContext& x = Client->Context;
  if (!x.DriveOpen) return FALSE;
  CdbMediaState& m = x.Media;
  const ULONG now = CdbMediumChangeCount(x.Command.Platform.Drive.LowerDevice);
  if (now == m.ChangesSeen) return FALSE;
  m.ChangesSeen = now;
  m.Changed = TRUE;
  if (m.ChunkBlocks != 0) {
    // The medium the client has open is gone, and with it whatever of a write run the drive held.
    m.Swapped = TRUE;
    m.WriteRunOpen = FALSE;
  }
  return TRUE;
}

VOID CdbSettleMediumChange(CdbClient* Client) {
  CdbClientContext& x = Client->Context;
  x.Media.ChangesSeen = CdbMediumChangeCount(x.Command.Platform.Drive.LowerDevice);
  x.Media.Swapped = FALSE;
}

BOOLEAN CdbNeedsOpenedMedium(UCHAR Command) {
  switch (Command) {
    case QREAD: case QWRITE: case QVERIFY: case QBULKERASE: case QPREFORMAT: case QFORMAT:
    case QRETENSION: case QESTIMATE: case QPARTITION: case QSELPARTITION: case QWRITEFILEMARK:
    case QREMAININGCAP: case QREADPOS: case QCLOSESESSION: case QPREVENT:
      return TRUE;
    default:
      return FALSE;
  }
}
