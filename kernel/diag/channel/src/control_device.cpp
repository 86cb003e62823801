// The diagnostics device "\\.\BQDIAGV": opens, cleanup and close of handles, and the control
// requests through which user mode lists windows, reads them and writes into them.
#include <runtime/memory.h>

#include <diag/wire/diag_ioctl.h>

#include "channel.h"
#include "window_table.h"

namespace diag {
namespace {

constexpr WCHAR kDeviceName[] = u"\\Device\\BqDiagv";
constexpr WCHAR kLinkName[] = u"\\??\\BqDiagv";

enum Request : ULONG {
  kVersion = 0,
  kChangeCount,
  kWindowName,
  kOpenReader,
  kCloseReader,
  kReaderState,
  kReadLine,
  kCreateWindow,
  kDeleteWindow,
  kTrim,
  kWriteText,
  kWriteChar,
  kWriteHexByte,
  kWriteHexWord,
  kWriteHexDword,
  kWriteDecimal,
  kNop,
  kWriteWideText = 19,
  kWriteWideChar,
};

enum class Needs { Nothing, Read, Write };

Needs AccessNeeded(ULONG n) {
  if (n == kVersion || n == kChangeCount || n == kNop) return Needs::Nothing;
  return n <= kReadLine ? Needs::Read : Needs::Write;
}

NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = NT_SUCCESS(Status) ? Information : 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

OpenRecord* RecordOf(PFILE_OBJECT File) {
  if (!File) return nullptr;
  auto* r = static_cast<OpenRecord*>(File->FsContext2);
  return r && r->Tag == kOpenTag ? r : nullptr;
}

// Both the requester and the handle's opener must be allowed.
bool RequestAllowed(PIRP Irp, PFILE_OBJECT File) {
  if (!CallerAllowed(Irp->Tail.Overlay.Caller, Irp->RequestorMode)) return false;
  return !File || !File->Caller || CallerAllowed(File->Caller, UserMode);
}

NTSTATUS Create(PIRP Irp, PFILE_OBJECT File) {
  if (!File || !RequestAllowed(Irp, File)) return Complete(Irp, STATUS_ACCESS_DENIED, 0);
  auto* record = static_cast<OpenRecord*>(Rtl::malloc(sizeof(OpenRecord)));
  if (!record) return Complete(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  *record = {};
  record->Tag = kOpenTag;
  File->FsContext2 = record;
  return Complete(Irp, STATUS_SUCCESS, 0);
}

// The handle is going: everything it took is given back.
NTSTATUS Cleanup(PIRP Irp, PFILE_OBJECT File) {
  if (OpenRecord* record = RecordOf(File)) ReleaseOwner(record);
  return Complete(Irp, STATUS_SUCCESS, 0);
}

NTSTATUS Close(PIRP Irp, PFILE_OBJECT File) {
  if (OpenRecord* record = RecordOf(File)) {
    ReleaseOwner(record);  // in case no cleanup came first
    record->Tag = 0;
    File->FsContext2 = nullptr;
    Rtl::free(record);
  }
  return Complete(Irp, STATUS_SUCCESS, 0);
}

bool WindowLive(ULONG Window) {
  ChannelLock g;
  return ResolveWindow(Window) != nullptr;
}

// Length of a NUL-terminated run of at most Max units.
template <typename T>
ULONG BoundedLength(const T* Text, ULONG Max) {
  ULONG n = 0;
  while (n < Max && Text[n]) ++n;
  return n;
}

// Serves request n on block B; returns the status and sets *Reply to the reply length.
NTSTATUS Serve(ULONG n, UCHAR* B, ULONG InLength, ULONG OutLength, OpenRecord* Owner,
               ULONG* Reply) {
  auto* word = reinterpret_cast<ULONG*>(B);
  *Reply = OutLength;
  switch (n) {
    case kVersion:
      word[0] = DIAG_INTERFACE_VERSION;
      return STATUS_SUCCESS;
    case kChangeCount: {
      ChannelLock g;
      word[0] = ChangeCount();
      return STATUS_SUCCESS;
    }
    case kWindowName: {
      ULONG index = word[0], room = word[1];
      if (room == 0 || room > OutLength - 4) return STATUS_INVALID_PARAMETER;
      ChannelLock g;
      TraceWindow* w = WindowAt(index);
      word[0] = w ? w->Id : 0;
      if (w) {
        ULONG length = BoundedLength(w->Name, room - 1);
        RtlCopyMemory(B + 4, w->Name, length);
        B[4 + length] = 0;
      }
      return STATUS_SUCCESS;
    }
    case kOpenReader:
      word[0] = OpenReader(word[0], Owner);
      return STATUS_SUCCESS;
    case kCloseReader:
      return CloseReader(word[0], Owner) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    case kReaderState: {
      DiagReaderState state = {0, 0, 0, 1};
      if (word[0]) {
        ChannelLock g;
        TraceWindow* w = ReaderWindow(word[0], Owner);
        if (!w) return STATUS_INVALID_PARAMETER;
        state = {w->FirstLine, w->NextLine, WindowOpenLength(w), w->References == 0 ? 1u : 0u};
      }
      RtlCopyMemory(B, &state, sizeof state);
      return STATUS_SUCCESS;
    }
    case kReadLine: {
      DiagReadLineRequest r;
      RtlCopyMemory(&r, B, sizeof r);
      ChannelLock g;
      TraceWindow* w = ReaderWindow(r.Reader, Owner);
      if (!w) return STATUS_INVALID_PARAMETER;
      *Reply = r.MaxLength > OutLength ? 0 : WindowReadLine(w, r.Line, r.Column, r.MaxLength, B);
      return STATUS_SUCCESS;
    }
    case kCreateWindow: {
      CHAR name[DIAG_MAX_NAME + 1];
      ULONG length = BoundedLength(reinterpret_cast<const CHAR*>(B),
                                   InLength < DIAG_MAX_NAME ? InLength : DIAG_MAX_NAME);
      RtlCopyMemory(name, B, length);
      name[length] = 0;
      word[0] = CreateWindow(name, Owner);
      return STATUS_SUCCESS;
    }
    case kDeleteWindow:
      return DeleteWindow(word[0], Owner) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    case kNop:
      return STATUS_SUCCESS;
    default:
      break;
  }

  // The writing requests: a live window (or the own window) at word 0.
  ULONG window = word[0];
  if (!WindowLive(window)) return STATUS_INVALID_PARAMETER;
  const UCHAR* payload = B + DIAG_TEXT_OFFSET;
  ULONG room = InLength - DIAG_TEXT_OFFSET;
  USHORT unit;
  RtlCopyMemory(&unit, payload, sizeof unit);
  switch (n) {
    case kTrim:
      Trim(window, word[1]);
      break;
    case kWriteText: {
      auto* text = reinterpret_cast<const CHAR*>(payload);
      AppendText(window, text, BoundedLength(text, room));
      break;
    }
    case kWriteChar:
      AppendText(window, reinterpret_cast<const CHAR*>(payload), 1);
      break;
    case kWriteHexByte:
      AppendHex(window, payload[0], 2);
      break;
    case kWriteHexWord:
      AppendHex(window, unit, 4);
      break;
    case kWriteHexDword:
      AppendHex(window, word[1], 8);
      break;
    case kWriteDecimal:
      AppendDecimal(window, word[1]);
      break;
    case kWriteWideText: {
      auto* text = reinterpret_cast<const WCHAR*>(payload);
      AppendWide(window, text, BoundedLength(text, room / sizeof(WCHAR)));
      break;
    }
    case kWriteWideChar: {
      WCHAR c = unit;
      AppendWide(window, &c, 1);
      break;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

NTSTATUS DeviceControl(PIRP Irp, PIO_STACK_LOCATION Sp) {
  PFILE_OBJECT file = Sp->FileObject;
  if (!RequestAllowed(Irp, file)) return Complete(Irp, STATUS_ACCESS_DENIED, 0);
  ULONG code = Sp->Parameters.DeviceIoControl.IoControlCode;
  ULONG in = Sp->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = Sp->Parameters.DeviceIoControl.OutputBufferLength;
  ULONG function = FUNCTION_FROM_CTL_CODE(code);
  ULONG n = function - DIAG_FIRST_FUNCTION;
  if (DEVICE_TYPE_FROM_CTL_CODE(code) != FILE_DEVICE_UNKNOWN ||
      METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED ||
      ACCESS_FROM_CTL_CODE(code) != FILE_ANY_ACCESS || function < DIAG_FIRST_FUNCTION ||
      n >= DIAG_REQUEST_COUNT || n == 17 || n == 18)
    return Complete(Irp, STATUS_INVALID_PARAMETER, 0);
  auto* block = static_cast<UCHAR*>(Irp->AssociatedIrp.SystemBuffer);
  if (in < DIAG_MIN_BLOCK || out < DIAG_MIN_BLOCK || !block)
    return Complete(Irp, STATUS_INVALID_PARAMETER, 0);

  // Every code is sent with any access, so the channel checks the handle's access itself; the
  // requests that take or use readers and references need the handle that owns them.
  Needs needs = AccessNeeded(n);
  OpenRecord* owner = RecordOf(file);
  if ((needs == Needs::Read && !(file && file->ReadAccess)) ||
      (needs == Needs::Write && !(file && file->WriteAccess)))
    return Complete(Irp, STATUS_ACCESS_DENIED, 0);
  bool owns = n == kOpenReader || n == kCloseReader || n == kReaderState || n == kReadLine ||
              n == kCreateWindow || n == kDeleteWindow;
  if (owns && !owner) return Complete(Irp, STATUS_INVALID_PARAMETER, 0);

  ULONG reply = 0;
  NTSTATUS s = Serve(n, block, in, out, owner, &reply);
  return Complete(Irp, s, reply);
}

}  // namespace

NTSTATUS DispatchRequest(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  switch (sp->MajorFunction) {
    case IRP_MJ_CREATE:
      return Create(Irp, sp->FileObject);
    case IRP_MJ_CLEANUP:
      return Cleanup(Irp, sp->FileObject);
    case IRP_MJ_CLOSE:
      return Close(Irp, sp->FileObject);
    case IRP_MJ_DEVICE_CONTROL:
      return DeviceControl(Irp, sp);
    default:
      return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

NTSTATUS CreateControlDevice(PDRIVER_OBJECT Driver) {
  UNICODE_STRING device, link;
  RtlInitUnicodeString(&device, kDeviceName);
  RtlInitUnicodeString(&link, kLinkName);
  PDEVICE_OBJECT object;
  NTSTATUS s = IoCreateDevice(Driver, 0, &device, FILE_DEVICE_UNKNOWN, 0, FALSE, &object);
  if (!NT_SUCCESS(s)) return s;
  s = IoCreateSymbolicLink(&link, &device);
  if (!NT_SUCCESS(s)) {
    IoDeleteDevice(object);
    return s;
  }
  object->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

}  // namespace diag
