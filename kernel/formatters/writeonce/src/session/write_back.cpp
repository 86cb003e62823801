// The volume's state written back: the file set descriptor when it changed, the allocation
// table after the changed nodes (with the anchors a closing table needs before it), the
// integrity sequence, the root's label and the system stream directory of a new volume.
#include <fscore/status.h>
#include <runtime/time.h>
#include <udf/builders/entry_builders.h>
#include <udf/builders/integrity_descriptors.h>

#include <cstring>

#include "session/session_writes.h"
#include "vat/vat_write.h"
#include "writeback/entry_blocks.h"

namespace udfa {

using namespace udf;

namespace {
// The anchors a closing table is preceded by: the block 256 before its entry is one of them,
// where a reader of a closed session looks (N - 256).
constexpr ULONG kClosingAnchors = kAnchorReserve;
// The error bits a closing write clears (bits 5 to 7 of the first byte).
constexpr ULONG kClosingClears = 0xE0;

bool WriteBackFailed(const UdfaVolume& Volume) {
  return (Volume.ErrorFlags & VOLUME_WRITE_ERRORS) || Volume.Layout.WritingStopped();
}
}  // namespace

bool UdfaVolume::WriteSessionClose(bool Closing) {
  if (Revision < UDF_REVISION_150 || !Writer) return false;
  if (Closing) {
    ULONG first = 0;
    if (!Budget.Allocate(kClosingAnchors, &first, SPACE_ANCHORS, true)) return false;
    for (ULONG i = 0; i < kClosingAnchors; i++) {
      if (!WriteAnchorAt(*this, first + i)) return false;
      Progress.UnitsDone++;
    }
  }
  ErrorFlags &= ~kClosingClears;
  VatWrite write{this, &Budget, this, VatIcb, LogicalVolumeIdentifier, TimeLocalUnix(), CreationTime, ZoneBias,
                 TagSerial};
  ULONG entry = kNoBlock;
  if (!WriteVatToMedium(write, &entry)) return false;
  VatIcbLocation = entry;
  NoteTableBody();
  return true;
}

bool UdfaVolume::WriteBack(bool Closing, bool Wait) {
  if (Clean) return true;
  bool ok = false;
  for (ULONG attempt = 0; attempt < 2; attempt++) {
    SemLock(VolumeLock);
    ok = WriteSessionClose(Closing);
    if (ok && Wait) {
      ok = Writer->Commit(true);
      Writer->WaitAll(true);
    }
    SemUnlock(VolumeLock);
    if (!WriteBackFailed(*this)) return ok;
    Layout.State &= ~STATE_WRITING_STOPPED;
  }
  ErrorFlags |= VOLUME_ERROR_READ_ONLY;
  NotifyUser(NOTIFY_WRITEFAILED);
  return false;
}

bool UdfaVolume::WriteFileSetDescriptor(bool AtCreation) {
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(*this, label, kMaxLongName + 1);
  const VolumeValues values = ValuesOf(*this, label);
  auto* block = static_cast<UCHAR*>(Rtl::malloc(Layout.BlockSize));
  if (!block) return false;
  BuildVolumeFileSet(values, block);
  bool ok;
  if (AtCreation) {
    // Its block was taken with its table entry, right after the session's start.
    AppendWrite write;
    write.At = FileSetExtent;
    write.At.SetLength(Layout.BlockSize);
    write.Source = block;
    write.Length = Layout.BlockSize;
    write.Kind = KIND_VIRTUAL;
    ok = Writer && Writer->Write(write);
  } else {
    ok = AppendVirtualBlock(*this, FileSetExtent.Block, block, KIND_VIRTUAL, 0);
  }
  Rtl::free(block);
  // Without a new block the descriptor stays as it is: the flag does not hold up every write-back.
  FsdPending = 0;
  return ok || !AtCreation;
}

bool UdfaVolume::WriteVolumeDescriptorSequence(const Extent& At) {
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(*this, label, kMaxLongName + 1);
  const VolumeValues values = ValuesOf(*this, label);
  const ULONG blocks = At.Length() / Layout.BlockSize;
  auto* block = static_cast<UCHAR*>(Rtl::malloc(Layout.BlockSize));
  bool ok = block != nullptr;
  for (ULONG i = 0; ok && i < blocks; i++)
    ok = BuildSequenceBlock(values, i, block, At.Block + i) && WriteAbsoluteBlock(*this, At.Block + i, block,
                                                                                  KIND_FIXED_PLACE);
  Rtl::free(block);
  return ok;
}

bool UdfaVolume::MarkVolumeState(ULONG State, bool Write) {
  CreationTime = TimeLocalUnix();
  ZoneBias = TimeUnixZoneBias();
  if (!Write) {
    const bool wasClean = Clean;
    Clean = State != 0;
    if (wasClean && !Clean) StatusChange(Drive);
    return true;
  }
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(*this, label, kMaxLongName + 1);
  const VolumeValues values = ValuesOf(*this, label);
  const ULONG blocks = IntegrityExtent.Length() / Layout.BlockSize;
  auto* block = static_cast<UCHAR*>(Rtl::malloc(Layout.BlockSize));
  bool ok = block != nullptr && blocks != 0;
  for (ULONG i = 0; ok && i < blocks; i++)
    ok = BuildIntegrityBlock(values, i, State, block, IntegrityExtent.Block + i) &&
         WriteAbsoluteBlock(*this, IntegrityExtent.Block + i, block, KIND_FIXED_PLACE);
  Rtl::free(block);
  return ok;
}

bool UdfaVolume::SetRootLabel(const WCHAR* Label) {
  const ULONG root = Nodes->GetRoot();
  NextUniqueId = kFirstUniqueId;
  // An emptied table gets its root here.
  if (Nodes->CreateRoot(Label, CreationTime, RootIcb)) return Nodes->QueueNode(root, 0);
  NodeHeader header;
  if (!Nodes->ReadNode(root, &header, nullptr, false)) return false;
  header.CreationTime = header.ModificationTime = CreationTime;
  header.Icb = RootIcb;
  return Nodes->WriteNode(root, header, Label) && Nodes->QueueNode(root, 0);
}

bool UdfaVolume::WriteSystemStreamDirectory() {
  if (Revision < UDF_REVISION_200 || !StreamDirectoryIcb.Length()) return true;
  NodeHeader root;
  if (!Nodes->ReadNode(Nodes->GetRoot(), &root, nullptr, false)) return false;
  const VolumeStamp stamp = StampOf(*this);
  const ULONG blockSize = Layout.BlockSize;
  auto* block = static_cast<UCHAR*>(Rtl::malloc(blockSize));
  if (!block) return false;
  std::memset(block, 0, blockSize);
  // Its one identifier: the parent entry, naming the directory itself.
  FileIdentifierValues parent{};
  parent.Icb = ExtentToLongAd(StreamDirectoryIcb);
  parent.Characteristics = FID_DIRECTORY | FID_PARENT;
  const ULONG bytes = BuildFileIdentifierDescriptor(stamp, parent, block + kExtendedEntryBytes, StreamDirectoryIcb.Block);
  EntryValues values{};
  values.Extended = true;
  values.FileType = FILE_TYPE_STREAM_DIRECTORY;
  values.Flags = USHORT(ICB_FLAG_AD_IN_ICB) | USHORT(ICB_FLAG_SYSTEM);
  values.Permissions = kPermissionsWritable;
  values.LinkCount = kSystemStreamDirectoryLinks;
  values.InformationLength = values.ObjectSize = bytes;
  values.Access = values.Modification = root.ModificationTime;
  values.Creation = values.Attribute = root.CreationTime;
  BuildEntryHeader(stamp, values, block);  // the header alone: the identifier after it stays
  reinterpret_cast<ExtendedFileEntry*>(block)->LengthOfAllocationDescriptors = bytes;
  SealEntryTags(stamp, block, StreamDirectoryIcb.Block, blockSize, true);
  const bool ok = bytes && AppendVirtualBlock(*this, StreamDirectoryIcb.Block, block, KIND_VIRTUAL, 0);
  Rtl::free(block);
  return ok;
}

}  // namespace udfa
