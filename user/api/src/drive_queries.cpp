// Drive, media and file-system queries: one packet each, outputs copied only on success.
#include <cctype>

#include "api_instance.h"

namespace {

// Sends a drive-bound command with nothing else in; the packet holds the answer.
bool AskDrive(CommandPacket* P, USHORT Command, int Letter) {
  ApiInitRequest(P, Command);
  return ApiSetLetter(P, Letter) && ApiSendRequest(P);
}

template <typename T>
int AskDriveRecord(USHORT Command, int Letter, T* Out) {
  CommandPacket p;
  if (!AskDrive(&p, Command, Letter)) return 0;
  if (Out) std::memcpy(Out, p.Payload.Bytes, sizeof *Out);
  return 1;
}

}  // namespace

int MekGetDriveStatus2(int Letter, ULONGLONG* Status1, ULONG* Status2, ULONG* Status3, ULONG* MediaInstance) {
  CommandPacket p;
  if (!AskDrive(&p, core::MekGetDriveStatus2, Letter)) return 0;
  const DriveStatus s = p.Payload.Status;
  if (Status1) *Status1 = s.Status1;
  if (Status2) *Status2 = s.Status2;
  if (Status3) *Status3 = s.Status3;
  if (MediaInstance) *MediaInstance = s.MediaInstance;
  return 1;
}

int MekGetDriveStatus(int Letter, ULONG* Status1, ULONG* Status2, ULONG* Status3, ULONG* MediaInstance) {
  ULONGLONG wide = 0;
  if (!MekGetDriveStatus2(Letter, &wide, Status2, Status3, MediaInstance)) return 0;
  if (Status1) *Status1 = static_cast<ULONG>(wide);
  return 1;
}

int MekGetDriveStatus1(int Letter, ULONG* Status1, ULONG* Status2, ULONG* Status3, ULONG* MediaInstance) {
  return MekGetDriveStatus(Letter, Status1, Status2, Status3, MediaInstance);
}

int MekGetDriveCaps(int Letter, ULONG* Capabilities) { return AskDriveRecord(core::MekGetDriveCaps, Letter, Capabilities); }

int MekGetDriveMediaProfiles(int Letter, ULONG* Profiles) {
  return AskDriveRecord(core::MekGetDriveMediaProfiles, Letter, Profiles);
}

int MekGetMediaInfo(int Letter, LPSTR Label, DWORD LabelSize, LPSTR FormatName, DWORD NameSize, ULONG* Value) {
  CommandPacket p;
  if (!AskDrive(&p, core::MekGetMediaInfo, Letter)) return 0;
  const MediaInfoAnswer& a = p.Payload.MediaInfo;
  ApiCopyOut(Label, LabelSize, a.Label, sizeof a.Label);
  ApiCopyOut(FormatName, NameSize, a.FormatName, sizeof a.FormatName);
  if (Value) *Value = a.Value;
  return 1;
}

int MekSetMediaInfo(int Letter, LPCSTR Label) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekSetMediaInfo);
  ApiCopyField(p.Payload.MediaLabel, Label);
  return ApiSetLetter(&p, Letter) && ApiSendRequest(&p) ? 1 : 0;
}

int MekGetMediaMetrics(int Letter, ULONG MediaInstance, MediaMetrics* Metrics) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetMediaMetrics);
  p.Payload.Instance.MediaInstance = MediaInstance;
  if (!ApiSetLetter(&p, std::toupper(static_cast<unsigned char>(Letter))) || !ApiSendRequest(&p)) return 0;
  if (Metrics) *Metrics = p.Payload.Metrics;
  return 1;
}

int MekGetMediaStats(int Letter, MediaStats* Stats) { return AskDriveRecord(core::MekGetMediaStats, Letter, Stats); }

int MekGetTVLFileSystemInformation(int Letter, FileSystemInformation* Information) {
  CommandPacket p;
  const bool ok = AskDrive(&p, core::MekGetTVLFileSystemInformation, Letter);
  // Copied in every case: callers read the result flag to know whether it is valid.
  if (Information) *Information = p.Payload.FileSystem;
  return ok ? 1 : 0;
}

int MekGetDriveProgress(int Letter, DriveProgress* Progress) {
  return AskDriveRecord(core::MekGetDriveProgress, Letter, Progress);
}

int MekGetAppendAddress(int Letter, ULONG MediaInstance, ULONG Value, ULONG* Address) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetAppendAddress);
  p.Payload.Instance.MediaInstance = MediaInstance;
  p.Payload.Instance.A = Value;
  if (!ApiSetLetter(&p, Letter) || !ApiSendRequest(&p)) return 0;
  if (Address) *Address = p.Payload.Word;
  return 1;
}

int MekGetFormatName(int Index, LPSTR Name, DWORD Size) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetFormatName);
  if (Index < 0 || Index > 0xFFFF) return 0;
  p.Payload.Half = static_cast<USHORT>(Index);
  if (!ApiSendRequest(&p)) return 0;
  ApiCopyOut(Name, Size, p.Payload.FormatName, sizeof p.Payload.FormatName);
  return 1;
}

int MekGetFormatCaps(int Letter, LPCSTR FormatName, ULONG* FormatCaps) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetFormatCaps);
  ApiCopyField(p.Payload.FormatName, FormatName);
  if (!ApiSetLetter(&p, Letter) || !ApiSendRequest(&p)) return 0;
  if (FormatCaps) *FormatCaps = p.Payload.Word;
  return 1;
}

int MekGetFileSystemStatus(ULONGLONG* Status) {
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetFileSystemStatus);
  if (!ApiSendRequest(&p)) return 0;
  if (Status) *Status = p.Payload.Wide;
  return 1;
}

// A reservation lasts until it is released or the handle to the core closes, and on a drive
// that was written until the core's automatic rewind (15 s after the last write by default),
// which lets the drive go: a program that writes and wants to keep the drive asks again.
int MekGetExclusiveAccess(int Letter, ExclusiveAccessRecord* Record) {
  if (!Record) return 0;
  CommandPacket p;
  ApiInitRequest(&p, core::MekGetExclusiveAccess);
  p.Payload.Exclusive = *Record;
  // The owner's name goes terminated, whatever the caller left in the field.
  p.Payload.Exclusive.Owner[sizeof p.Payload.Exclusive.Owner - 1] = '\0';
  if (!ApiSetLetter(&p, Letter) || !ApiSendRequest(&p)) return 0;
  *Record = p.Payload.Exclusive;
  return 1;
}

int MekPnpDevice(int Letter) { return ApiSendDriveCommand(core::MekPnpDevice, Letter); }
