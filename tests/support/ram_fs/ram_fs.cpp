/*
 * Keeps a small file system wholly in memory, together with the removable disk it is mounted on,
 * both served by one driver object. Dispatch takes the requests and picks by device: the disk
 * answers reads with its medium's serial, the control device mounts, and a mounted volume handles
 * its files under its own lock. Mount remembers the serial it read; ChangeMedium stores another
 * and flags the disk, so the next Create compares the two and has the system mount afresh when
 * they differ. Files are Nodes in a map by upcased full name, shared with the Handles open on
 * them. Initialize comes before any request, Teardown after the last.
 */
#include "ram_fs.h"

#include "ram_fs_control.h"

#include <nt/fileinfo.h>
#include <nt/fsrtl.h>
#include <nt/io_fs.h>
#include <nt/rtl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ramfs {
namespace {

// Shared by all the devices of the driver and replaced whole by Initialize and Teardown. Volumes
// keep their own copy of the serial, which is how they notice that MediumSerial here has changed.
State state;

// Room the volume reports: a RAM disk of this many 512-byte sectors, none in use.
constexpr ULONG kSectorSize = 512;
// 1 << 17 is 131072 sectors, which at 512 bytes make 64 MiB. SetInformation refuses to set a
// file's size above this, and QueryVolume counts free space down from it.
constexpr LONGLONG kVolumeSectors = 1 << 17;
// Counted in UTF-16 units; NormalName refuses a longer part and QueryVolume reports the limit.
constexpr ULONG kMaxComponent = 255;
constexpr char16_t kVolumeLabel[] = u"RAMTEST";
constexpr char16_t kFileSystemName[] = u"RAMFS";
// Listing entries start on 8-byte boundaries.
constexpr ULONG kEntryAlignment = 8;

// The status is returned from the argument because the request must not be touched once
// IoCompleteRequest has it. For the same reason callers return straight after this.
NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// Maps one UTF-16 unit to one unit, so the length stays the same. The prefix comparisons in
// HasChildren, Move and the rename check rely on that.
std::u16string Upcase(const std::u16string& S) {
  std::u16string u(S);
  for (auto& c : u) c = RtlUpcaseUnicodeChar(c);
  return u;
}

// The result borrows the buffer of S: S must outlive it and keep its contents unchanged. The
// lengths are in bytes, without a terminating zero.
UNICODE_STRING Counted(std::u16string& S) {
  UNICODE_STRING u;
  u.Buffer = S.data();
  u.Length = u.MaximumLength = static_cast<USHORT>(S.size() * sizeof(WCHAR));
  return u;
}

// ---- The disk ----

NTSTATUS DiskRequest(PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  // A read returns the current serial whatever offset it names, which is all Mount and Verify
  // need; any other request succeeds with nothing done.
  if (sp->MajorFunction != IRP_MJ_READ) return Complete(Irp, STATUS_SUCCESS);
  if (sp->Parameters.Read.Length < sizeof(ULONG)) return Complete(Irp, STATUS_INVALID_PARAMETER);
  std::memcpy(Irp->UserBuffer, &state.MediumSerial, sizeof(ULONG));
  return Complete(Irp, STATUS_SUCCESS, sizeof(ULONG));
}

// Returns 0 when the read fails. That is unambiguous because a medium's serial is nonzero:
// Initialize sets a nonzero one and ChangeMedium refuses zero.
ULONG ReadSerial(PDEVICE_OBJECT Target) {
  ULONG serial = 0;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  LARGE_INTEGER zero{};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, Target, &serial, sizeof(serial), &zero, &done, &iosb);
  if (!irp) return 0;
  // The event, the status block and the serial are all on this stack, so the function must not
  // return before the request has ended.
  if (IoCallDriver(Target, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return NT_SUCCESS(iosb.Status) ? serial : 0;
}

// ---- The volume ----

struct Node {
  std::u16string Path;  // full name on the volume as created ("\dir\name"); "\" for the root
  bool Directory = false;
  std::vector<uint8_t> Data;
  ULONG Attributes = FILE_ATTRIBUTE_ARCHIVE;
  // System time as KeQuerySystemTime gives it. Reading a file leaves Accessed alone; after
  // creation it changes only through FileBasicInformation.
  LONGLONG Created = 0, Accessed = 0, Written = 0, Changed = 0;
  // Meaningful while Handles is not zero: the first open sets it afresh, later ones are checked
  // against it and added.
  SHARE_ACCESS Share = {};
  // Raised by Create and lowered by Cleanup, not by close, so a file object still referenced after
  // its cleanup no longer counts.
  ULONG Handles = 0;
  // Set by a disposition request or by the cleanup of a delete-on-close handle. The name stays in
  // the map, and opens of it fail, until the last cleanup removes it.
  bool DeletePending = false;
  FILE_LOCK Lock;
  // The file's number, from the volume's NextIndex; the root keeps 0. It survives a rename, since
  // Move keeps the node.
  LONGLONG Index = 0;
  Node() { FsRtlInitializeFileLock(&Lock, nullptr, nullptr); }
  ~Node() { FsRtlUninitializeFileLock(&Lock); }
};

// One per handle: the node it opened and its listing.
struct Handle {
  // Keeps the node alive until close, even when its name has already been taken off the volume.
  std::shared_ptr<Node> File;
  bool DeleteOnClose = false;
  bool Listing = false;
  std::u16string Mask;  // upcased
  // The matches as they stood when the scan began: files created later are not listed until a
  // restart, and nodes deleted meanwhile stay alive here.
  std::vector<std::shared_ptr<Node>> Entries;
  size_t Next = 0;
  // The directory's name as a change watch on this handle knows it, kept until its cleanup.
  std::u16string WatchName;
  // Points into WatchName, so that string must not change once this is set.
  UNICODE_STRING WatchCounted = {};
};

// Lives in the extension of the volume's device: Mount constructs it in place and Teardown runs
// its destructor by hand. It must not move, since RootCounted and the empty notify list point into
// it.
struct Volume {
  PVPB Vpb;
  PDEVICE_OBJECT Target;
  // The medium's serial at mount, which Verify compares with what the disk gives now.
  ULONG Serial;
  std::recursive_mutex Lock;  // one request at a time; a verify inside a create re-enters
  std::map<std::u16string, std::shared_ptr<Node>> Nodes;  // by upcased full name
  LONGLONG NextIndex = 1;
  PNOTIFY_SYNC NotifySync;
  LIST_ENTRY DirNotifyList;
  std::u16string RootName = u"\\";
  UNICODE_STRING RootCounted;
};

// Valid just for the devices Mount creates: the disk and the control device have no extension.
Volume* VolumeOf(PDEVICE_OBJECT Device) { return static_cast<Volume*>(Device->DeviceExtension); }

LONGLONG Now() {
  LARGE_INTEGER t;
  KeQuerySystemTime(&t);
  return t.QuadPart;
}

// "\a\b" gives "\a" and "\a" gives "\". The root is its own parent, so callers that walk children
// or look up parents treat it separately.
std::u16string ParentOf(const std::u16string& Path) {
  size_t cut = Path.rfind(u'\\');
  return cut == 0 ? u"\\" : Path.substr(0, cut);
}
std::u16string LeafOf(const std::u16string& Path) { return Path.substr(Path.rfind(u'\\') + 1); }

// "\a\b" from a file object's name: one separator between parts, none at the end.
bool NormalName(const UNICODE_STRING& Name, std::u16string* Out) {
  // Traced: "\a\\b\" splits into "a", "", "b" and "", the empty parts are dropped, and the result
  // is "\a\b". On a false return Out may hold part of the name.
  std::u16string s(reinterpret_cast<const char16_t*>(Name.Buffer), Name.Length / sizeof(WCHAR));
  *Out = u"";
  std::u16string part;
  // The index runs one past the end so that the last part is closed by the same code as one before
  // a separator.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != u'\\') {
      if (s[i] < 0x20 || s[i] == u'*' || s[i] == u'?' || s[i] == u'/' || s[i] == u':') return false;
      part.push_back(s[i]);
      continue;
    }
    // Dot parts are refused rather than resolved, so a path in the map has one spelling apart from
    // case.
    if (part == u"." || part == u".." || part.size() > kMaxComponent) return false;
    if (!part.empty()) *Out += u"\\" + part;
    part.clear();
  }
  // An empty name or one of separators alone opens the root.
  if (Out->empty()) *Out = u"\\";
  return true;
}

// Path must be in the form NormalName gives; upcasing it here is what makes lookups ignore case.
std::shared_ptr<Node> Find(Volume* V, const std::u16string& Path) {
  auto it = V->Nodes.find(Upcase(Path));
  return it == V->Nodes.end() ? nullptr : it->second;
}

void ReportChange(Volume* V, const std::u16string& Path, ULONG Filter, ULONG Action) {
  std::u16string full = Path;
  UNICODE_STRING u = Counted(full);
  // The offset of the last part is in bytes: in "\dir\a" the last separator is at 4, so the leaf
  // starts at unit 5, byte 10.
  const USHORT leafOffset = static_cast<USHORT>((full.rfind(u'\\') + 1) * sizeof(WCHAR));
  FsRtlNotifyFullReportChange(V->NotifySync, &V->DirNotifyList, &u, leafOffset, nullptr, nullptr, Filter, Action,
                              nullptr);
}

bool HasChildren(Volume* V, const std::u16string& Dir) {
  const std::u16string prefix = Upcase(Dir == u"\\" ? Dir : Dir + u"\\");
  // The map is sorted, so the names below a directory follow its prefix directly and looking at
  // one key is enough. For the root the prefix "\" is itself a key, which upper_bound steps over.
  auto it = V->Nodes.upper_bound(prefix);
  return it != V->Nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

NTSTATUS Mount(PDEVICE_OBJECT Control, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PDEVICE_OBJECT target = sp->Parameters.MountVolume.DeviceObject;
  // Only the RAM disk is ours: other disks of the machine are not read.
  if (target != state.Disk) return Complete(Irp, STATUS_UNRECOGNIZED_VOLUME);
  ULONG serial = ReadSerial(target);
  // A zero serial means the read failed, so there is no medium to claim.
  if (!serial) return Complete(Irp, STATUS_UNRECOGNIZED_VOLUME);
  PDEVICE_OBJECT dev;
  NTSTATUS s = IoCreateDevice(Control->DriverObject, sizeof(Volume), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE,
                              &dev);
  if (!NT_SUCCESS(s)) return Complete(Irp, s);
  // The extension is raw memory of the right size; the constructor must run before the map and the
  // mutex in it can be used.
  auto* v = new (dev->DeviceExtension) Volume();
  v->Vpb = sp->Parameters.MountVolume.Vpb;
  v->Target = target;
  v->Serial = serial;
  auto root = std::make_shared<Node>();
  root->Path = u"\\";
  root->Directory = true;
  root->Attributes = FILE_ATTRIBUTE_DIRECTORY;
  root->Created = root->Accessed = root->Written = root->Changed = Now();
  v->Nodes[u"\\"] = root;
  FsRtlNotifyInitializeSync(&v->NotifySync);
  v->DirNotifyList.Flink = v->DirNotifyList.Blink = &v->DirNotifyList;
  v->RootCounted = Counted(v->RootName);
  // A request sent to the volume needs one stack location more than the disk beneath it takes.
  dev->StackSize = static_cast<CCHAR>(target->StackSize + 1);
  dev->Flags &= ~DO_DEVICE_INITIALIZING;
  // From here the system routes opens on the disk to this volume, so everything in it has to be
  // ready by now.
  v->Vpb->DeviceObject = dev;
  v->Vpb->SerialNumber = serial;
  // The serial has just been read, so a verification left pending by ChangeMedium is settled by
  // this mount.
  v->Vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  state.Mounts++;
  return Complete(Irp, STATUS_SUCCESS);
}

NTSTATUS Verify(PIRP Irp) {
  PVPB vpb = IoGetCurrentIrpStackLocation(Irp)->Parameters.VerifyVolume.Vpb;
  Volume* v = VolumeOf(vpb->DeviceObject);
  // On a mismatch the verify flag stays set, and Create turns this status into a remount.
  if (ReadSerial(v->Target) != v->Serial) return Complete(Irp, STATUS_WRONG_VOLUME);
  vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  return Complete(Irp, STATUS_SUCCESS);
}

NTSTATUS Create(Volume* V, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PDEVICE_OBJECT real = V->Vpb->RealDevice;
  if (real->Flags & DO_VERIFY_VOLUME) {
    // This sends a verify request back to this same volume while its lock is held, which is why
    // the lock is recursive.
    NTSTATUS s = IoVerifyVolume(real, FALSE);
    // A reparse with IO_REMOUNT tells the I/O manager to start the open over, which mounts the
    // medium now in the disk.
    if (s == STATUS_WRONG_VOLUME) return Complete(Irp, STATUS_REPARSE, IO_REMOUNT);
  }
  PFILE_OBJECT fo = sp->FileObject;
  std::u16string path;
  if (!NormalName(fo->FileName, &path)) return Complete(Irp, STATUS_OBJECT_NAME_INVALID);
  // The top 8 bits of Options carry the disposition and the low 24 the create options.
  const ULONG disposition = sp->Parameters.Create.Options >> 24;
  const ULONG options = sp->Parameters.Create.Options & FILE_VALID_OPTION_FLAGS;
  const ACCESS_MASK access = sp->Parameters.Create.SecurityContext->DesiredAccess;
  const bool wantDirectory = options & FILE_DIRECTORY_FILE;
  std::shared_ptr<Node> node = Find(V, path);
  // The root has no parent to look up; for any other name the parent must exist and be a
  // directory, as folders are not made on the way.
  std::shared_ptr<Node> parent = path == u"\\" ? nullptr : Find(V, ParentOf(path));
  if (path != u"\\" && (!parent || !parent->Directory)) return Complete(Irp, STATUS_OBJECT_PATH_NOT_FOUND);
  ULONG_PTR information = FILE_OPENED;
  if (node) {
    if (disposition == FILE_CREATE) return Complete(Irp, STATUS_OBJECT_NAME_COLLISION);
    if (node->DeletePending) return Complete(Irp, STATUS_DELETE_PENDING);
    if (wantDirectory && !node->Directory) return Complete(Irp, STATUS_NOT_A_DIRECTORY);
    if ((options & FILE_NON_DIRECTORY_FILE) && node->Directory) return Complete(Irp, STATUS_FILE_IS_A_DIRECTORY);
    if ((options & FILE_DELETE_ON_CLOSE) && (node->Attributes & FILE_ATTRIBUTE_READONLY))
      return Complete(Irp, STATUS_CANNOT_DELETE);
    // With the update flag TRUE the check also records this open in Share. With no handles left
    // the old contents mean nothing, so they are set from scratch.
    if (node->Handles) {
      NTSTATUS s = IoCheckShareAccess(access, sp->Parameters.Create.ShareAccess, fo, &node->Share, TRUE);
      if (!NT_SUCCESS(s)) return Complete(Irp, s);
    } else {
      IoSetShareAccess(access, sp->Parameters.Create.ShareAccess, fo, &node->Share);
    }
    if (disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF || disposition == FILE_SUPERSEDE) {
      if (node->Directory) {
        // The open was already counted in Share above. No handle will come of it whose cleanup
        // could take it back, so it is undone here.
        IoRemoveShareAccess(fo, &node->Share);
        return Complete(Irp, STATUS_FILE_IS_A_DIRECTORY);
      }
      // The node itself stays, with its index and creation time; other handles open on it see the
      // emptied data.
      node->Data.clear();
      node->Written = node->Changed = Now();
      information = disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
    }
  } else {
    // The dispositions left after this, such as FILE_OPEN_IF, make the file when it is missing.
    if (disposition == FILE_OPEN || disposition == FILE_OVERWRITE)
      return Complete(Irp, STATUS_OBJECT_NAME_NOT_FOUND);
    node = std::make_shared<Node>();
    node->Path = path;
    node->Directory = wantDirectory;
    node->Attributes = wantDirectory ? FILE_ATTRIBUTE_DIRECTORY
                                     : (sp->Parameters.Create.FileAttributes & FILE_ATTRIBUTE_VALID_SET_FLAGS) |
                                           FILE_ATTRIBUTE_ARCHIVE;
    node->Created = node->Accessed = node->Written = node->Changed = Now();
    node->Index = V->NextIndex++;
    V->Nodes[Upcase(path)] = node;
    IoSetShareAccess(access, sp->Parameters.Create.ShareAccess, fo, &node->Share);
    ReportChange(V, path, wantDirectory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME,
                 FILE_ACTION_ADDED);
    information = FILE_CREATED;
  }
  // Nothing can fail from here on, so the count matches the handles whose cleanup will lower it.
  node->Handles++;
  auto* h = new Handle();
  h->File = node;
  h->DeleteOnClose = (options & FILE_DELETE_ON_CLOSE) != 0;
  // FsContext is the same for all opens of one file, while FsContext2 belongs to this open:
  // HandleOf reads it back and close deletes it.
  fo->FsContext = node.get();
  fo->FsContext2 = h;
  fo->Vpb = V->Vpb;
  return Complete(Irp, STATUS_SUCCESS, information);
}

Handle* HandleOf(PIO_STACK_LOCATION Sp) { return static_cast<Handle*>(Sp->FileObject->FsContext2); }

NTSTATUS ReadWrite(PIRP Irp, bool Write) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Handle* h = HandleOf(sp);
  if (!h) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  Node& n = *h->File;
  if (n.Directory) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  const ULONG length = Write ? sp->Parameters.Write.Length : sp->Parameters.Read.Length;
  const LONGLONG offset = Write ? sp->Parameters.Write.ByteOffset.QuadPart : sp->Parameters.Read.ByteOffset.QuadPart;
  // The offset is converted to an unsigned size below, where a negative one would become huge.
  if (offset < 0) return Complete(Irp, STATUS_INVALID_PARAMETER);
  // Byte-range locks of other owners stop the transfer; one of zero length touches no bytes and
  // skips the check.
  if (length && !(Write ? FsRtlCheckLockForWriteAccess(&n.Lock, Irp) : FsRtlCheckLockForReadAccess(&n.Lock, Irp)))
    return Complete(Irp, STATUS_FILE_LOCK_CONFLICT);
  auto* buffer = static_cast<uint8_t*>(Irp->UserBuffer);
  if (Write) {
    // A write past the end fills the gap with zeros: with 10 bytes of data, 5 bytes written at
    // offset 100 give a size of 105, and bytes 10 to 99 are zero.
    if (size_t(offset) + length > n.Data.size()) n.Data.resize(size_t(offset) + length);
    if (length) std::memcpy(n.Data.data() + offset, buffer, length);
    n.Written = n.Changed = Now();
    return Complete(Irp, STATUS_SUCCESS, length);
  }
  if (size_t(offset) >= n.Data.size()) return Complete(Irp, length ? STATUS_END_OF_FILE : STATUS_SUCCESS);
  // A read across the end is cut short: of 1000 bytes, 512 asked for at offset 900 yield 100.
  const ULONG got = static_cast<ULONG>(std::min<size_t>(length, n.Data.size() - size_t(offset)));
  std::memcpy(buffer, n.Data.data() + offset, got);
  return Complete(Irp, STATUS_SUCCESS, got);
}

void FillBasic(const Node& N, FILE_BASIC_INFORMATION* B) {
  B->CreationTime.QuadPart = N.Created;
  B->LastAccessTime.QuadPart = N.Accessed;
  B->LastWriteTime.QuadPart = N.Written;
  B->ChangeTime.QuadPart = N.Changed;
  B->FileAttributes = N.Attributes;
}

NTSTATUS QueryInformation(PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Handle* h = HandleOf(sp);
  if (!h) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  const Node& n = *h->File;
  void* out = Irp->AssociatedIrp.SystemBuffer;
  const ULONG length = sp->Parameters.QueryFile.Length;
  switch (sp->Parameters.QueryFile.FileInformationClass) {
    case FileBasicInformation: {
      if (length < sizeof(FILE_BASIC_INFORMATION)) return Complete(Irp, STATUS_INFO_LENGTH_MISMATCH);
      FILE_BASIC_INFORMATION b = {};
      FillBasic(n, &b);
      std::memcpy(out, &b, sizeof(b));
      return Complete(Irp, STATUS_SUCCESS, sizeof(b));
    }
    case FileStandardInformation: {
      if (length < sizeof(FILE_STANDARD_INFORMATION)) return Complete(Irp, STATUS_INFO_LENGTH_MISMATCH);
      FILE_STANDARD_INFORMATION st = {};
      st.EndOfFile.QuadPart = static_cast<LONGLONG>(n.Data.size());
      // Rounded up to whole sectors: 513 bytes report 1024, an empty file 0.
      st.AllocationSize.QuadPart = static_cast<LONGLONG>((n.Data.size() + kSectorSize - 1) / kSectorSize * kSectorSize);
      st.NumberOfLinks = 1;
      st.DeletePending = n.DeletePending;
      st.Directory = n.Directory;
      std::memcpy(out, &st, sizeof(st));
      return Complete(Irp, STATUS_SUCCESS, sizeof(st));
    }
    case FileInternalInformation: {
      if (length < sizeof(FILE_INTERNAL_INFORMATION)) return Complete(Irp, STATUS_INFO_LENGTH_MISMATCH);
      FILE_INTERNAL_INFORMATION i = {};
      i.IndexNumber.QuadPart = n.Index;
      std::memcpy(out, &i, sizeof(i));
      return Complete(Irp, STATUS_SUCCESS, sizeof(i));
    }
    default:
      return Complete(Irp, STATUS_INVALID_INFO_CLASS);
  }
}

// Moves a node, and everything below a directory, to a new full name.
void Move(Volume* V, const std::shared_ptr<Node>& N, const std::u16string& To) {
  // A copy, because N is among the nodes whose Path the last loop rewrites.
  const std::u16string from = N->Path;
  // The closing separator keeps "\ab" from counting as something below "\a".
  const std::u16string prefix = Upcase(from + u"\\");
  std::vector<std::shared_ptr<Node>> moving = {N};
  for (auto& [key, node] : V->Nodes)
    if (key.compare(0, prefix.size(), prefix) == 0) moving.push_back(node);
  // The keys come from the old paths, so they must all be erased before any path changes. The
  // nodes were gathered first because erasing inside the walk over the map would break its
  // iterator.
  for (auto& m : moving) V->Nodes.erase(Upcase(m->Path));
  for (auto& m : moving) {
    // Swaps the leading part and keeps the rest as spelled: moving "\old" to "\new" turns "\old\x"
    // into "\new" plus "\x".
    m->Path = To + m->Path.substr(from.size());
    V->Nodes[Upcase(m->Path)] = m;
  }
}

NTSTATUS SetInformation(Volume* V, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Handle* h = HandleOf(sp);
  if (!h) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  const std::shared_ptr<Node>& n = h->File;
  void* in = Irp->AssociatedIrp.SystemBuffer;
  const ULONG length = sp->Parameters.SetFile.Length;
  switch (sp->Parameters.SetFile.FileInformationClass) {
    case FileBasicInformation: {
      if (length < sizeof(FILE_BASIC_INFORMATION)) return Complete(Irp, STATUS_INFO_LENGTH_MISMATCH);
      FILE_BASIC_INFORMATION b;
      std::memcpy(&b, in, sizeof(b));
      // Zero leaves a field as it is.
      if (b.CreationTime.QuadPart) n->Created = b.CreationTime.QuadPart;
      if (b.LastAccessTime.QuadPart) n->Accessed = b.LastAccessTime.QuadPart;
      if (b.LastWriteTime.QuadPart) n->Written = b.LastWriteTime.QuadPart;
      if (b.ChangeTime.QuadPart) n->Changed = b.ChangeTime.QuadPart;
      // FILE_ATTRIBUTE_NORMAL is dropped, so passing it alone clears the settable attributes. The
      // directory bit follows the node, whatever the caller sends.
      if (b.FileAttributes)
        n->Attributes = (b.FileAttributes & FILE_ATTRIBUTE_VALID_SET_FLAGS & ~FILE_ATTRIBUTE_NORMAL) |
                        (n->Directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
      return Complete(Irp, STATUS_SUCCESS);
    }
    case FileEndOfFileInformation:
    case FileAllocationInformation: {
      // Both classes carry a single LARGE_INTEGER, so they share this code.
      if (length < sizeof(LARGE_INTEGER)) return Complete(Irp, STATUS_INFO_LENGTH_MISMATCH);
      if (n->Directory) return Complete(Irp, STATUS_INVALID_PARAMETER);
      LARGE_INTEGER size;
      std::memcpy(&size, in, sizeof(size));
      if (size.QuadPart < 0 || size.QuadPart > kVolumeSectors * kSectorSize) return Complete(Irp, STATUS_DISK_FULL);
      // An allocation size can cut a file but not lengthen it: at 1000 bytes, an allocation of
      // 4096 changes nothing and one of 600 leaves 600. An end of file sets the size either way,
      // with zeros in what is added.
      if (sp->Parameters.SetFile.FileInformationClass == FileEndOfFileInformation ||
          size_t(size.QuadPart) < n->Data.size())
        n->Data.resize(size_t(size.QuadPart));
      n->Written = n->Changed = Now();
      return Complete(Irp, STATUS_SUCCESS);
    }
    case FileDispositionInformation: {
      if (length < sizeof(FILE_DISPOSITION_INFORMATION)) return Complete(Irp, STATUS_INFO_LENGTH_MISMATCH);
      const bool remove = static_cast<PFILE_DISPOSITION_INFORMATION>(in)->DeleteFile;
      if (remove && n->Path == u"\\") return Complete(Irp, STATUS_CANNOT_DELETE);
      if (remove && (n->Attributes & FILE_ATTRIBUTE_READONLY)) return Complete(Irp, STATUS_CANNOT_DELETE);
      if (remove && n->Directory && HasChildren(V, n->Path)) return Complete(Irp, STATUS_DIRECTORY_NOT_EMPTY);
      // A request with DeleteFile false takes an earlier mark back. The removal itself waits for
      // the last cleanup.
      n->DeletePending = remove;
      return Complete(Irp, STATUS_SUCCESS);
    }
    case FileRenameInformation: {
      constexpr ULONG kFixed = offsetof(FILE_RENAME_INFORMATION, FileName);
      auto* r = static_cast<PFILE_RENAME_INFORMATION>(in);
      // The first test must come first: it keeps the subtraction in the second from wrapping below
      // zero.
      if (length < kFixed || r->FileNameLength > length - kFixed) return Complete(Irp, STATUS_INVALID_PARAMETER);
      UNICODE_STRING name = {static_cast<USHORT>(r->FileNameLength), static_cast<USHORT>(r->FileNameLength),
                             r->FileName};
      std::u16string to;
      // The new name is taken as a full path from the volume's root, even without a leading
      // separator. The root can be neither moved nor replaced.
      if (!NormalName(name, &to) || to == u"\\" || n->Path == u"\\") return Complete(Irp, STATUS_OBJECT_NAME_INVALID);
      std::shared_ptr<Node> parent = Find(V, ParentOf(to));
      if (!parent || !parent->Directory) return Complete(Irp, STATUS_OBJECT_PATH_NOT_FOUND);
      // Comparing with closing separators refuses "\a" to "\a\b", as "\A\B\" begins with "\A\",
      // but lets "\a" become "\ab".
      if (Upcase(to + u"\\").compare(0, n->Path.size() + 1, Upcase(n->Path + u"\\")) == 0)
        return Complete(Irp, STATUS_OBJECT_NAME_INVALID);  // into itself
      std::shared_ptr<Node> there = Find(V, to);
      if (there && there != n) {
        if (!sp->Parameters.SetFile.ReplaceIfExists) return Complete(Irp, STATUS_OBJECT_NAME_COLLISION);
        // Replacing is limited to a file that nobody has open.
        if (there->Directory || there->Handles) return Complete(Irp, STATUS_ACCESS_DENIED);
        V->Nodes.erase(Upcase(to));
      }
      // Copied before Move rewrites the node's path, since the first report needs the old name.
      const std::u16string from = n->Path;
      Move(V, n, to);
      const ULONG filter = n->Directory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
      // Watchers pair the two records by their order, so the old name goes directly before the new
      // one.
      ReportChange(V, from, filter, FILE_ACTION_RENAMED_OLD_NAME);
      ReportChange(V, to, filter, FILE_ACTION_RENAMED_NEW_NAME);
      return Complete(Irp, STATUS_SUCCESS);
    }
    default:
      return Complete(Irp, STATUS_INVALID_INFO_CLASS);
  }
}

NTSTATUS QueryVolume(Volume* V, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  auto* out = static_cast<uint8_t*>(Irp->AssociatedIrp.SystemBuffer);
  const ULONG length = sp->Parameters.QueryVolume.Length;
  // The answer is built whole here and cut to the caller's buffer at the end, so the cases need no
  // length checks.
  std::vector<uint8_t> record;
  auto appendName = [&](const char16_t* Name, size_t Chars) {
    const auto* b = reinterpret_cast<const uint8_t*>(Name);
    record.insert(record.end(), b, b + Chars * sizeof(char16_t));
  };
  switch (sp->Parameters.QueryVolume.FsInformationClass) {
    case FileFsVolumeInformation: {
      FILE_FS_VOLUME_INFORMATION v = {};
      v.VolumeSerialNumber = V->Serial;
      // In bytes and without the terminating zero: seven letters give 14.
      v.VolumeLabelLength = sizeof(kVolumeLabel) - sizeof(char16_t);
      record.assign(reinterpret_cast<uint8_t*>(&v),
                    reinterpret_cast<uint8_t*>(&v) + offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel));
      appendName(kVolumeLabel, v.VolumeLabelLength / sizeof(char16_t));
      break;
    }
    case FileFsAttributeInformation: {
      FILE_FS_ATTRIBUTE_INFORMATION a = {};
      a.FileSystemAttributes = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
      a.MaximumComponentNameLength = kMaxComponent;
      a.FileSystemNameLength = sizeof(kFileSystemName) - sizeof(char16_t);
      record.assign(reinterpret_cast<uint8_t*>(&a),
                    reinterpret_cast<uint8_t*>(&a) + offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName));
      appendName(kFileSystemName, a.FileSystemNameLength / sizeof(char16_t));
      break;
    }
    case FileFsFullSizeInformation: {
      LONGLONG used = 0;
      // Each file counts in whole sectors, so 513 bytes take 2; directories hold no data and take
      // none.
      for (auto& [key, node] : V->Nodes) used += (node->Data.size() + kSectorSize - 1) / kSectorSize;
      FILE_FS_FULL_SIZE_INFORMATION f = {};
      f.TotalAllocationUnits.QuadPart = kVolumeSectors;
      f.CallerAvailableAllocationUnits.QuadPart = f.ActualAvailableAllocationUnits.QuadPart =
          std::max<LONGLONG>(0, kVolumeSectors - used);
      f.SectorsPerAllocationUnit = 1;
      f.BytesPerSector = kSectorSize;
      record.assign(reinterpret_cast<uint8_t*>(&f), reinterpret_cast<uint8_t*>(&f) + sizeof(f));
      break;
    }
    default:
      return Complete(Irp, STATUS_INVALID_INFO_CLASS);
  }
  const ULONG n = static_cast<ULONG>(std::min<size_t>(length, record.size()));
  std::memcpy(out, record.data(), n);
  // A short buffer gets what fits, along with a warning. The attribute record has 12 fixed bytes
  // and 10 of name; a buffer of 16 receives the first two letters, while the length field still
  // says 10.
  return Complete(Irp, n < record.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS, n);
}

NTSTATUS QueryDirectory(Volume* V, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Handle* h = HandleOf(sp);
  if (!h || !h->File->Directory) return Complete(Irp, STATUS_INVALID_PARAMETER);
  if (sp->Parameters.QueryDirectory.FileInformationClass != FileDirectoryInformation)
    return Complete(Irp, STATUS_INVALID_INFO_CLASS);
  // The mask and the matches are fixed when a scan starts. Later calls continue from Next and
  // ignore any mask they bring, unless they ask for a restart.
  const bool first = !h->Listing || (sp->Flags & SL_RESTART_SCAN);
  if (first) {
    PUNICODE_STRING mask = sp->Parameters.QueryDirectory.FileName;
    h->Mask = mask && mask->Length ? Upcase(std::u16string(reinterpret_cast<const char16_t*>(mask->Buffer),
                                                           mask->Length / sizeof(WCHAR)))
                                   : u"*";
    h->Entries.clear();
    h->Next = 0;
    h->Listing = true;
    const std::u16string dir = h->File->Path;
    for (auto& [key, node] : V->Nodes) {
      // The root must be skipped by name, because ParentOf gives it itself as parent and it would
      // be listed inside itself.
      if (node->Path == u"\\" || ParentOf(node->Path) != dir) continue;
      std::u16string leaf = Upcase(LeafOf(node->Path));
      UNICODE_STRING expression = Counted(h->Mask), name = Counted(leaf);
      // Both strings are already upcased, so the match is asked to compare exactly.
      if (FsRtlIsNameInExpression(&expression, &name, FALSE, nullptr)) h->Entries.push_back(node);
    }
  }
  // A scan that matched nothing from the start and one that has run out end with different
  // statuses, which callers tell apart.
  if (h->Next >= h->Entries.size())
    return Complete(Irp, first ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES);
  auto* out = static_cast<uint8_t*>(Irp->UserBuffer);
  const ULONG length = sp->Parameters.QueryDirectory.Length;
  constexpr ULONG kFixed = offsetof(FILE_DIRECTORY_INFORMATION, FileName);
  ULONG at = 0, last = 0;
  bool any = false;
  while (h->Next < h->Entries.size()) {
    const Node& n = *h->Entries[h->Next];
    const std::u16string leaf = LeafOf(n.Path);
    const ULONG size = kFixed + static_cast<ULONG>(leaf.size() * sizeof(char16_t));
    if (at + size > length) {
      // Next has not moved, so a call with a larger buffer gets this same entry.
      if (!any) return Complete(Irp, STATUS_BUFFER_OVERFLOW);
      break;
    }
    FILE_DIRECTORY_INFORMATION e = {};
    e.FileIndex = static_cast<ULONG>(n.Index);
    e.CreationTime.QuadPart = n.Created;
    e.LastAccessTime.QuadPart = n.Accessed;
    e.LastWriteTime.QuadPart = n.Written;
    e.ChangeTime.QuadPart = n.Changed;
    e.EndOfFile.QuadPart = static_cast<LONGLONG>(n.Data.size());
    e.AllocationSize.QuadPart = static_cast<LONGLONG>(n.Data.size());
    e.FileAttributes = n.Attributes;
    e.FileNameLength = static_cast<ULONG>(leaf.size() * sizeof(char16_t));
    // The previous entry is linked only once this one is known to fit, so the last entry keeps the
    // zero offset that ends the list. The offset is the structure's first field.
    if (any) {
      ULONG offset = at - last;
      std::memcpy(out + last, &offset, sizeof(offset));
    }
    std::memcpy(out + at, &e, kFixed);
    std::memcpy(out + at + kFixed, leaf.data(), e.FileNameLength);
    any = true;
    last = at;
    h->Next++;
    // The fixed part is 64 bytes, so a three-letter name makes 70 and the next entry starts at 72.
    at = (at + size + kEntryAlignment - 1) / kEntryAlignment * kEntryAlignment;
    if (sp->Flags & SL_RETURN_SINGLE_ENTRY) break;
  }
  // Rounding can carry the position past the buffer: with a length of 70 in that example it is 72,
  // and 70 is reported.
  return Complete(Irp, STATUS_SUCCESS, std::min(at, length));
}

NTSTATUS Cleanup(Volume* V, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  // Ends the watches of this handle while the name they refer to still exists; the Handle holding
  // it is deleted at close.
  FsRtlNotifyCleanup(V->NotifySync, &V->DirNotifyList, sp->FileObject);
  Handle* h = HandleOf(sp);
  if (!h) return Complete(Irp, STATUS_SUCCESS);
  const std::shared_ptr<Node>& n = h->File;
  FsRtlFastUnlockAll(&n->Lock, sp->FileObject, IoGetRequestorProcess(Irp), nullptr);
  IoRemoveShareAccess(sp->FileObject, &n->Share);
  if (h->DeleteOnClose) n->DeletePending = true;
  if (--n->Handles == 0 && n->DeletePending) {
    // A directory that gained entries since stays.
    if (!(n->Directory && HasChildren(V, n->Path))) {
      // This takes away the name alone. The Handle still owns the node, so its path is valid for
      // the report and its data for requests that come before close.
      V->Nodes.erase(Upcase(n->Path));
      ReportChange(V, n->Path, n->Directory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME,
                   FILE_ACTION_REMOVED);
    }
  }
  return Complete(Irp, STATUS_SUCCESS);
}

NTSTATUS VolumeRequest(Volume* V, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  // Held until the request is completed or handed on, so the handlers below need no locking of
  // their own for the map, the nodes and the handles.
  std::lock_guard<std::recursive_mutex> g(V->Lock);
  switch (sp->MajorFunction) {
    case IRP_MJ_CREATE: return Create(V, Irp);
    case IRP_MJ_READ: return ReadWrite(Irp, false);
    case IRP_MJ_WRITE: return ReadWrite(Irp, true);
    case IRP_MJ_QUERY_INFORMATION: return QueryInformation(Irp);
    case IRP_MJ_SET_INFORMATION: return SetInformation(V, Irp);
    case IRP_MJ_QUERY_VOLUME_INFORMATION: return QueryVolume(V, Irp);
    case IRP_MJ_FILE_SYSTEM_CONTROL:
      return sp->MinorFunction == IRP_MN_VERIFY_VOLUME ? Verify(Irp) : Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
    case IRP_MJ_DIRECTORY_CONTROL:
      if (sp->MinorFunction == IRP_MN_QUERY_DIRECTORY) return QueryDirectory(V, Irp);
      if (sp->MinorFunction != IRP_MN_NOTIFY_CHANGE_DIRECTORY) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
    {
      Handle* h = HandleOf(sp);
      PUNICODE_STRING name = &V->RootCounted;
      if (h) {
        if (!h->File->Directory) return Complete(Irp, STATUS_INVALID_PARAMETER);
        // Filled at the first watch and then left alone, so a later rename of the directory does
        // not change the name under a running watch.
        if (h->WatchName.empty()) {
          h->WatchName = h->File->Path;
          h->WatchCounted = Counted(h->WatchName);
        }
        name = &h->WatchCounted;
      }
      // The notify package keeps the request and completes it at a change or at the handle's
      // cleanup, so it must not be completed here.
      FsRtlNotifyFullChangeDirectory(V->NotifySync, &V->DirNotifyList, sp->FileObject, name,
                                     (sp->Flags & SL_WATCH_TREE) != 0, FALSE,
                                     sp->Parameters.NotifyDirectory.CompletionFilter, Irp, nullptr, nullptr);
      return STATUS_PENDING;
    }
    case IRP_MJ_LOCK_CONTROL: {
      Handle* h = HandleOf(sp);
      if (!h) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
      // This completes the request itself, at once or when a waited-for lock is granted.
      return FsRtlProcessFileLock(&h->File->Lock, Irp, nullptr);
    }
    case IRP_MJ_CLEANUP: return Cleanup(V, Irp);
    case IRP_MJ_CLOSE:
      // Drops this open's share of the node, which frees the node if its name is already gone and
      // no other open holds it.
      delete HandleOf(sp);
      sp->FileObject->FsContext2 = nullptr;
      return Complete(Irp, STATUS_SUCCESS);
    default: return Complete(Irp, STATUS_SUCCESS);
  }
}

// A new medium in the disk, whichever of the driver's devices the request reached.
NTSTATUS ChangeMedium(PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG serial = 0;
  if (sp->Parameters.DeviceIoControl.InputBufferLength != sizeof(serial)) return Complete(Irp, STATUS_INVALID_PARAMETER);
  std::memcpy(&serial, Irp->AssociatedIrp.SystemBuffer, sizeof(serial));
  // Zero is what ReadSerial returns for a failed read, so a medium cannot carry it.
  if (!serial) return Complete(Irp, STATUS_INVALID_PARAMETER);
  state.MediumSerial = serial;
  // Mounted volumes are not told directly: the flag makes the next Create verify and find the new
  // serial.
  state.Disk->Flags |= DO_VERIFY_VOLUME;
  return Complete(Irp, STATUS_SUCCESS);
}

NTSTATUS Dispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  // Tested before the device is looked at, so the request works through the disk, the control
  // device or a mounted volume.
  if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL && sp->Parameters.DeviceIoControl.IoControlCode == kChangeMediumCode)
    return ChangeMedium(Irp);
  if (Device == state.Disk) return DiskRequest(Irp);
  if (Device == state.Control) {
    if (sp->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && sp->MinorFunction == IRP_MN_MOUNT_VOLUME)
      return Mount(Device, Irp);
    return Complete(Irp, sp->MajorFunction == IRP_MJ_CREATE || sp->MajorFunction == IRP_MJ_CLEANUP ||
                                 sp->MajorFunction == IRP_MJ_CLOSE
                             ? STATUS_SUCCESS
                             : STATUS_INVALID_DEVICE_REQUEST);
  }
  // Any device of this driver other than the two above was made by Mount, so its extension holds a
  // Volume.
  return VolumeRequest(VolumeOf(Device), Irp);
}

}  // namespace

State& Current() { return state; }

NTSTATUS Initialize(PDRIVER_OBJECT Driver) {
  state = State{};
  // Must be nonzero, or the first mount would take the medium for unreadable.
  state.MediumSerial = 0x1111;
  for (auto& f : Driver->MajorFunction) f = Dispatch;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(u"\\Device\\TestRamDisk"));
  NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_DISK, FILE_REMOVABLE_MEDIA, FALSE, &state.Disk);
  if (!NT_SUCCESS(s)) return s;
  state.Disk->Flags &= ~DO_DEVICE_INITIALIZING;
  s = IoCreateDevice(Driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &state.Control);
  if (!NT_SUCCESS(s)) return s;
  state.Control->Flags &= ~DO_DEVICE_INITIALIZING;
  // Registered last, because mount requests may arrive from here on and Mount needs both devices
  // in place.
  IoRegisterFileSystem(state.Control);
  return STATUS_SUCCESS;
}

VOID Teardown() {
  // Needs an Initialize that succeeded, and is read first because the state is wiped at the end.
  PDRIVER_OBJECT driver = state.Control->DriverObject;
  // Done first, so that no new mount adds a volume while the devices are walked.
  IoUnregisterFileSystem(state.Control);
  for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice) {
    if (d == state.Control || d == state.Disk) continue;
    Volume* v = VolumeOf(d);
    // Each remount leaves the earlier volume with a VPB the disk no longer points to, and that one
    // is freed here. The disk's current one is kept and reset below.
    if (v->Vpb != state.Disk->Vpb) ExFreePool(v->Vpb);
    FsRtlNotifyUninitializeSync(&v->NotifySync);
    // Deleting a device releases its extension as raw memory, so the nodes, the map and the mutex
    // must be destroyed by hand.
    v->~Volume();
  }
  state.Disk->Vpb->Flags = 0;
  state.Disk->Vpb->DeviceObject = nullptr;
  IoDeleteDriver(driver);
  state = State{};
}

// The device must be one that Mount made. The answer is the serial at mount time, even if the
// medium has been changed since.
ULONG VolumeSerial(PDEVICE_OBJECT VolumeDevice) { return VolumeOf(VolumeDevice)->Serial; }

}  // namespace ramfs
