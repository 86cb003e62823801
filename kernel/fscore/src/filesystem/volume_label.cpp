// Setting a volume's label through a volume open: the label is held to the characters a FAT
// name may carry (the rules programs expect of a CD volume's label), trailing spaces are cut,
// and the volume's VPB takes the new label once the medium has it.
#include "filesystem/fs_request.h"

namespace {

// The VPB holds no more than this; a longer label would not fit where programs read it back.
constexpr ULONG LABEL_MAX_CHARS = MAXIMUM_VOLUME_LABEL_LENGTH / sizeof(WCHAR);
// The OEM code page is single-byte: characters past it cannot be written in a label.
constexpr WCHAR OEM_LAST = 0xFF;
constexpr WCHAR OEM_HIGH_FIRST = 0x80;

struct LabelRecord {
  ULONG VolumeLabelLength;  // bytes
  WCHAR VolumeLabel[1];
};
constexpr ULONG LABEL_RECORD_FIXED = offsetof(LabelRecord, VolumeLabel);
static_assert(LABEL_RECORD_FIXED == 4);

// A character FAT names may hold; '.' is left out, as a label cannot have one.
BOOLEAN LegalLabelCharacter(WCHAR C) {
  if (C > OEM_LAST) return FALSE;
  if (C >= OEM_HIGH_FIRST) return TRUE;
  if (C < 0x20) return FALSE;
  for (const char* bad = "\"*+,./:;<=>?[\\]|"; *bad; ++bad)
    if (C == static_cast<WCHAR>(*bad)) return FALSE;
  return TRUE;
}

// The label as it is to be written (trailing spaces cut), or STATUS_INVALID_VOLUME_LABEL.
NTSTATUS CheckLabel(const WCHAR* Label, ULONG Bytes, WCHAR* Out, USHORT* OutChars) {
  if (Bytes % sizeof(WCHAR)) return STATUS_INVALID_VOLUME_LABEL;
  ULONG chars = Bytes / sizeof(WCHAR);
  if (chars > LABEL_MAX_CHARS) return STATUS_INVALID_VOLUME_LABEL;
  for (ULONG i = 0; i < chars; ++i) {
    if (!LegalLabelCharacter(Label[i])) return STATUS_INVALID_VOLUME_LABEL;
    Out[i] = Label[i];
  }
  while (chars && Out[chars - 1] == u' ') --chars;
  *OutChars = static_cast<USHORT>(chars);
  return STATUS_SUCCESS;
}

NTSTATUS SetVolumeLabel(Vcb* V, const LabelRecord* Record, ULONG Length) {
  if (Length < LABEL_RECORD_FIXED || Record->VolumeLabelLength > Length - LABEL_RECORD_FIXED)
    return STATUS_INVALID_PARAMETER;
  WCHAR label[LABEL_MAX_CHARS];
  USHORT chars = 0;
  NTSTATUS s = CheckLabel(Record->VolumeLabel, Record->VolumeLabelLength, label, &chars);
  if (!NT_SUCCESS(s)) return s;
  UNICODE_STRING text{static_cast<USHORT>(chars * sizeof(WCHAR)), sizeof(label), label};
  if (!DriveReserve(V->Drive, 0)) return STATUS_ACCESS_DENIED;
  // The reservation stays after a success: the drive's next automatic rewind lets it go.
  if (!DriveSetMediaInfo(V->Drive, &text)) {
    DriveRelease(V->Drive);
    return STATUS_INVALID_VOLUME_LABEL;
  }
  // Only a label the medium took is shown, so that the two never differ.
  RtlCopyMemory(V->Vpb->VolumeLabel, label, text.Length);
  V->Vpb->VolumeLabelLength = text.Length;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS FsSetVolumeInformation(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Fcb* f;
  Ccb* ccb;
  if (DecodeFileObject(C, sp->FileObject, &f, &ccb) != UserVolumeOpen || !C->Vcb) {
    CompleteRequest(C, Irp, STATUS_ACCESS_DENIED);
    return STATUS_ACCESS_DENIED;
  }
  Vcb* v = C->Vcb;
  const auto* record = static_cast<const LabelRecord*>(Irp->AssociatedIrp.SystemBuffer);
  ULONG length = sp->Parameters.SetVolume.Length;
  if (!record && length) FS_RAISE(C, STATUS_INVALID_USER_BUFFER, FS_FILE_INFORMATION);
  AcquireResource(C, &v->VcbResource, FALSE, AcquireExclusive);
  NTSTATUS s;
  try {
    VerifyVcb(C, v);
    if (v->VcbState & VCB_STATE_READ_ONLY)
      s = STATUS_MEDIA_WRITE_PROTECTED;
    else if (sp->Parameters.SetVolume.FsInformationClass != FileFsLabelInformation || !record)
      s = STATUS_INVALID_PARAMETER;
    else
      s = SetVolumeLabel(v, record, length);
  } catch (...) {
    ExReleaseResourceLite(&v->VcbResource);
    throw;
  }
  ExReleaseResourceLite(&v->VcbResource);
  CompleteRequest(C, Irp, s);
  return s;
}
