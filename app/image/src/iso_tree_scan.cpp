/*
 * Reads the directory tree of an ISO 9660 or Joliet disc into a DirectoryTree, and reads single
 * files back from the extents it found. ScanIsoTree finds the start of the last session with data,
 * picks a root directory from the volume descriptors there, and works through a growing list of
 * folders whose records add nodes, extents and further folders. Folder sizes and positions are
 * checked before the folder is read. When the scan fails, the tree keeps what was added until
 * then. ReadIsoFile relies on the size and extents the scan stores in a node.
 */
#include "image/iso_tree_scan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "image/descriptor_library.h"
#include "image/engine_status.h"
#include "image/iso9660_records.h"
#include "image/portable_helpers.h"
#include "image/sector_sources.h"

namespace image {

namespace {
constexpr uint32_t kMaxDescriptors = 11;
constexpr uint32_t kMaxTracks = 95;
constexpr uint32_t kMaxTracksManyTrackMedia = 152;
constexpr uint32_t kMaxDirectoryBytes = 16u << 20;
constexpr size_t kMaxTreeNodes = 4u << 20;
constexpr size_t kMaxFileExtents = 4096;

// Clearing bit 0x20 on both sides lets the letters match in either case.
bool IsStandardIdentifier(const char* Id) {
  for (int i = 0; i < 5; ++i)
    if ((Id[i] & ~0x20) != (iso::kStandardIdentifier[i] & ~0x20)) return false;
  return true;
}

bool HasJolietEscape(const iso::VolumeDescriptor& D) {
  for (const auto& escape : iso::kJolietEscapes)
    if (std::memcmp(D.EscapeSequences, escape, sizeof escape) == 0) return true;
  return false;
}

std::u16string RecordName(const uint8_t* Id, uint8_t Length, bool Joliet, bool Directory) {
  std::u16string name;
  if (Joliet) {
    // Joliet characters are two bytes, high byte first. An odd last byte is left out.
    for (uint8_t i = 0; i + 1 < Length; i += 2) name += char16_t(Id[i] << 8 | Id[i + 1]);
  } else {
    for (uint8_t i = 0; i < Length; ++i) name += char16_t(Id[i]);
  }
  if (!Directory) {
    // README.;1 is cut to README. here, and for a plain ISO name the dot left at the end goes too.
    const size_t version = name.find(u";1");
    if (version != std::u16string::npos) name.resize(version);
    if (!Joliet && !name.empty() && name.back() == u'.') name.pop_back();
  }
  return name;
}

// The start of the last session that holds data: the last track's session, or the one before
// it when that session's first track is still empty (an appendable disc). 0 on media that know
// no sessions.
uint32_t SessionStart(DiscDevice& Device, uint32_t* Status) {
  *Status = 0;
  if (!(Device.Media().Flags & kMediaHasSessions)) return 0;
  if ((*Status = Device.ReadTrackInfo(Device.Media().LastTrack))) return 0;
  // Goes back one session at a time, past several empty ones if need be. Stopping at session 1
  // keeps the counter from running below zero.
  for (uint32_t session = Device.Track().Session;; --session) {
    if ((*Status = Device.ReadSessionInfo(session))) return 0;
    if ((*Status = Device.ReadTrackInfo(Device.Session().FirstTrack))) return 0;
    const CciTrackRecord& first = Device.Track();
    const bool empty = first.State != kTrackComplete && first.NextWritable == first.Start;
    if (!empty || session <= 1) return first.Start;
  }
}

udf::Timestamp DateOf(const iso::DirectoryRecord& R) {
  udf::Timestamp t;
  TimestampFromIsoDate(&t, IsoDate{R.YearsSince1900, R.Month, R.Day, R.Hour, R.Minute, R.Second, R.GmtOffset});
  return t;
}

struct PendingFolder {
  uint32_t Node, Extent, Length;
};
}  // namespace

IsoScanResult ScanIsoTree(DiscDevice& Device, DirectoryTree* Tree, const IsoScanProgress& Progress) {
  IsoScanResult r;
  const CciMediaInfo media = Device.Media();
  const bool manyTracks = media.Flags & (kMediaManyTracks1 | kMediaManyTracks2);
  if (media.LastTrack > (manyTracks ? kMaxTracksManyTrackMedia : kMaxTracks)) {
    r.Status = kIsoTooManyTracks;
    return r;
  }
  const uint32_t start = SessionStart(Device, &r.Status);
  if (r.Status) return r;

  iso::VolumeDescriptor descriptor, primary{}, joliet{};
  bool havePrimary = false;
  // The loop also ends at the first sector that is not a version 1 descriptor, so a missing
  // terminator does not lead on into other data. What was found until then still counts.
  for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
    if ((r.Status = Device.ReadBlocks(&descriptor, start + iso::kFirstDescriptorSector + i, 1))) return r;
    if (!IsStandardIdentifier(descriptor.StandardIdentifier) || descriptor.Version != 1) break;
    if (descriptor.Type == iso::kSetTerminator) break;
    if (descriptor.Type == iso::kPrimaryDescriptor) {
      primary = descriptor;
      havePrimary = true;
    }
    // A supplementary descriptor is taken as Joliet only if bit 0 of its flags is clear and it
    // carries one of the known escape sequences.
    if (descriptor.Type == iso::kSupplementaryDescriptor && !(descriptor.VolumeFlags & 1) &&
        HasJolietEscape(descriptor)) {
      joliet = descriptor;
      r.Joliet = true;
    }
  }
  if (!havePrimary && !r.Joliet) {
    r.Status = kIsoNoDescriptor;
    return r;
  }
  // Joliet is preferred when both are present, as its names are longer and keep their case.
  const iso::DirectoryRecord root = (r.Joliet ? joliet : primary).RootDirectory;
  // A capacity of 0 turns off the checks against the end of the disc. Those checks add in 64 bits
  // so that a huge extent cannot wrap round and pass.
  const uint32_t capacity = media.CapacityBlocks;
  std::vector<PendingFolder> folders{{DirectoryTree::kRoot, root.ExtentLe, root.DataLengthLe}};
  // The root's extent is entered at the start, so a record that points back to the root does not
  // cause it to be read again.
  std::unordered_set<uint32_t> seen{uint32_t(root.ExtentLe)};
  Tree->Node(DirectoryTree::kRoot).Directory = true;
  Tree->Node(DirectoryTree::kRoot).Modified = DateOf(root);
  std::vector<uint8_t> data;
  for (size_t f = 0; f < folders.size(); ++f) {
    // This is a copy because push_back below can move the vector's elements while the folder is
    // still in use.
    const PendingFolder folder = folders[f];
    const uint32_t blocks = uint32_t(BlocksOf(folder.Length));
    // A folder's extent lies on the disc and is of a size a folder can have.
    if (folder.Length > kMaxDirectoryBytes || (capacity && uint64_t(folder.Extent) + blocks > capacity)) {
      r.Status = kStatusMalformedDisc;
      return r;
    }
    try {
      data.assign(size_t(blocks) * kBlockSize, 0);
    } catch (const std::bad_alloc&) {
      r.Status = kStatusNoMemory;
      return r;
    }
    if ((r.Status = ReadRun(Device, data.data(), folder.Extent, blocks))) return r;
    // Node 0 is the root and not a file, so 0 can stand for none. The variable lives outside the
    // block loop because a file's records can run on into the next block.
    uint32_t openFile = 0;  // a file whose multi-extent records go on
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint8_t* block = data.data() + size_t(b) * kBlockSize;
      for (uint32_t at = 0; at + sizeof(iso::DirectoryRecord) <= kBlockSize;) {
        iso::DirectoryRecord rec;
        std::memcpy(&rec, block + at, sizeof rec);
        if (rec.Length == 0) break;  // the rest of the block is padding
        // A record has to hold its fixed part and its identifier and end within its block. Without
        // this check the identifier could be read from beyond the data.
        if (rec.Length < sizeof rec + rec.IdentifierLength || at + rec.Length > kBlockSize) {
          r.Status = kStatusMalformedDisc;
          return r;
        }
        const uint8_t* id = block + at + sizeof rec;
        at += rec.Length;
        if (rec.IdentifierLength == 1 && (id[0] == 0 || id[0] == 1)) continue;  // "." and ".."
        if (Tree->Size() >= kMaxTreeNodes) {
          r.Status = kStatusNoMemory;
          return r;
        }
        const bool directory = rec.Flags & iso::kRecordDirectory;
        if (directory) {
          TreeNode node;
          node.Directory = true;
          node.Name = RecordName(id, rec.IdentifierLength, r.Joliet, true);
          node.Hidden = rec.Flags & iso::kRecordHidden;
          node.Modified = DateOf(rec);
          const uint32_t added = Tree->Add(folder.Node, std::move(node));
          if (Progress) Progress(Tree->DirectoryCount(), Tree->FileCount(), 0);
          // A folder met twice (a loop on a malformed disc) is listed, not read again.
          if (seen.insert(uint32_t(rec.ExtentLe)).second) folders.push_back({added, rec.ExtentLe, rec.DataLengthLe});
          continue;
        }
        // Only the first record of a multi-extent file makes a node. Later ones add extents to it,
        // and their names and dates are not used.
        if (!openFile) {
          TreeNode node;
          node.Name = RecordName(id, rec.IdentifierLength, r.Joliet, false);
          node.Hidden = rec.Flags & iso::kRecordHidden;
          node.Modified = DateOf(rec);
          openFile = Tree->Add(folder.Node, std::move(node));
        }
        TreeNode& file = Tree->Node(openFile);
        if (file.Extents.size() >= kMaxFileExtents ||
            (capacity && uint64_t(rec.ExtentLe) + BlocksOf(rec.DataLengthLe) > capacity)) {
          r.Status = kStatusMalformedDisc;
          return r;
        }
        file.Extents.push_back({rec.ExtentLe, rec.DataLengthLe, 0, true, rec.ExtentLe, true});
        // Two records of 4096 and 100 bytes give one file of 4196 bytes with two extents.
        file.Size += rec.DataLengthLe;
        r.TotalBytes += rec.DataLengthLe;
        // A clear flag marks the file's last record, so progress is reported once per file and not
        // once per extent.
        if (!(rec.Flags & iso::kRecordMultiExtent)) {
          openFile = 0;
          if (Progress) Progress(Tree->DirectoryCount(), Tree->FileCount(), r.TotalBytes);
        }
      }
    }
  }
  return r;
}

// Joins the file's extents in their stored order. Size has to equal the sum of their lengths, as
// ScanIsoTree leaves it, because the buffer is sized from the one and filled by the other.
uint32_t ReadIsoFile(DiscDevice& Device, const TreeNode& Node, std::vector<uint8_t>* Data) {
  try {
    Data->assign(size_t(Node.Size), 0);
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  }
  uint64_t at = 0;
  std::vector<uint8_t> run;
  for (const DataExtent& e : Node.Extents) {
    const uint32_t blocks = uint32_t(BlocksOf(e.Length));
    // Whole blocks are read into a buffer of their own, and only the extent's bytes are copied on.
    // With 2048-byte blocks, 5000 bytes are read as 6144.
    run.assign(size_t(blocks) * kBlockSize, 0);
    if (uint32_t s = ReadRun(Device, run.data(), e.Block, blocks)) return s;
    std::memcpy(Data->data() + at, run.data(), e.Length);
    at += e.Length;
  }
  return 0;
}

}  // namespace image
