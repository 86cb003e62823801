// Waiting for the engine's answer to a request the device manager sends for itself (probes,
// drive lists, opens and closes in scans). The wait is bounded, so that a drive that never
// answers holds up neither its scan nor the shutdown waiting for that scan. The record the answer
// lands in, with its own copy of the request's data, outlives a waiter that gave up: the late
// answer frees it.
#pragma once
#include "edm_records.h"

struct EdmAnswerWait {
  IOREQ Request;  // first: the request's completion finds its record from it
  KEVENT Answered;
  QRESULT Status;
  LONG References;  // the waiter's and the answer's
  BOOLEAN Abandoned;  // the waiter gave up: the record is on the abandoned list
  EdmAnswerWait* NextAbandoned;
  USHORT DataBytes;
  UCHAR Data[1];  // DataBytes of them: where the engine reads and writes the request's data
};

// How long an answer may take: the engine answers long operations at once and reports their
// progress later, so half a minute without an answer means the drive will not answer.
constexpr LONGLONG kEngineAnswerLimitMs = 30000;

// A record for one request with a copy of Count bytes of Data (null: none); null without memory.
EdmAnswerWait* EdmAnswerWaitCreate(PVOID Data, USHORT Count);
// The completion routine of a request made from a record.
VOID EdmAnswerCompletion(IOREQ* Request);
// The answer of an open or close: its status.
VOID EdmAnswerArrived(EdmAnswerWait* Wait, QRESULT Status);
// Waits for the answer (at most kEngineAnswerLimitMs, less once the driver stops), copies the
// data back into Data and lets the record go; Q_TIMEOUT when no answer came.
QRESULT EdmAnswerAwait(EdmAnswerWait* Wait, PVOID Data);
