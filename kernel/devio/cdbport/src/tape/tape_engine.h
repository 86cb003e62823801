// The tape handlers' shared operations: the format tables, the model predicates, positioning,
// partitions and the grid (segment-organised) mode pages. Each file tape_*.cpp holds one concern.
#pragma once
#include <ntddk.h>

#include "requests/client_context.h"
#include "cdbport/media_info.h"
#include "requests/handler_routes.h"

// Results of the tape handlers.
#define QR_TAPE_ALERT_MEDIA ((QRESULT)0x0153)      // TapeAlert: the cartridge cannot be used
#define QR_TAPE_ALERT_DESPOOLED ((QRESULT)0x0158)  // TapeAlert: the tape came off its spool
#define QR_TAPE_BLOCK_SIZE_REFUSED ((QRESULT)0x2253)
#define QR_TAPE_GRID_INCOMPLETE ((QRESULT)0x3753)
#define QR_TAPE_NO_POSITION ((QRESULT)0x0260)
#define QR_TAPE_BLOCK_SKIPPED ((QRESULT)0x0745)
#define QR_TAPE_UNREADABLE ((QRESULT)0x0753)
#define QR_TAPE_WRITE_SPACE ((QRESULT)0x0762)
#define QR_TAPE_VERIFY_REFUSED ((QRESULT)0x0783)
#define QR_TAPE_END_OF_MEDIUM ((QRESULT)0x0784)
#define QR_TAPE_BAD_SEEK ((QRESULT)0x0C5A)
#define QR_TAPE_FILEMARK_MET ((QRESULT)0x2E62)
#define QR_TAPE_NO_PARTITIONS ((QRESULT)0x245A)
#define QR_TAPE_NO_PARTITION_METHOD ((QRESULT)0x255A)
#define QR_TAPE_NO_PARTITION_LOCATE ((QRESULT)0x2560)
#define QR_TAPE_RETENSION_TOO_SHORT ((QRESULT)0x325A)
#define QR_TAPE_NO_REMAINING ((QRESULT)0x001A)
#define QR_TAPE_NO_DATA_BUFFER ((QRESULT)0x071A)  // a transfer without room for its blocks
#define QR_TAPE_NO_ESTIMATE ((QRESULT)0x0E60)     // the drive cannot tell its rate

// Mode data of MODE SENSE(6): 4-byte header, 8-byte block descriptor, the page from byte 12.
constexpr ULONG kTapeModeDataSize = 148;  // the largest allocation a tape page asks for
constexpr ULONG kModeDensityAt = 4, kModeBlockLengthAt = 9, kModeDeviceSpecificAt = 2;
constexpr ULONG kTapeDefaultBlockSize = 512;

inline CdbCommandState& Cmd(CdbClient* Client) { return Client->Context.Command; }
inline CdbTapeState& Tape(CdbClient* Client) { return Client->Context.Tape; }
inline BOOLEAN GridDrive(CdbClient* Client) { return Client->Context.Command.TapeGeometryMode; }
inline BOOLEAN Succeeded(QRESULT R) { return QCode(R) == Q_SUCCESS; }
inline BOOLEAN Is(QRESULT R, UCHAR Code) { return QCode(R) == Code; }
inline ULONG ModeBlockLength(const UCHAR* Mode) {
  return (ULONG(Mode[kModeBlockLengthAt]) << 16) | (ULONG(Mode[kModeBlockLengthAt + 1]) << 8) | Mode[kModeBlockLengthAt + 2];
}
inline USHORT Be16At(const UCHAR* P) { return USHORT((P[0] << 8) | P[1]); }

// Density format table (tape_formats.cpp).
struct CdbTapeFormatRecord {
  USHORT BlockSize;       // default block size, 0 when the density has none
  USHORT DataPerGroup;    // 0: physical and logical addresses are the same
  USHORT EccPerGroup;
  USHORT LeadingBlocks;
  ULONG ReverseSeeks;
};
const CdbTapeFormatRecord& CdbTapeFormatOf(UCHAR Density, USHORT Exabyte8mm);
ULONG CdbDensityCapacity(UCHAR Density, USHORT Exabyte8mm);
UCHAR CdbTapeSpeedCode(const char* Vendor, const char* Product, USHORT MaxRate);
UCHAR CdbTapeAlertSeverity(UCHAR Flag);
ULONG CdbLogicalToPhysical(ULONG Logical, ULONG BlockSize, UCHAR Density, USHORT Exabyte8mm, UCHAR* HalfBlock);
ULONG CdbPhysicalToLogical(ULONG Physical, UCHAR HalfBlock, ULONG BlockSize, UCHAR Density, USHORT Exabyte8mm);

// Model predicates (tape_models.cpp); vendor and product as the configuration holds them.
USHORT CdbExabyte8mmModel(const char* Vendor, const char* Product);  // 8200, 8205, 8900, 8000 or 0
USHORT CdbExabyte25Model(const char* Vendor, const char* Product);   // 2501, 2502 or 0
BOOLEAN CdbViperModel(const char* Vendor, const char* Product);
BOOLEAN CdbRemainingScaledModel(const char* Vendor, const char* Product);
BOOLEAN CdbVendorIs(const CdbClient* Client, const char* Vendor);
BOOLEAN CdbProductIs(const CdbClient* Client, const char* Product);

// Open (tape_open.cpp, tape_compression.cpp).
QRESULT CdbTapeSetBlockSize(CdbClient* Client, ULONG BlockSize, UCHAR* Mode);
QRESULT CdbTapeCompression(CdbClient* Client, USHORT Options, MEDIA_INFO* Info);
QRESULT CdbScsiTapeOpen(CdbClient* Client, MEDIA_INFO* Info);

// Grid drives (tape_grid.cpp).
QRESULT CdbTapeGeometry(CdbClient* Client, USHORT Options, MEDIA_INFO* Info);
QRESULT CdbTapeSetGeometry(CdbClient* Client, const MEDIA_INFO* Info);
QRESULT CdbTapeGridFormatBits(CdbClient* Client, UCHAR KeepMask, UCHAR SetBits);
VOID CdbTapeGridFromInfo(CdbTapeGrid* Grid, const MEDIA_INFO& Info);
VOID CdbTapeGridToInfo(const CdbTapeGrid& Grid, MEDIA_INFO* Info);

// Positioning (tape_position.cpp).
QRESULT CdbTapeSeek(CdbClient* Client, USHORT Mode, ULONG Address);
QRESULT CdbTapeDensityRefresh(CdbClient* Client);
QRESULT CdbTapeReadPosition(CdbClient* Client, ULONG* Position, USHORT* Kind);
QRESULT CdbTapeRemainingCapacity(CdbClient* Client, ULONG* Capacity, LONG* Remaining);

// Partitions (tape_partitions.cpp).
QRESULT CdbTapeSelect(CdbClient* Client, UCHAR Partition);
QRESULT CdbTapeRepartition(CdbClient* Client, UCHAR Count, BOOLEAN Force);

// Maintenance (tape_maintenance.cpp).
QRESULT CdbTapeRetensionRun(CdbClient* Client);

// Writes in the QWRITE route (tape_transfer.cpp), and the wait of grid drives until a write
// has left the drive's buffer (tape_grid_write.cpp): the final result of the write.
QRESULT CdbTapeWrite(CdbClient* Client, IOREQ* Req, PVOID Data, ULONG Length);
QRESULT CdbTapeGridWrite(CdbClient* Client, IOREQ* Req, QRESULT Transferred);
