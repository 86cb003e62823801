// The stages of opening a recorder or optical medium, shared by the open's modules and their
// tests.
#pragma once
#include <ntddk.h>

#include "requests/client_context.h"
#include "requests/engine.h"
#include "cdbport/media_info.h"

// Detail byte of results the media open makes itself.
#define CDB_DETAIL_MEDIA_OPEN 0x28

// Wakes the drive for an open: at most two passes of TEST UNIT READY, starting a drive that is
// not ready and loading an empty one (unless NoAutoStart, which answers NO_MEDIA at once).
// *StartState says what the wake had to do (CDB_START_*).
QRESULT CdbWakeDrive(CdbCommandState* State, BOOLEAN NoAutoStart, UCHAR* StartState);

// Reads the capabilities page into Page (*Got bytes) and, unless another party's lock is
// recorded already, asks the drive's operational-change event whether one holds the medium.
// *MmcLess is TRUE when the drive knows no capabilities page (the result is then success).
QRESULT CdbReadCapabilities(CdbCommandState* State, CdbMediaState* Media, UCHAR* Page, ULONG PageSize, ULONG* Got,
                            BOOLEAN* MmcLess);

// IOREQ options the probe reads.
#define CDB_OPEN_OPTION_DUAL_LAYER_PLUS_R 0x4000  // also ask the DVD+R dual-layer feature
#define CDB_OPEN_OPTION_8000 0x8000

// Classifies the medium from the drive's profile and features: the working class (4 recorder,
// 7 random-writable optical, or as it was), the command-set class (3 once the drive answered
// as an MMC drive) and the media flags. Page is the capabilities page as CdbReadCapabilities
// read it (Got bytes). Features the drive refuses count as absent; other failures are returned.
QRESULT CdbProbeMedia(CdbCommandState* State, CdbMediaState* Media, const UCHAR* Page, ULONG Got, USHORT Options);

// What the layout probe found on a recorder's disc.
struct CdbDiscLayout {
  ULONG DiscState;         // 0 blank, 1 appendable, 2 closed, 3 not writable
  ULONG LastSessionStart;
  ULONG NextWritable;
  ULONG DiscEnd;
  ULONG Capacity;          // blocks
  USHORT Sessions;         // sessions with data
  BOOLEAN Blank;
  BOOLEAN Rewritable;
  BOOLEAN SessionAtOnce;
  ULONG DiscId;
  ULONG PreviousSessionStart;  // the session before the last one, when that one holds data
  ULONG PreviousSessionEnd;
};

// Probes the sessions and tracks of the disc in an MMC recorder. Answers that contradict
// themselves (a capacity of 0, a next writable address past the end, a reply too short to
// hold the session's tracks) fail with DRIVE_ERROR instead of being trusted.
QRESULT CdbDiscLayoutMmc(CdbCommandState* State, CdbDiscLayout* Out);

// The layout probe of a recorder of command-set class 1, 2 or 4, through its vendor commands
// and pages.
QRESULT CdbDiscLayoutVendor(CdbCommandState* State, CdbDiscLayout* Out);

// The layout probe of the drive's command-set class: MMC, or the vendor commands of classes
// 1, 2 and 4.
QRESULT CdbDiscLayoutFor(CdbClient* Client, CdbDiscLayout* Out);

// Keeps what a layout probe found in the media state.
void CdbKeepLayout(CdbMediaState* Media, const CdbDiscLayout& Layout);

// The session a class 4 recorder's layout commands name: the disc's session count, from 1 (a
// blank disc's first) to 99 (the most a CD holds).
inline UCHAR CdbClass4Session(const CdbMediaState& Media) {
  constexpr USHORT kMostCdSessions = 99;
  return (UCHAR)(Media.Sessions == 0 ? 1 : Media.Sessions > kMostCdSessions ? kMostCdSessions : Media.Sessions);
}

// The opens, each filling Info.
QRESULT CdbRecorderOpen(CdbClient* Client, IOREQ* Req, MEDIA_INFO* Info);
QRESULT CdbReadOnlyOpen(CdbClient* Client, MEDIA_INFO* Info);
QRESULT CdbOpticalOpen(CdbClient* Client, MEDIA_INFO* Info);

// What the formatted-media open leaves beside the record: where the recorded area ends (its
// SIP table lies just before), and the record of the recorder or read-only open it ran on the
// way when that is the open the medium gets without a SIP table.
struct CdbFormattedOpenResult {
  ULONG DiscEnd;
  BOOLEAN PlainValid;
  MEDIA_INFO Plain;
};
// The data capacity of a medium of Capacity blocks formatted in packets: a DVD, a CD in a
// recorder (which counts data blocks already) or a CD in another drive. 0 when nothing is left.
ULONG CdbFormattedCapacity(ULONG Capacity, BOOLEAN Dvd, BOOLEAN Recorder);
// Opens the medium as formatted packet media (the record of a SIP-managed medium).
QRESULT CdbFormattedOpen(CdbClient* Client, IOREQ* Req, MEDIA_INFO* Info, CdbFormattedOpenResult* Out);

// Sets the write parameters page for a write method (0 fixed packets, 1 variable packets,
// 2 track at once); Final closes the disc with the session. Skipped for media whose drive
// chooses them itself.
QRESULT CdbWriteParameters(CdbClient* Client, BOOLEAN Final, UCHAR Method);

// Switches the drive's write cache on (caching page, six- or ten-byte mode commands); a page
// that does not come back whole is left alone. *WriteProtected (optional) from the mode header.
QRESULT CdbSwitchWriteCacheOn(CdbCommandState* State, BOOLEAN SixByte, BOOLEAN* WriteProtected);

// Switches the drive's reporting of recovered errors on or off (error recovery page, PER).
QRESULT CdbReportRecoveredErrors(CdbCommandState* State, BOOLEAN On);

// *Ok is FALSE when the disc is a CD-RW of a speed class the drive cannot write. A drive model
// that knows no ATIP says no without an error.
QRESULT CdbSpeedClassOk(CdbCommandState* State, const char* Product, BOOLEAN* Ok);
