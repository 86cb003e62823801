// The core's control device and its one request: every command of user mode travels as one
// 184-byte CommandPacket, the same buffer in and out, and is answered in place. The packet
// crosses between a program and the kernel, so it carries no kernel address and has the same
// layout on both widths (4-byte packing keeps the 64-bit fields where the packet puts them).
#pragma once
#include <fscore/wire/callback_record.h>
#include <fscore/wire/config_values.h>
#include <fscore/wire/format_caps.h>
#include <fscore/wire/media_records.h>
#include <fscore/wire/operation_records.h>
#include <fscore/wire/status_words.h>

// "\\.\ZEVIFS" for programs; the kernel name of the same device.
constexpr WCHAR CONTROL_DEVICE_NAME[] = u"\\??\\ZEVIFS";

// Device type 0x42, function 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS. The device decides itself
// which commands need write access and an administrator.
constexpr ULONG IOCTL_ZEVIFS_COMMAND = 0x00422004;
constexpr ULONG IOCTL_ZEVIFS_FUNCTION_MASK = 0x1FFC;   // function bits 2-12
constexpr ULONG IOCTL_ZEVIFS_FIXED_BITS = 0x00422000;  // the code without those bits
constexpr ULONG IOCTL_ZEVIFS_FUNCTION = 1;             // function 0x801 within those bits

constexpr USHORT COMMAND_PACKET_VERSION = 3;
constexpr ULONG COMMAND_PACKET_SIZE = 184;

// The command codes carry the names of the drive access library's exports, so they keep a
// namespace of their own.
namespace core {
enum CommandCode : USHORT {
  MekGetVersion = 0,
  MekDisableAutoFlush = 1,
  MekEnableAutoFlush = 2,
  MekAbortAutoMount = 3,
  MekDisableAutoMount = 4,
  MekEnableAutoMount = 5,
  MekBlockEjectingMountedMedia = 6,
  MekUnBlockEjectingMountedMedia = 7,
  MekBlockEjectHeartbeat = 8,
  MekSetUserConfigValues = 9,
  MekGetCurrentConfigValues = 10,
  MekGetFactoryConfigValues = 11,
  MekRegisterCallback = 16,
  MekCancelCallback = 17,
  MekGetCallbackRecord = 18,
  MekWaitCallback = 19,
  MekGetExclusiveAccess = 24,
  MekGetDriveMediaProfiles = 25,
  MekPnpDevice = 32,
  MekGetDriveCaps = 33,
  MekGetConfigString = 34,
  MekSetConfigString = 35,
  MekGetConfigValue = 36,
  MekSetConfigValue = 37,
  MekGetUserNotificationCode = 38,
  MekGetDriveStatus2 = 39,
  MekGetTVLFileSystemInformation = 40,
  MekSetDisableMountMask = 41,
  MekClearDisableMountMask = 48,
  MekGetFormatCaps = 64,
  MekGetFormatName = 65,
  MekGetFileSystemStatus = 66,
  MekGetAppendAddress = 80,
  MekGetMediaInfo = 81,
  MekSetMediaInfo = 82,
  MekGetMediaMetrics = 83,
  MekGetDriveProgress = 84,
  MekGetFrameBlocks = 85,
  MekGetMediaStats = 86,
  ZEVOperationAbort = 96,
  ZEVOperationFree = 97,
  ZEVOperationStart = 98,
  ZEVOperationStartNoData = 99,
  ZEVOperationStatus = 100,
};
}  // namespace core

// Sub-codes of MekGetExclusiveAccess.
enum : ULONG {
  EXCLUSIVE_RESERVE = 0,
  EXCLUSIVE_RESERVE_MODE1 = 1,
  EXCLUSIVE_RELEASE = 2,
  EXCLUSIVE_IS_OWN = 3,
};

// Bits of MekGetFileSystemStatus.
enum : ULONGLONG {
  FSSTATUS_REFRESH_PENDING = 0x1,
  FSSTATUS_WRITE_LOCKED_OUT = 0x2,
};

constexpr ULONG COMMAND_NAME_SIZE = 40;          // configuration names
constexpr ULONG COMMAND_CONFIG_TEXT_SIZE = 64;   // configuration texts
constexpr ULONG COMMAND_OWNER_SIZE = 64;         // reservation owner
constexpr ULONG COMMAND_FORMAT_NAME_SIZE = 16;
constexpr ULONG COMMAND_MEDIA_LABEL_SIZE = 80;   // commands 81 and 82
constexpr ULONG COMMAND_OPERATION_LABEL_SIZE = 50;

#pragma pack(push, 4)
struct ExclusiveAccessRecord {
  ULONG SubCode;
  ULONG Answer;  // sub-code 3
  CHAR Owner[COMMAND_OWNER_SIZE];
};
static_assert(sizeof(ExclusiveAccessRecord) == 72);

struct ConfigStringArgs {
  CHAR Name[COMMAND_NAME_SIZE];
  CHAR Value[COMMAND_CONFIG_TEXT_SIZE];
};

struct ConfigValueArgs {
  CHAR Name[COMMAND_NAME_SIZE];
  ULONG Value;
  ULONG Default;
};

// MediaInstance first, then the slot's own arguments (commands 80, 83, 85).
struct MediaInstanceArgs {
  ULONG MediaInstance;
  ULONG A;
  ULONG B;
};

struct MediaInfoAnswer {
  ULONG Value;
  CHAR Label[COMMAND_MEDIA_LABEL_SIZE];
  CHAR FormatName[COMMAND_FORMAT_NAME_SIZE];
};

struct OperationStartArgs {
  USHORT Type;
  USHORT Flags;
  ULONG MediaInstance;
  CHAR FormatName[COMMAND_FORMAT_NAME_SIZE];
  CHAR Label[COMMAND_OPERATION_LABEL_SIZE];
  UCHAR Unused74[30];
  ULONG DataLength;
  UCHAR Unused108[8];
  ULONGLONG DataAddress;  // in the sender's address space
};
static_assert(offsetof(OperationStartArgs, Label) == 24);
static_assert(offsetof(OperationStartArgs, DataLength) == 104);
static_assert(offsetof(OperationStartArgs, DataAddress) == 116);

union CommandPayload {
  UCHAR Bytes[168];
  ULONG Word;      // version, handles, capabilities, addresses
  USHORT Half;     // notification code, format index
  ULONGLONG Wide;  // file-system status, the handle answer of an operation start
  ConfigValues Config;
  CallbackRecord Callback;
  ExclusiveAccessRecord Exclusive;
  ConfigStringArgs ConfigString;
  ConfigValueArgs ConfigValue;
  DriveStatus Status;
  FileSystemInformation FileSystem;
  CHAR FormatName[COMMAND_FORMAT_NAME_SIZE];
  MediaInstanceArgs Instance;
  MediaInfoAnswer MediaInfo;
  CHAR MediaLabel[COMMAND_MEDIA_LABEL_SIZE];
  MediaMetrics Metrics;
  DriveProgress Progress;
  MediaStats Stats;
  OperationStartArgs Start;
  OperationStatus Operation;
};
static_assert(sizeof(CommandPayload) == 168);

struct CommandPacket {
  USHORT Version;  // COMMAND_PACKET_VERSION
  USHORT Command;  // CommandCode
  USHORT Letter;   // upper-case ASCII for commands bound to a drive
  UCHAR Result;
  UCHAR Reserved[9];
  CommandPayload Payload;
};
#pragma pack(pop)
static_assert(sizeof(CommandPacket) == COMMAND_PACKET_SIZE);
static_assert(offsetof(CommandPacket, Result) == 6);
static_assert(offsetof(CommandPacket, Payload) == 16);
static_assert(offsetof(CommandPacket, Payload.ConfigString.Value) == 56);
static_assert(offsetof(CommandPacket, Payload.ConfigValue.Default) == 60);
static_assert(offsetof(CommandPacket, Payload.Exclusive.Owner) == 24);
static_assert(offsetof(CommandPacket, Payload.MediaInfo.FormatName) == 100);
static_assert(offsetof(CommandPacket, Payload.Start.DataLength) == 120);
static_assert(offsetof(CommandPacket, Payload.Start.DataAddress) == 132);
static_assert(offsetof(CommandPacket, Payload.Status.Status2) == 24);
