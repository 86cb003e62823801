// Records that cross between the SCSI command engine and its clients: the request record, the
// drive configuration (also the install block), the client block of the Ex requests, the Q
// result word with its error codes, the command codes and the request option bits.
// All little-endian. Records without addresses have one layout on every build; those that carry
// addresses keep their 32-bit layout on a 32-bit build and grow with the pointers elsewhere.
#pragma once
#include <shared/base_types.h>
#include <shared/layout.h>
#include <stddef.h>

// Q API command codes (IOREQ byte 0).
enum : UCHAR {
  QDIAG = 0, QCONFIGFIRST = 1, QCONFIGNEXT = 2, QOPENDRIVE = 3, QCLOSEDRIVE = 4, QOPENMEDIA = 5,
  QCLOSEMEDIA = 6, QREAD = 7, QWRITE = 8, QVERIFY = 9, QBULKERASE = 10, QPREFORMAT = 11,
  QFORMAT = 12, QRETENSION = 13, QESTIMATE = 14, QTESTDMA = 15, QPARTITION = 16,
  QSELPARTITION = 17, QWRITEFILEMARK = 18, QREMAININGCAP = 19, QREADPOS = 20, QREOPENMEDIA = 21,
  QMOVEMEDIA = 22, QSLOTINFO = 23, QSETNAME = 24, QSTEPDOWN = 25, QCHECKMEDIA = 26,
  QDRIVEPATH = 27, QTESTED = 28, QCLOSESESSION = 29, QPREVENT = 30, QCHECKDRIVE = 31,
};
#define Q_COMMAND_COUNT 32

// The commands' short names, as traces show them.
inline constexpr const char* Q_SHORT_NAMES[Q_COMMAND_COUNT] = {
    "DIAG", "CONFIGFIRST", "CONFIGNEXT", "OPENDRIVE", "CLOSEDRIVE", "OPENMEDIA", "CLOSEMEDIA", "READ",
    "WRITE", "VERIFY", "BULKERASE", "PREFORMAT", "FORMAT", "RETENSION", "ESTIMATE", "TESTDMA",
    "PARTITION", "SELPARTTN", "WRITEFMARK", "REMCAP", "READPOS", "REOPENMEDIA", "MOVEMEDIA",
    "SLOTINFO", "SETNAME", "STEPDOWN", "CHECKMEDIA", "DRIVEPATH", "TESTED", "CLOSESESS", "PREVENT",
    "CHECKDRIVE"};
// Whether a request of the command with that count must carry a data buffer.
constexpr bool QCommandNeedsData(UCHAR Command, USHORT Count) {
  switch (Command) {
    case QCONFIGFIRST: case QCONFIGNEXT: case QOPENDRIVE: case QOPENMEDIA: case QFORMAT: case QESTIMATE:
    case QTESTDMA: case QWRITEFILEMARK: case QREOPENMEDIA: case QMOVEMEDIA: case QSLOTINFO: case QSETNAME:
      return true;
    case QREAD: case QWRITE: return Count != 0;
  }
  return false;
}

// IOREQ option bits (IOREQ offset 2).
enum : USHORT {
  MARK_BLOCK_BAD = 0x1, EJECT_MEDIA = 0x2, PERFORM_RETRYS = 0x4, NO_AUTO_START = 0x8,
  ASYNC_CLOSEMEDIA = 0x10, DISABLE_PBA_XLAT = 0x20, IOREQ_POLLING = 0x40, DISABLE_COMPRESS = 0x80,
  UNSAFE_POSSIBLE = 0x100, CLEAR_ERROR = 0x200, COMPATIBLE_MODE = 0x400,
  PROPRIETARY_MODE = 0x800, DISALLOW_HDDVD = 0x1000,
};

// Position modes (IOREQ offset 26).
enum : USHORT { POS_ABS = 0, POS_RLBK = 1, POS_RLFM = 2, POS_EOD = 3, POS_BOT = 4, POS_NONE = 5,
                POS_SESS = 6, POS_ESES = 7, POS_LBA = 8, POS_PBA = 9 };

// Q error codes: bits 0-5 of the result word.
enum : UCHAR {
  Q_SUCCESS = 0, Q_VERSION_MISMATCH = 1, Q_ALREADY_INSTALLED = 2, Q_BAD_BLOCK = 3,
  Q_BLANK_BLOCK = 4, Q_DELETED_BLOCK = 5, Q_FILEMARK_ENCOUNTERED = 6, Q_SEEK_ERROR = 7,
  Q_DMA_UNDERRUN = 8, Q_FORMAT_FAILED = 9, Q_NO_CTLR = 0x0A, Q_CTLR_ERROR = 0x0B, Q_NO_INTR = 0x0C,
  Q_DRIVE_COMM_ERROR = 0x0D, Q_DRIVE_ERROR = 0x0E, Q_TIMEOUT = 0x0F, Q_NOT_READY = 0x10,
  Q_INVALID_RATE = 0x11, Q_DIAG_ERROR = 0x12, Q_INVALID_MEDIA = 0x13, Q_NO_MEDIA = 0x14,
  Q_NO_DRIVE = 0x15, Q_NEW_MEDIA = 0x16, Q_REMOVE_MEDIA = 0x17, Q_TAPE_DESPOOLED = 0x18,
  Q_WRITE_PROTECT = 0x19, Q_BAD_REQUEST = 0x1A, Q_OUT_OF_RESOURCE = 0x1B,
  Q_IRQ_NOT_FOCUSED = 0x1C, Q_NO_DMA_BUFFER = 0x1D, Q_NO_ASPI_MGR = 0x1E, Q_ASPI_ERROR = 0x1F,
  Q_INVALID_COMMAND = 0x20, Q_DRIVE_UNAVAILABLE = 0x21, Q_NEAR_END_OF_MEDIA = 0x22,
  Q_NET_ERROR = 0x23, Q_SERVER_NOT_FOUND = 0x24, Q_DATA_COMM_ERROR = 0x25, Q_END_OF_MEDIA = 0x26,
  Q_ERROR_PENDING = 0x27, Q_CONNECTION_LOST = 0x28, Q_WRONG_BLOCK_SIZE = 0x29, Q_NO_NET = 0x2B,
  Q_DPMI_ERROR = 0x30, Q_SERVER_ERROR = 0x31, Q_INVALID_PASSWORD = 0x32, Q_NO_VFINTD = 0x33,
  Q_BAD_DMA_CHANNEL = 0x34, Q_MISSING_COMPONENT = 0x35, Q_LAST_DRIVER_ERROR = 0x36,
  Q_ABORTED = 0x3E, Q_IN_PROGRESS = 0x3F,
};

// The Q result word: error code in bits 0-5, class in bits 6-7, detail byte in bits 8-15.
typedef USHORT QRESULT;
constexpr QRESULT QResult(UCHAR code, UCHAR cls, UCHAR detail) {
  return (QRESULT)((code & 0x3F) | ((cls & 3) << 6) | (detail << 8));
}
constexpr UCHAR QCode(QRESULT r) { return (UCHAR)(r & 0x3F); }
constexpr UCHAR QClass(QRESULT r) { return (UCHAR)((r >> 6) & 3); }
constexpr UCHAR QDetail(QRESULT r) { return (UCHAR)(r >> 8); }

// Results the clients see most.
#define QR_DIAG_REFUSED ((QRESULT)0x055A)
#define QR_TAPE_REFUSED ((QRESULT)0x065A)
#define QR_CLASS_REFUSED ((QRESULT)0x069A)
#define QR_ABORTED ((QRESULT)0x267E)
#define QR_ERROR_PENDING ((QRESULT)0x2667)
#define QR_DELAY_EXPIRED ((QRESULT)0x350C)

// Task modes (DRIVER_CONFIG offset 23).
enum : UCHAR { MODE_ASYNC = 0, MODE_SYNC = 1, MODE_SLOTH = 2 };
enum : USHORT { DEQ_NOWAIT = 0, DEQ_WAIT = 1 };
enum : USHORT { ABORT_NONE = 0, ABORT_SOFT = 1, ABORT_HARD = 2 };
enum : USHORT { CALLER_KERNEL = 1, CALLER_USER = 2 };

// Device classes (DRIVER_CONFIG offset 91).
enum : UCHAR { DEVCLASS_DISK = 0, DEVCLASS_TAPE = 1, DEVCLASS_WORM = 4, DEVCLASS_CDROM = 5,
               DEVCLASS_RWOPTICAL = 7, DEVCLASS_FILE = 0x80, DEVCLASS_SEARCH = 0xFF };

// The request record. The client owns it until it dequeues it back. Every field sits at its
// natural alignment, so the record needs no packing.
struct IOREQ {
  UCHAR Command;
  UCHAR Status;
  USHORT Options;
  PVOID Data;  // the data buffer
  ULONG CommandValue;
  ULONG CommandValue2;
  ULONG Block;  // block address or the command's parameter
  USHORT Count;  // block count, or byte length of a name or path buffer
  USHORT Remaining;
  USHORT Number;
  USHORT PositionMode;
  UCHAR Detail;
  UCHAR ClassByte;  // bits 0-1 error class, bits 4-7 bits 16-19 of the extended detail
  USHORT ExtDetail;
  ULONG Reserved32;
  ULONG Reserved36;
  ULONG PartitionSize;
  UCHAR Reserved44[8];
  ULONG ReadLength;   // engine-private: bytes the command reads from the buffer
  ULONG WriteLength;  // engine-private: bytes the command writes into the buffer
  PVOID Link;         // engine-private
  UCHAR Reserved64[24];
  PVOID Completion;  // the client's; never touched by the engine
  PVOID Context;     // the client's; never touched by the engine
};
LAYOUT_32(sizeof(IOREQ) == 96);
LAYOUT_32(offsetof(IOREQ, Status) == 1 && offsetof(IOREQ, Options) == 2);
LAYOUT_32(offsetof(IOREQ, Data) == 4 && offsetof(IOREQ, CommandValue) == 8);
LAYOUT_32(offsetof(IOREQ, CommandValue2) == 12 && offsetof(IOREQ, Block) == 16);
LAYOUT_32(offsetof(IOREQ, Count) == 20 && offsetof(IOREQ, Remaining) == 22);
LAYOUT_32(offsetof(IOREQ, Number) == 24 && offsetof(IOREQ, PositionMode) == 26);
LAYOUT_32(offsetof(IOREQ, Detail) == 28 && offsetof(IOREQ, ClassByte) == 29);
LAYOUT_32(offsetof(IOREQ, ExtDetail) == 30 && offsetof(IOREQ, Reserved32) == 32);
LAYOUT_32(offsetof(IOREQ, PartitionSize) == 40 && offsetof(IOREQ, Reserved44) == 44);
LAYOUT_32(offsetof(IOREQ, ReadLength) == 52 && offsetof(IOREQ, WriteLength) == 56);
LAYOUT_32(offsetof(IOREQ, Link) == 60 && offsetof(IOREQ, Reserved64) == 64);
LAYOUT_32(offsetof(IOREQ, Completion) == 88 && offsetof(IOREQ, Context) == 92);

#pragma pack(push, 1)

// Drive configuration; also the install block a client passes to Install and InstallEx.
struct DRIVER_CONFIG {
  USHORT ApiVersion;
  USHORT OldestApiVersion;
  ULONG Yield;
  ULONG MaxBuf;
  ULONG Reserved12;
  USHORT HostAdapter;  // 0xFFFF = search
  USHORT ScsiPath;     // 0xFFFF = search
  UCHAR Irq;
  UCHAR Dma;
  UCHAR Reserved22;
  UCHAR TaskMode;
  UCHAR InterfaceKind;  // 10 IDE, 11 SCSI port, 13 SCSI manager, 14 MCA; 0 = search
  UCHAR Unused25;
  UCHAR Unused26;
  UCHAR TargetId;
  ULONG SizeMB;
  UCHAR Revision[4];
  USHORT Rates;
  USHORT MaxRate;
  ULONG CmdsAvail;
  UCHAR DriveKind;
  UCHAR ClientLengths;  // nonzero: the client supplies its own transfer lengths
  UCHAR Removable;
  UCHAR Reserved47[3];
  USHORT Flags;
  UCHAR Reserved52[12];
  CHAR AdapterName[18];
  CHAR Vendor[9];
  UCHAR DeviceClass;
  CHAR Product[17];
  UCHAR Lun;
  CHAR InterfaceName[82];
};
static_assert(sizeof(DRIVER_CONFIG) == 192);
static_assert(offsetof(DRIVER_CONFIG, Yield) == 4 && offsetof(DRIVER_CONFIG, MaxBuf) == 8);
static_assert(offsetof(DRIVER_CONFIG, HostAdapter) == 16 && offsetof(DRIVER_CONFIG, ScsiPath) == 18);
static_assert(offsetof(DRIVER_CONFIG, Irq) == 20 && offsetof(DRIVER_CONFIG, TaskMode) == 23);
static_assert(offsetof(DRIVER_CONFIG, InterfaceKind) == 24 && offsetof(DRIVER_CONFIG, TargetId) == 27);
static_assert(offsetof(DRIVER_CONFIG, SizeMB) == 28 && offsetof(DRIVER_CONFIG, Revision) == 32);
static_assert(offsetof(DRIVER_CONFIG, Rates) == 36 && offsetof(DRIVER_CONFIG, MaxRate) == 38);
static_assert(offsetof(DRIVER_CONFIG, CmdsAvail) == 40 && offsetof(DRIVER_CONFIG, DriveKind) == 44);
static_assert(offsetof(DRIVER_CONFIG, ClientLengths) == 45 && offsetof(DRIVER_CONFIG, Removable) == 46);
static_assert(offsetof(DRIVER_CONFIG, Flags) == 50 && offsetof(DRIVER_CONFIG, AdapterName) == 64);
static_assert(offsetof(DRIVER_CONFIG, Vendor) == 82 && offsetof(DRIVER_CONFIG, DeviceClass) == 91);
static_assert(offsetof(DRIVER_CONFIG, Product) == 92 && offsetof(DRIVER_CONFIG, Lun) == 109);
static_assert(offsetof(DRIVER_CONFIG, InterfaceName) == 110);
typedef DRIVER_CONFIG INSTALL_BLOCK;

// DRIVER_CONFIG device flags (offset 50).
enum : USHORT { DCF_BURST = 0x1, DCF_NORESET = 0x2, DCF_SAFE = 0x4, DCF_SLOWIO = 0x8,
                DCF_NOCOMPRS = 0x20, DCF_PERIPHERAL_VALID = 0x40, DCF_TESTED = 0x80,
                DCF_HSSEARCH = 0x100, DCF_MODEL_TABLE = 0x200 };

// The buffer of every Ex request. Packed: its fields follow each other without gaps.
struct CLIENT_BLOCK {
  DRIVER_CONFIG Config;
  IOREQ* Ioreq;  // the request of ReqIOEx and WaitIOEx
  UCHAR Mode;
  USHORT DequeueFlag;
  USHORT AbortType;
  USHORT CallerKind;  // written by the engine on InstallEx
  PVOID Context;      // the client's session: the handle AllocSession gave out
};
LAYOUT_32(sizeof(CLIENT_BLOCK) == 207);
LAYOUT_32(offsetof(CLIENT_BLOCK, Ioreq) == 192 && offsetof(CLIENT_BLOCK, Mode) == 196);
LAYOUT_32(offsetof(CLIENT_BLOCK, DequeueFlag) == 197 && offsetof(CLIENT_BLOCK, AbortType) == 199);
LAYOUT_32(offsetof(CLIENT_BLOCK, CallerKind) == 201 && offsetof(CLIENT_BLOCK, Context) == 203);

#pragma pack(pop)

// Size of the client context memory a session stands for.
#define CDB_CLIENT_CONTEXT_SIZE 718
