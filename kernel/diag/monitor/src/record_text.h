// The engine's records as text: request and completion rows, the DRIVER_CONFIG and MEDIA_INFO
// boxes and the result lines of some commands. Every record is a copy the monitor made within
// the lengths the engine checks; a record's data is the bytes of it that could be copied.
#pragma once
#include <cdbport/wire/records.h>

#include "monitor_text.h"

namespace pmon {

// What a request's data pointer held, as far as the engine would read or write it.
struct RequestData {
  BOOLEAN Present;  // the pointer was not null
  ULONG Length;     // bytes copied into Bytes
  UCHAR Bytes[192];
};

// The bytes of a command's data the engine reads or writes, as far as the monitor shows them;
// Written: the request came back, the engine's lengths in it are set.
ULONG DataLength(const IOREQ& Request, BOOLEAN Written);
// Copies that many bytes from the request's data (none for a null pointer).
VOID CopyRequestData(const IOREQ& Request, BOOLEAN Written, RequestData* Data);

VOID PmonRequestRow(TraceText& Out, const IOREQ& Request, const RequestData& Data);
VOID PmonCompletionRow(TraceText& Out, const IOREQ& Request, const RequestData& Data);
VOID PmonConfigBox(TraceText& Out, const DRIVER_CONFIG& Config);
VOID PmonMediaBox(TraceText& Out, const UCHAR* Media);  // 60 bytes
VOID PmonCapacityLines(TraceText& Out, const UCHAR* Media);
VOID PmonTimingLines(TraceText& Out, const UCHAR* Estimate);  // 12 bytes
VOID PmonTaskModeLines(TraceText& Out, const DRIVER_CONFIG& Config);
VOID PmonBatteryLines(TraceText& Out, const UCHAR* CheckDrive);  // 14 bytes at least

// Little-endian fields of a record copy.
inline ULONG Word16(const UCHAR* P, ULONG Offset) { return ULONG(P[Offset]) | ULONG(P[Offset + 1]) << 8; }
inline ULONG Word32(const UCHAR* P, ULONG Offset) { return Word16(P, Offset) | Word16(P, Offset + 2) << 16; }

}  // namespace pmon
