/*
 * Keeps a UDF volume, its device, lock and temporary files behind one handle. A handle reaches the
 * Read state in two ways: OpenUdfVolume followed by one ReadUdfTree, or OpenUdfVolumeFromTree,
 * which takes a finished tree and starts there. The accessors first check the handle's two marker
 * words and give a neutral value such as null, 0 or false when they do not match. CloseUdfVolume
 * releases everything the handle owns.
 */
#include "image/udf_volume_handle.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image/directory_layout.h"
#include "image/temp_file.h"
#include "image/udf_volume.h"

namespace image {

namespace {
constexpr uint32_t kHandleSize = 66168;
constexpr uint32_t kHandleMagic = 0xE12FE377;
constexpr size_t kMaxLabelCharacters = 260;
constexpr int kFirstRecognitionCode = 1000;
}  // namespace

// Device is what the handle works with; OwnedDevice is set only when the handle created that
// device itself, so a caller's device is never deleted here. At most one of Volume and BuiltTree
// is filled, depending on how the handle was opened.
struct UdfVolumeHandle {
  int32_t Drive = -1;
  uint32_t SizeWord = 0, Magic = 0;
  DriveAccess Access;
  std::unique_ptr<DiscDevice> OwnedDevice;
  DiscDevice* Device = nullptr;
  std::unique_ptr<UdfVolume> Volume;         // read from the disc
  std::unique_ptr<DirectoryTree> BuiltTree;  // handed over by a scan
  bool Locked = false;
  RecognitionCallback Callback;
  bool BuiltFromTree = false;
  uint32_t DirectoryCount = 0, FileCount = 0, Flags = 0;
  HandleState State = HandleState::Making;
  std::unique_ptr<TempFile> Temp1, Temp2;
  std::u16string Label;
  int WriterKind = -1;
  std::vector<uint8_t> SpaceBitmap;  // read on the first GetSpaceBitmap

  explicit UdfVolumeHandle(DriveAccess A) : Access(A) {}
  ~UdfVolumeHandle() {
    // Resetting it here also puts its end before the unlock below, which member destruction alone
    // would not do.
    Volume.reset();  // before the device it reads through
    if (Locked && Access.Lock) Access.Lock->UnlockVolume(Drive, kUnlockAndRemount);
    SizeWord = Magic = 0;
  }
  DirectoryTree* Tree() { return BuiltTree ? BuiltTree.get() : Volume ? &Volume->Tree() : nullptr; }
};

namespace {
// The device the handle reads through; the lock when asked for. False when either fails.
bool Attach(UdfVolumeHandle& H, int Drive, DiscDevice* Device, uint32_t Flags, bool Initialise) {
  // Set before locking, because the destructor unlocks by this number.
  H.Drive = Drive;
  H.Flags = Flags;
  // A caller's device counts only with both the flag and a pointer. Without them a drive number of
  // 0 or more gets a device of its own, and a negative one leaves Device null, which is not an
  // error here.
  if ((Flags & kOpenCallersDevice) && Device) {
    H.Device = Device;
  } else if (Drive >= 0) {
    H.OwnedDevice.reset(new (std::nothrow) DiscDevice(H.Access.Commands, Drive));
    if (!H.OwnedDevice) return false;
    H.Device = H.OwnedDevice.get();
    // A device just created has to be initialised whatever the caller asked for.
    Initialise = true;
  }
  if (Initialise && H.Device && H.Device->Initialize()) return false;
  if (Flags & kOpenLockVolume) {
    if (!H.Access.Lock) return false;
    // Locked records success only, so a handle dropped after a failed lock does not unlock.
    H.Locked = H.Access.Lock->LockVolume(Drive) == 0;
    if (!H.Locked) return false;
  }
  return true;
}
}  // namespace

// Null and the all-ones pointer are ruled out before the marker words are read.
bool IsValidHandle(const UdfVolumeHandle* H) {
  return H && H != reinterpret_cast<const UdfVolumeHandle*>(intptr_t(-1)) && H->SizeWord == kHandleSize &&
         H->Magic == kHandleMagic;
}

UdfVolumeHandle* OpenUdfVolume(DriveAccess Access, int Drive, RecognitionCallback Callback, DiscDevice* Device,
                               uint32_t Flags) {
  std::unique_ptr<UdfVolumeHandle> h(new (std::nothrow) UdfVolumeHandle(Access));
  if (!h || Drive < 0) return nullptr;
  // A caller's device is taken as initialised already unless kOpenInitialiseDevice asks for it
  // again.
  const bool initialise = !(Flags & kOpenCallersDevice) || !Device || (Flags & kOpenInitialiseDevice);
  if (!Attach(*h, Drive, Device, Flags, initialise)) return nullptr;
  // From here each failure returns through the unique_ptr, whose destructor also gives back the
  // lock taken in Attach.
  h->Temp1 = TempFile::Create();
  h->Temp2 = TempFile::Create();
  if (!h->Temp1 || !h->Temp2) return nullptr;
  h->Callback = std::move(Callback);
  h->State = HandleState::Opened;
  // The marker words are set last, so a handle passes IsValidHandle only once it is complete.
  h->SizeWord = kHandleSize;
  h->Magic = kHandleMagic;
  return h.release();
}

int ReadUdfTree(UdfVolumeHandle* H) {
  // The state leaves Opened at once, so a handle can be read only once, whether that succeeds or
  // fails.
  if (!IsValidHandle(H) || H->State != HandleState::Opened) return kUdfWrongState;
  H->State = HandleState::Reading;
  int code = UdfVolume::Open(*H->Device, &H->Volume);
  // The callback hears only of codes from 1000 up that recognition returned: 1000 itself passes 0,
  // 1001 passes 1. A failure of ReadTree comes later and is not reported to it.
  if (code >= kFirstRecognitionCode && H->Callback)
    H->Callback(code > kFirstRecognitionCode ? 1 : 0, RecognitionFailure{12, uint32_t(code), H->Drive});
  if (code == 0) code = H->Volume->ReadTree();
  if (code) {
    H->Volume.reset();
    H->State = HandleState::Failed;
    return code;
  }
  DirectoryTree& tree = H->Volume->Tree();
  // Laid out before the state becomes Read, so GetTree does not hand out a tree that is still
  // without its layout.
  LayOutTree(tree, (H->Flags & kOpenSortByShortName) ? kSortShortName : kSortNone);
  H->DirectoryCount = tree.DirectoryCount();
  H->FileCount = tree.FileCount();
  H->State = HandleState::Read;
  return 0;
}

void CloseUdfVolume(UdfVolumeHandle* H) {
  if (IsValidHandle(H)) delete H;
}

// The tree is taken over at the call: when opening fails it is destroyed with the handle.
UdfVolumeHandle* OpenUdfVolumeFromTree(DriveAccess Access, int Drive, std::unique_ptr<DirectoryTree> Tree,
                                       DiscDevice* Device, uint32_t Flags, RecognitionCallback Callback) {
  if (!Tree) return nullptr;
  std::unique_ptr<UdfVolumeHandle> h(new (std::nothrow) UdfVolumeHandle(Access));
  if (!h) return nullptr;
  const bool callers = Device != nullptr;
  // The device pointer decides, not the flag: kOpenCallersDevice is set or cleared to match it,
  // and that corrected value is what GetFlags returns.
  if (!Attach(*h, Drive, Device, callers ? (Flags | kOpenCallersDevice) : (Flags & ~kOpenCallersDevice), !callers))
    return nullptr;
  // Only the first temporary file is made on this path, so GetTempFile2 returns
  // INVALID_HANDLE_VALUE for such a handle.
  if (!(h->Temp1 = TempFile::Create())) return nullptr;
  h->BuiltTree = std::move(Tree);
  h->BuiltFromTree = true;
  h->Callback = std::move(Callback);
  h->DirectoryCount = h->BuiltTree->DirectoryCount();
  h->FileCount = h->BuiltTree->FileCount();
  h->State = HandleState::Read;
  h->SizeWord = kHandleSize;
  h->Magic = kHandleMagic;
  return h.release();
}

HandleState StateOf(const UdfVolumeHandle* H) { return IsValidHandle(H) ? H->State : HandleState::Failed; }
DirectoryTree* GetTree(UdfVolumeHandle* H) {
  return IsValidHandle(H) && H->State == HandleState::Read ? H->Tree() : nullptr;
}
bool IsUdfVolumeRead(const UdfVolumeHandle* H) { return IsValidHandle(H) && H->State == HandleState::Read; }
HANDLE GetTempFile1(const UdfVolumeHandle* H) {
  return IsValidHandle(H) && H->Temp1 ? H->Temp1->Handle() : INVALID_HANDLE_VALUE;
}
HANDLE GetTempFile2(const UdfVolumeHandle* H) {
  return IsValidHandle(H) && H->Temp2 ? H->Temp2->Handle() : INVALID_HANDLE_VALUE;
}
// A handle built from a tree has no recognised volume, so it gives 0 here.
uint32_t GetPartitionStart(const UdfVolumeHandle* H) {
  return IsValidHandle(H) && H->Volume ? H->Volume->PartitionStart() : 0;
}
uint32_t GetDirectoryCount(const UdfVolumeHandle* H) { return IsValidHandle(H) ? H->DirectoryCount : 0; }
bool GetNodeCounts(const UdfVolumeHandle* H, uint32_t* Files, uint32_t* Directories) {
  if (!IsValidHandle(H) || !Files || !Directories) return false;
  *Files = H->FileCount;
  *Directories = H->DirectoryCount;
  return true;
}
bool SetVolumeLabel(UdfVolumeHandle* H, const char* Label) {
  if (!IsValidHandle(H) || !Label) return false;
  // Looks at no more than 1040 bytes, four for each of the 260 characters kept.
  const int length = int(strnlen(Label, kMaxLabelCharacters * 4));
  std::vector<WCHAR> wide(size_t(length) + 1, 0);
  // MultiByteToWideChar fails for a length of 0, so an empty label skips it and is stored as
  // empty. A failed conversion leaves the old label in place.
  const int n = length ? MultiByteToWideChar(CP_ACP, 0, Label, length, wide.data(), length) : 0;
  if (length && n <= 0) return false;
  H->Label.assign(wide.begin(), wide.begin() + std::min<size_t>(size_t(n), kMaxLabelCharacters));
  return true;
}
const std::u16string* GetVolumeLabel(const UdfVolumeHandle* H) { return IsValidHandle(H) ? &H->Label : nullptr; }
DiscDevice* GetDevice(UdfVolumeHandle* H) { return IsValidHandle(H) ? H->Device : nullptr; }
uint32_t GetFlags(const UdfVolumeHandle* H) { return IsValidHandle(H) ? H->Flags : 0; }
bool IsBuiltFromTree(const UdfVolumeHandle* H) { return IsValidHandle(H) && H->BuiltFromTree; }
const std::u16string* GetFileSetLabel(const UdfVolumeHandle* H) {
  return IsValidHandle(H) && H->Volume ? &H->Volume->FileSetLabel() : nullptr;
}
int GetWriterKind(const UdfVolumeHandle* H) { return IsValidHandle(H) ? H->WriterKind : -1; }
void SetWriterKind(UdfVolumeHandle* H, int Kind) {
  if (IsValidHandle(H)) H->WriterKind = Kind;
}

const uint8_t* GetSpaceBitmap(UdfVolumeHandle* H, uint32_t* Length) {
  if (Length) *Length = 0;
  if (!IsValidHandle(H) || !H->Volume) return nullptr;
  // The bitmap is read from disc once and the pointer stays valid until the handle is closed. A
  // failed read leaves the cache empty, so the next call tries again.
  if (H->SpaceBitmap.empty() && H->Volume->ReadSpaceBitmap(&H->SpaceBitmap)) return nullptr;
  if (Length) *Length = uint32_t(H->SpaceBitmap.size());
  return H->SpaceBitmap.data();
}

const std::vector<udf::ExtentAd>* GetUnallocatedExtents(const UdfVolumeHandle* H) {
  return IsValidHandle(H) && H->Volume ? &H->Volume->UnallocatedExtents() : nullptr;
}

}  // namespace image
