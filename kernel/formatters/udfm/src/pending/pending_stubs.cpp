// Weak stand-ins for the parts of the formatter still being written, so that the object
// library links while they arrive; every real definition overrides its stand-in. Each answers
// failure. This file goes once the last part is in.
#include "driver/formatter.h"
#include "entries/entry_writers.h"
#include "reading/descriptor_dispatch.h"
#include "slots/file_slots.h"
#include "structures/structure_writers.h"

#define WEAK __attribute__((weak))

namespace udfm {

// --- writer ---
WEAK void PacketBuffer::AddRef() {}
WEAK void PacketBuffer::Release() {}
WEAK bool PacketBuffer::Read(ULONG, ULONG, void*) { return false; }
WEAK bool PacketBuffer::Write(ULONG, ULONG, const void*) { return false; }
WEAK bool ExtentStream::Read(ULONGLONG, ULONG, void*) { return false; }
WEAK bool ExtentStream::Write(ULONGLONG, ULONG, const void*) { return false; }
WEAK bool ExtentStream::Close(bool) { return false; }
WEAK BlockWriter::BlockWriter(DRIVE D, UdfVolume* V) : Drive(D), Volume(V) {}
WEAK BlockWriter::~BlockWriter() {}
WEAK void BlockWriter::Reattach(DRIVE) {}
WEAK void BlockWriter::AddRef() { References++; }
WEAK void BlockWriter::Release() {
  if (--References == 0) delete this;
}
WEAK bool BlockWriter::DriveSpares() { return false; }
WEAK void BlockWriter::GetGeometry(WriterGeometry* Out) const { *Out = WriterGeometry{}; }
WEAK PacketBuffer* BlockWriter::GetPacketForUpdate(const Extent&, ULONG, ULONG) { return nullptr; }
WEAK PacketBuffer* BlockWriter::GetPacketForOverwrite(const Extent&, ULONG, ULONG) { return nullptr; }
WEAK void BlockWriter::StartWrite(PacketBuffer*, ULONG) {}
WEAK bool BlockWriter::Finish() { return false; }
WEAK void BlockWriter::WaitAll() {}
WEAK bool BlockWriter::WriteNow(PacketBuffer*, ULONG) { return false; }
WEAK bool BlockWriter::ReadExtent(const Extent&, ULONGLONG, ULONG, void*) { return false; }
WEAK ExtentStream* BlockWriter::OpenStream(const Extent&, bool, ULONG, ULONG) { return nullptr; }
WEAK ULONG BlockWriter::Translate(const Extent& At) { return At.Block; }
WEAK ULONG BlockWriter::ReverseTranslate(ULONG Absolute) { return Absolute; }
WEAK ULONG BlockWriter::ToAbsolute(const Extent& At) { return At.Block; }
WEAK bool BlockWriter::InPartition(const Extent&) { return false; }
WEAK bool BlockWriter::BuildMetadataMap(const ExtentList&) { return false; }
WEAK void BlockWriter::DrainErrors() {}
WEAK bool BlockWriter::SpareBlock(ULONG) { return false; }
WEAK void BlockWriter::StopCache() {}
WEAK bool BlockWriter::HoldsUnwrittenData() { return false; }
WEAK VOID BlockWriter::OnComplete(PVOID, BlockBufferRecord*, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) {}

// --- volume ---
WEAK bool UdfVolume::Commit() { return false; }
WEAK bool UdfVolume::IsWritable(ULONG) { return false; }
WEAK bool UdfVolume::CloseSession() { return false; }
WEAK void UdfVolume::TakeOverBackgroundFormat() {}
WEAK bool UdfVolume::HasFlushWork() { return false; }
WEAK BlockIoTable* QueryMediaAccess(DRIVE, MediaAccess*) { return nullptr; }
WEAK bool PhysicalFormat(DRIVE, ULONG) { return false; }
WEAK ULONG g_UdfSlot = 0;

// --- reading and sequences ---
WEAK bool UdfVolume::Mount(bool* Claimed) {
  *Claimed = false;
  return true;
}
WEAK bool UdfVolume::HarvestDefects() { return false; }
WEAK void UdfVolume::CountNonAllocatableBlocks() {}
WEAK bool UdfVolume::IsKnownStructureBlock(ULONG) { return false; }
WEAK bool UdfVolume::HasDvdVideoFiles() { return false; }
WEAK bool UdfVolume::HasDvdVrFiles() { return false; }
WEAK bool UdfVolume::LoadNode(ULONG, const Extent&) { return false; }
WEAK bool CheckDescriptorTag(UdfVolume&, const UCHAR*, ULONG, USHORT, ULONG) { return false; }
WEAK bool CheckRevision(UdfVolume&, const udf::EntityId*, ULONG) { return false; }
WEAK void ApplyExclusionLists(UdfVolume&, const udf::EntityId&) {}
WEAK bool DispatchDescriptor(UdfVolume&, const DispatchInput&, ULONG*) { return false; }
WEAK bool ReadDescriptorSequence(UdfVolume&, const Extent&, ULONG, AllocationContext*) { return false; }
WEAK bool ReadDirectory(UdfVolume&, ULONG, const ExtentList&) { return false; }
WEAK bool ParseAllocationDescriptors(UdfVolume&, ULONG, const UCHAR*, ULONG, ULONG, ULONG, ExtentList*) {
  return false;
}
WEAK bool ReadAnchor(UdfVolume&, ULONG) { return false; }
WEAK bool ReadSpaceBitmap(UdfVolume&) { return false; }
WEAK bool ReadSparingTables(UdfVolume&) { return false; }
WEAK bool ReadFileEntryOf(UdfVolume&, ULONG, const Extent&) { return false; }

// --- format ---
WEAK bool UdfVolume::Format(const WCHAR*) { return false; }
WEAK bool UdfVolume::FormatSequence(const WCHAR*) { return false; }

// --- structures ---
WEAK extern const char kOwnImplementation[] = "*Brimlet Solutions TVL";
WEAK void BuildDescriptorTag(UdfVolume&, void*, USHORT, ULONG, ULONG) {}
WEAK void BuildEntityId(UdfVolume&, udf::EntityId*, const char*, EntityKind) {}
WEAK bool WriteVolumeRecognition(UdfVolume&) { return false; }
WEAK bool WriteAnchor(UdfVolume&, ULONG, ULONG) { return false; }
WEAK bool WriteVolumeDescriptorSequence(UdfVolume&, const Extent&, bool) { return false; }
WEAK bool WriteIntegritySequence(UdfVolume&, const Extent&, ULONG) { return false; }
WEAK bool WriteFileSetSequence(UdfVolume&, const Extent&) { return false; }
WEAK bool WriteSpaceBitmap(UdfVolume&, const Extent&) { return false; }
WEAK bool WriteSparingTables(UdfVolume&) { return false; }
WEAK bool WriteZeroRun(UdfVolume&, ULONG, ULONG, ULONG) { return false; }
WEAK bool OpenForWrite(UdfVolume&) { return false; }

// --- entries ---
WEAK void UdfVolume::AppendNonAllocatable(ULONG, ULONG) {}
WEAK bool WriteNode(UdfVolume&, ULONG) { return false; }
WEAK bool WriteStreamDirectory(UdfVolume&) { return false; }
WEAK bool WriteNonAllocatableSpace(UdfVolume&) { return false; }
WEAK bool BuildFileEntry(UdfVolume&, ULONG, UCHAR*, bool*) { return false; }
WEAK bool BuildExtendedFileEntry(UdfVolume&, ULONG, UCHAR*, bool*) { return false; }
WEAK bool BuildFileIdentifier(UdfVolume&, ULONG, UCHAR*, bool, ULONG, ULONG*) { return false; }
WEAK ULONG FileIdentifierSize(UdfVolume&, ULONG, bool) { return 0; }

// --- slots ---
WEAK OpenFileMap* CreateOpenFileMap() {
  static OpenFileMap empty;
  return &empty;
}
WEAK void DestroyOpenFileMap(OpenFileMap*) {}
WEAK OpenFile* FindOpenFile(OpenFileMap*, ULONG) { return nullptr; }
WEAK void InstallFileSlots(DriveOperationTable*) {}

// --- driver ---
WEAK FormatterRecord g_UdfFormatterRecord = {};
WEAK bool UdfRegister() { return false; }
WEAK ULONG UdfMount(DRIVE, const CHAR*, const WCHAR*, ULONG*, ULONG, const VOID*) { return FORMATTER_DECLINED; }
WEAK bool IsAcceptedFormatName(const CHAR*) { return false; }
WEAK ULONGLONG UdfGetDriveStatus(DRIVE, ULONG*) { return 0; }
WEAK BOOLEAN UdfGetDriveProgress(DRIVE, DriveProgress*) { return FALSE; }
WEAK BOOLEAN UdfAbort(DRIVE) { return FALSE; }
WEAK BOOLEAN UdfFlush(DRIVE) { return FALSE; }
WEAK BOOLEAN UdfRewind(DRIVE) { return FALSE; }
WEAK BOOLEAN UdfWriteAnchors(DRIVE) { return FALSE; }
WEAK BOOLEAN UdfUtility(DRIVE, ULONG, ULONG, const CHAR*) { return FALSE; }
WEAK ULONG UdfUnmount(DRIVE, ULONG) { return 0; }

}  // namespace udfm

extern "C" WEAK NTSTATUS UdfDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_UNSUCCESSFUL; }
