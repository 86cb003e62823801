// Formatter registration, the mount walk over the registered layers, format names and
// capabilities, and the configuration of a drive by the layers and its interval settings.
#include <fscore/config_values.h>
#include <fscore/core.h>
#include <fscore/operation.h>
#include <fscore/status.h>
#include <runtime/text.h>
#include <runtime/time.h>
#include <trace_bridge.h>

#include <initializer_list>

#include "control/drive.h"

namespace {

constexpr ULONG kLabelLength = 32;
// The longest auto-rewind interval whose milliseconds fit the drive's LONG.
constexpr LONG kMaxRewindSeconds = 1073741;

// Minutes as seconds, kept within the interval's range so that no value overflows.
LONG RewindSecondsFromMinutes(LONG Minutes) {
  LONGLONG seconds = static_cast<LONGLONG>(Minutes) * 60;
  if (seconds > kMaxRewindSeconds) return kMaxRewindSeconds;
  if (seconds < -kMaxRewindSeconds) return -kMaxRewindSeconds;
  return static_cast<LONG>(seconds);
}

void Trace(Drive* D, const CHAR* A, const CHAR* B, const CHAR* C, const CHAR* E) {
  if (!D->TraceWindow) return;
  CHAR line[80];
  ULONG n = 0;
  for (const CHAR* part : {A, B, C, E})
    for (const CHAR* p = part; p && *p && n + 2 < sizeof(line); ++p) line[n++] = *p;
  line[n++] = '\n';
  line[n] = 0;
  TraceLine(D->TraceWindow, line);
}

// The label every Mount entry gets: the requested one cut to 32 characters, or a default made
// from the minute and second of the local time.
void BuildLabel(const WCHAR* Requested, WCHAR* Label) {
  ULONG n = 0;
  if (Requested) {
    while (n < kLabelLength && Requested[n]) Label[n] = Requested[n], ++n;
  } else {
    ULONG year, month, day, hour, minute, second;
    TimeBreakupUnix(TimeLocalUnix(), &year, &month, &day, &hour, &minute, &second);
    CHAR text[16] = "Korvane";
    CHAR digits[12];
    ULONG t = 7;
    for (ULONG v : {minute, second}) {
      Rtl::ltoa(v, digits, 10);
      for (CHAR* p = digits; *p && t < 15; ++p) text[t++] = *p;
    }
    text[t] = 0;
    while (n < kLabelLength && text[n]) Label[n] = static_cast<UCHAR>(text[n]), ++n;
  }
  Label[n] = 0;
}

}  // namespace

FSCORE_API ULONG RegisterFormatter(FormatterRecord* Record) {
  if (!Record || FormatterCount >= MAX_FORMATTERS || Record->Version != DRIVER_INTERFACE_VERSION)
    return 0;
  FormatterRecord** link = &FormatterList;
  while (*link && (*link)->Priority <= Record->Priority) link = &(*link)->Next;
  Record->Next = *link;
  *link = Record;
  return ++FormatterCount;
}

BOOLEAN RunFormatters(Drive* D, const CHAR* FormatName, const WCHAR* Label, ULONG* Flags,
                      ULONG DataLength, const VOID* Data) {
  DriveLockExclusive(D);
  D->WalkDone = 0;
  InterlockedIncrement(&D->FormatterWalks);
  WCHAR label[kLabelLength + 1];
  BuildLabel(Label, label);

  // The walk goes round the ring until a whole lap brings no new claim. Layers that claim on
  // every offer would keep it going for ever, so the number of offers is bounded: enough for
  // every record to claim once per lap, one lap after another.
  const ULONG maxOffers = (FormatterCount + 1) * (FormatterCount + 1);
  ULONG offers = 0;
  FormatterRecord* stop = FormatterList;
  FormatterRecord* current = FormatterList;
  bool first = true;
  bool ok = true;
  while (current && (current != stop || first)) {
    first = false;
    if (current->Mount) {
      if (++offers > maxOffers) {
        ok = false;
        break;
      }
      Trace(D, "+", current->Name, nullptr, nullptr);
      ULONG result = current->Mount(&D->Table, FormatName, label, Flags, DataLength, Data);
      CHAR number[12];
      Rtl::ltoa(result, number, 10);
      Trace(D, "-", current->Name, ":", number);
      if (result == FORMATTER_ATTACHED) {
        stop = current;
      } else if (result != FORMATTER_DECLINED) {
        ok = false;
        break;
      }
    }
    current = current->Next ? current->Next : FormatterList;
  }
  ULONGLONG s1;
  ULONG s2, s3;
  QueryDriveStatus(D, &s1, &s2, &s3);
  if (!(s2 & S2_ATTACHED)) ok = false;
  if (!ok) D->Table.Unmount(&D->Table, 0);
  // The optical layer reports a medium physically mounted once it has opened it: a walk that
  // attached nothing to a medium the layer could not open (the drive still becoming ready) has
  // not read it, and the medium is left to be walked again.
  D->WalkDone = ok || !(s1 & S1_MEDIAPRESENT) || (s1 & S1_PHYSMOUNTED);
  if (ok && D->Table.PreventRemoval) D->Table.PreventRemoval(&D->Table, 1);
  DriveLockRelease(D);
  return ok ? 1 : 0;
}

BOOLEAN GetFormatNameByIndex(ULONG Index, CHAR* Buffer, ULONG Size) {
  for (FormatterRecord* r = FormatterList; r; r = r->Next) {
    if (Index < r->FormatNameCount) {
      if (!r->GetFormatName) return 0;
      r->GetFormatName(Index, Buffer, Size);
      return 1;
    }
    Index -= r->FormatNameCount;
  }
  return 0;
}

BOOLEAN GetFormatCapsAll(ULONG Letter, const CHAR* FormatName, ULONG* Caps) {
  *Caps = 0;
  Drive* d = FindDriveByLetter(Letter);
  if (!d || !DriveLockTryShared(d)) return 0;
  BOOLEAN any = 0;
  for (FormatterRecord* r = FormatterList; r; r = r->Next) {
    if (!r->GetFormatCaps) continue;
    ULONG word = 0;
    if (r->GetFormatCaps(&d->Table, FormatName, &word)) {
      *Caps |= word;
      any = 1;
    }
  }
  DriveLockLeaveShared(d);
  return any;
}

FSCORE_API BOOLEAN ConfigDrive(DRIVE Table) {
  Drive* d = DriveFromTable(Table);
  for (FormatterRecord* r = FormatterList; r; r = r->Next)
    if (r->ConfigureDrive) r->ConfigureDrive(Table);
  ULONG caps = Table->GetDriveCaps(Table);

  LONG rewind = static_cast<LONG>(Table->GetConfigValue(Table, "AutoRewindMinutes", 0xFFFFFFFF));
  if (rewind != -1)
    rewind = RewindSecondsFromMinutes(rewind);
  else
    rewind = static_cast<LONG>(Table->GetConfigValue(Table, "AutoRewindSeconds", 0xFFFFFFFF));
  if (rewind == 0) ++d->AutoRewindDisableCount;
  if (rewind == 0 || rewind == -1) rewind = (caps & CAPS_TAPE) ? 600 : 15;
  if (rewind < 0) rewind = 1;
  if (rewind > kMaxRewindSeconds) rewind = kMaxRewindSeconds;
  d->AutoRewindInterval = rewind * 1000;

  ULONG flush = Table->GetConfigValue(Table, "AutoFlushMsecs", 0x7FFFFFFF);
  if (flush == 0) {
    ++d->AutoFlushDisableCount;
    flush = 2000;
  } else if (flush == 0x7FFFFFFF) {
    flush = 2000;
  } else if (flush < 100) {
    flush = 100;
  } else if (flush > 0x3FFFFFFF) {
    flush = 0x3FFFFFFF;
  }
  d->AutoFlushInterval = static_cast<LONG>(flush);
  ULONG age = Table->GetConfigValue(Table, "AutoFlushMaxAgeMsecs", DEFAULT_FLUSH_MAX_AGE_MS);
  if (age < MIN_FLUSH_MAX_AGE_MS) age = MIN_FLUSH_MAX_AGE_MS;
  if (age > 0x3FFFFFFF) age = 0x3FFFFFFF;
  d->AutoFlushMaxAge = static_cast<LONG>(age);

  if (GetPCLongValue(PC_DISABLEFENCING)) {
    if (ULONG h = QueueDriveOperation(Table, d->MediaInstanceCounter, OP_ENABLEWRITES, 0, nullptr, nullptr, 0, nullptr))
      FreeOperation(h);
  }
  if (GetPCLongValue(PC_INSTALLDISABLED)) return 1;
  ULONG h = QueueDriveOperation(Table, d->MediaInstanceCounter, OP_ENABLE, 0, nullptr, nullptr, 0, nullptr);
  if (h) FreeOperation(h);
  return h ? 1 : 0;
}
