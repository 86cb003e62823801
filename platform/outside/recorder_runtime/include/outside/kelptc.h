// The recorder runtime ("Kelptc.DLL") as the desktop application loads it by name from the
// system folder: the SCSI address of a drive letter, write sessions, the succeed-TUR helpers, the
// reservation query, the machine's auto-insert switch and command logs. This stand-in works the
// machine's emulated recorders and its registry; every call is recorded for tests.
//
// A RecorderAddress names a drive as SessMgrGetSCSIIdForDriveLetter gives it: the logical unit
// in byte 0, the target in byte 1, the port in byte 2. Results follow the runtime's convention:
// the KWR4VSD calls answer a non-zero low byte when done; the others 0 or more when done, -1 when
// not. The names are exported plain; an ELF library cannot carry the decorated form ("_Name@4"),
// which callers try only after the plain one.
#pragma once
#include <cstdint>

#define KELPTCAPI extern "C" __attribute__((visibility("default")))

constexpr uint32_t KELPTC_RESERVE_RECORD_SIZE = 100;
constexpr uint32_t KELPTC_RESERVED_WORD_AT = 90;  // 16-bit: 1 while a drive is reserved

// Non-zero when the letter names a drive with a SCSI address.
KELPTCAPI int SessMgrGetSCSIIdForDriveLetter(char Letter, uint8_t* Port, uint8_t* Target, uint8_t* Lun);
// Takes the drive at Address for a write session (it must be ready) and gives it back.
KELPTCAPI int KWR4VSDStartWriteSession(uint32_t Address);
KELPTCAPI int KWR4VSDCloseWriteSession(uint32_t Address);
// While on, the runtime keeps the drive's unit-ready answers for itself (kept, not acted on).
KELPTCAPI int KWR4VSDStartSucceedTURs(uint32_t Address);
KELPTCAPI int KWR4VSDStopSucceedTURs(uint32_t Address);
// Fills a zeroed 100-byte record; its word at byte 90 is 1 while any recorder of the machine is
// reserved: held exclusively, held by any program through the maker's reservation driver, or in
// a write session.
KELPTCAPI int KWR4VSDQueryReserveEx(uint8_t* Record);
// The machine's auto-insert notification (the CD-ROM service's AutoRun value): 1 on, 0 off.
KELPTCAPI int KWR4VSDQueryAutoInsert(uint32_t* On);
KELPTCAPI int KWR4VSDDisableAutoInsert();
KELPTCAPI int KWR4VSDEnableAutoInsert();
// A log of the drive's commands in a file of the machine (a DOS path): started, captured (the
// drive's unit-ready answer at that moment) and stopped.
KELPTCAPI int KWR4VSDStartCommandLogging(uint32_t Address, uint32_t Level, uint32_t Flags, const char* Path);
KELPTCAPI int KWR4VSDCaptureCurrentCommandLog(uint32_t Address);
KELPTCAPI int KWR4VSDStopCommandLogging(uint32_t Address);

// The calls made so far, one line each, into Buffer (terminated, cut to Size); the whole length.
KELPTCAPI uint32_t KelptcStandIn_Calls(char* Buffer, uint32_t Size);
KELPTCAPI void KelptcStandIn_ClearCalls();
