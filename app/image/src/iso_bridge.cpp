/*
 * Adds an ISO 9660 and a Joliet view of a UDF volume's tree to an image, with records that point
 * at the file data already placed for UDF. MakeIsoImage builds a Bridge, whose Run first copies
 * embedded file data into blocks of its own, then for each view places the folders, writes them
 * and writes the path tables. Take hands out blocks from one area and moves to another when it is
 * full; Write sends bytes to the image or the second file to match. The descriptors come last
 * because they point at both finished views.
 */
#include "image/iso_bridge.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image/directory_layout.h"
#include "image/engine_status.h"
#include "image/free_space.h"
#include "image/iso_record_writer.h"
#include "image/portable_helpers.h"
#include "image/udf_volume.h"

namespace image {

namespace {
// The pass kinds are the tree's sort modes, so Allocate can compare a folder's SortMode with the
// pass directly.
constexpr uint8_t kIsoPass = kSortShortName, kJolietPass = kSortJolietName;
constexpr size_t kVolumeIdentifier = 32;
constexpr size_t kJolietVolumeCharacters = 16;
constexpr uint8_t kJolietEscapeLevel3[] = {0x25, 0x2F, 0x45};

// One pass's placement of every folder (by node), in allocation order.
struct Pass {
  uint8_t Kind = 0;
  std::vector<uint32_t> Location, Blocks;  // session blocks, by node
  std::vector<uint32_t> Order;             // folders, depth first
  uint32_t PathTableBytes = 0, LTable = 0, MTable = 0;
};

class Bridge {
 public:
  Bridge(DirectoryTree& T, HANDLE F, const IsoBridgeRequest& R) : Tree(T), File(F), Request(R) {
    Cursor = R.AreaFirst;
    End = R.AreaFirst + R.AreaBlocks;
  }
  uint32_t Run(const std::u16string& Label, uint32_t* NextFree);

 private:
  uint32_t Take(uint32_t Count, uint32_t* First) {
    // A run is never split: if the area has too little left, its tail is given up and the whole
    // run comes from a new area.
    if (Count > End - Cursor && Request.Image.Bitmap) {
      if (uint32_t s = MoveAreaInImage(Count)) return s;
    } else if (Count > End - Cursor && !MoveArea(Count)) {
      return kBridgeNoRoom;
    }
    *First = Cursor;
    Cursor += Count;
    return 0;
  }
  bool MoveArea(uint32_t Count);
  uint32_t MoveAreaInImage(uint32_t Count);
  // Bytes at session block Block: into the image file, or the second file for a moved run.
  uint32_t Write(uint32_t Block, const void* Data, uint32_t Bytes);
  uint32_t FinishSecondFile();
  uint32_t Disc(uint32_t SessionBlock) const { return Request.SessionStart + SessionBlock; }
  RecordDate DateOf(const TreeNode& N) const;
  uint32_t PlaceEmbeddedFiles();
  uint32_t Allocate(Pass& P);
  uint32_t WriteFolders(const Pass& P);
  uint32_t WritePathTables(Pass& P);
  uint32_t WriteDescriptors(const Pass& Iso, const Pass& Joliet, const std::u16string& Label);
  std::vector<uint8_t> NameOf(const TreeNode& N, uint8_t Kind) const;

  DirectoryTree& Tree;
  HANDLE File;
  const IsoBridgeRequest& Request;
  // Cursor is the next free session block and End is one past the area; Take's subtraction relies
  // on Cursor not passing End.
  uint32_t Cursor, End;
  std::vector<uint32_t> EmbeddedAt;  // session block of a file's copied data, by node
  uint64_t SecondFileBytes = 0;
};

// The run is taken whole from the bitmap; the second file holds the runs one after another.
uint32_t Bridge::MoveAreaInImage(uint32_t Count) {
  const IsoBridgeRequest::ImageArea& image = Request.Image;
  constexpr uint32_t kRunUnit = 64;
  // Rounded up to 64, so 70 blocks take 128, and what this request leaves serves later calls to
  // Take.
  const uint64_t rounded = std::max<uint64_t>((uint64_t(Count) + kRunUnit - 1) / kRunUnit * kRunUnit, kRunUnit);
  if (rounded > UINT32_MAX || !image.Cursor || !image.Extents) return kBridgeNoRoom;
  const int64_t first = FindFreeRun(uint32_t(rounded), image.Cursor, image.End, image.Bitmap, true);
  if (first < 0) return kBridgeNoRoom;
  // FindFreeRun answers in bitmap positions; Base turns them into disc blocks, and taking off
  // SessionStart gives the session blocks that Cursor and Write use.
  const uint64_t disc = uint64_t(first) + image.Base;
  if (disc < Request.SessionStart || disc - Request.SessionStart + rounded > UINT32_MAX) return kBridgeNoRoom;
  if (image.Extents->size() >= image.MaxExtents) return kStatusNoMemory;
  image.Extents->push_back({SecondFileBytes, uint32_t(disc), uint32_t(rounded)});
  SecondFileBytes += rounded * kBlockSize;
  Cursor = uint32_t(disc - Request.SessionStart);
  End = uint32_t(Cursor + rounded);
  return 0;
}

uint32_t Bridge::Write(uint32_t Block, const void* Data, uint32_t Bytes) {
  if (Request.Image.Extents)
    for (const ImageExtent& e : *Request.Image.Extents) {
      // With FirstBlock 5000 and SessionStart 1000 the run begins at session block 4000, so Block
      // 4010 lands 10 blocks past FileOffset. Only the first block is matched, which is enough
      // because callers write no further than one run from Take.
      const uint64_t first = uint64_t(e.FirstBlock) - Request.SessionStart;
      if (Block < first || Block >= first + e.Blocks) continue;
      const uint64_t offset = e.FileOffset + (Block - first) * uint64_t(kBlockSize);
      LARGE_INTEGER at{};
      at.QuadPart = LONGLONG(offset);
      DWORD written = 0;
      if (!SetFilePointerEx(Request.Image.SecondFile, at, nullptr, FILE_BEGIN)) return kImageSeekFailed;
      if (!WriteFile(Request.Image.SecondFile, Data, Bytes, &written, nullptr) || written != Bytes)
        return kImageWriteFailed;
      return 0;
    }
  return WriteImageBlocks(File, Block, Data, Bytes);
}

// Every run's blocks are in the file, zeros where nothing was written.
uint32_t Bridge::FinishSecondFile() {
  if (!Request.Image.Bitmap || !SecondFileBytes) return 0;
  LARGE_INTEGER size{};
  size.QuadPart = LONGLONG(SecondFileBytes);
  // Rounded runs can end in blocks that were not written, so the file is extended to the sum of
  // the runs.
  if (!SetFilePointerEx(Request.Image.SecondFile, size, nullptr, FILE_BEGIN)) return kImageSeekFailed;
  return SetEndOfFile(Request.Image.SecondFile) ? 0 : kImageWriteFailed;
}

bool Bridge::MoveArea(uint32_t Count) {
  const IsoBridgeRequest::AreaMove& m = Request.Move;
  if (!m.Allowed) return false;
  // This start is the same on each call, and the cursor is past it once a block has been taken
  // from the new area, so the move can succeed only once.
  const int64_t start = int64_t(m.NextWritable) + m.A + m.B + m.C - m.D - Request.SessionStart;
  const int64_t length = std::max<int64_t>(int64_t(m.FreeBlocks) - (int64_t(m.D) + 3 * int64_t(m.C) + m.A + m.B + 300), 0);
  // Never back over blocks already handed out.
  if (start < int64_t(Cursor) || start + length > UINT32_MAX || Count > length) return false;
  Cursor = uint32_t(start);
  End = uint32_t(start + length);
  return true;
}

RecordDate Bridge::DateOf(const TreeNode& N) const {
  const udf::Timestamp& t = N.Modified;
  // The record stores years since 1900 in one byte: 2024 becomes 124, and a year that doesn't fit
  // becomes 0.
  const uint8_t years = t.Year >= 1900 && t.Year <= 2155 ? uint8_t(t.Year - 1900) : 0;
  return {years, t.Month, t.Day, t.Hour, t.Minute, t.Second, 0};
}

std::vector<uint8_t> Bridge::NameOf(const TreeNode& N, uint8_t Kind) const {
  if (Kind == kIsoPass) return std::vector<uint8_t>(N.ShortName.begin(), N.ShortName.end());
  std::vector<uint8_t> out;
  // Joliet names are stored as 16-bit characters, high byte first.
  for (char16_t c : N.JolietName) out.insert(out.end(), {uint8_t(c >> 8), uint8_t(c)});
  return out;
}

// Files whose data the UDF entry holds itself have no blocks to point at: their bytes are
// copied into the area.
uint32_t Bridge::PlaceEmbeddedFiles() {
  EmbeddedAt.assign(Tree.Size(), 0);
  for (uint32_t i = 0; i < Tree.Size(); ++i) {
    const TreeNode& n = Tree.Node(i);
    // An empty embedded file keeps EmbeddedAt 0, and WriteFolders gives it block 0 and length 0.
    if (n.Directory || !n.IsEmbedded || n.Embedded.empty()) continue;
    if (uint32_t s = Take(uint32_t(BlocksOf(n.Embedded.size())), &EmbeddedAt[i])) return s;
    std::vector<uint8_t> data(BlocksOf(n.Embedded.size()) * kBlockSize, 0);
    std::memcpy(data.data(), n.Embedded.data(), n.Embedded.size());
    if (uint32_t s = Write(EmbeddedAt[i], data.data(), uint32_t(data.size()))) return s;
  }
  return 0;
}

uint32_t Bridge::Allocate(Pass& P) {
  // The whole tree is placed before any folder is written, since records need the blocks of
  // children and parents. This also leaves Sorted in the pass's order, which WriteFolders and
  // WritePathTables read, so one pass must finish before the next one allocates.
  P.Location.assign(Tree.Size(), 0);
  P.Blocks.assign(Tree.Size(), 0);
  std::vector<uint32_t> stack{DirectoryTree::kRoot};
  while (!stack.empty()) {
    const uint32_t f = stack.back();
    stack.pop_back();
    TreeNode& folder = Tree.Node(f);
    if (folder.SortMode != P.Kind && !SortChildren(Tree, f, P.Kind)) return kBridgeUnplaceable;
    P.Blocks[f] = P.Kind == kIsoPass ? folder.IsoDirectoryBlocks : folder.JolietDirectoryBlocks;
    if (uint32_t s = Take(P.Blocks[f], &P.Location[f])) return s;
    P.Order.push_back(f);
    // Pushed in reverse so that the first subfolder is popped first and the walk goes depth first
    // in sorted order.
    for (auto it = folder.Sorted.rbegin(); it != folder.Sorted.rend(); ++it)
      if (Tree.Node(*it).Directory) stack.push_back(*it);
  }
  return 0;
}

uint32_t Bridge::WriteFolders(const Pass& P) {
  std::vector<uint8_t> data;
  for (uint32_t f : P.Order) {
    const TreeNode& folder = Tree.Node(f);
    const uint32_t capacity = P.Blocks[f] * kBlockSize;
    data.assign(capacity, 0);
    size_t at = 0;
    bool overflow = false;
    auto put = [&](const iso::DirectoryRecord& R, const std::vector<uint8_t>& Name) {
      std::vector<uint8_t> record;
      AppendRecord(&record, R, Name.data(), Name.size());
      // A directory record may not cross a block boundary: with 2048-byte blocks, a 60-byte record
      // at 2000 moves to 2048 and zeros fill the gap.
      if (at % kBlockSize + record.size() > kBlockSize) at += kBlockSize - at % kBlockSize;
      // The lambda can't leave WriteFolders, so it sets a flag; the folder is then refused before
      // its blocks are written.
      if (at + record.size() > capacity) {
        overflow = true;
        return;
      }
      std::memcpy(data.data() + at, record.data(), record.size());
      at += record.size();
    };
    const uint32_t parent = folder.Parent;
    // The names 0 and 1 stand for the folder itself and its parent, and ISO 9660 wants them first.
    put(MakeDirectoryRecord(Disc(P.Location[f]), P.Blocks[f] * kBlockSize, iso::kRecordDirectory, DateOf(folder)), {0});
    put(MakeDirectoryRecord(Disc(P.Location[parent]), P.Blocks[parent] * kBlockSize, iso::kRecordDirectory,
                            DateOf(Tree.Node(parent))),
        {1});
    for (uint32_t c : folder.Sorted) {
      const TreeNode& child = Tree.Node(c);
      const std::vector<uint8_t> name = NameOf(child, P.Kind);
      const uint8_t hidden = child.Hidden ? iso::kRecordHidden : 0;
      if (child.Directory) {
        put(MakeDirectoryRecord(Disc(P.Location[c]), P.Blocks[c] * kBlockSize, hidden | iso::kRecordDirectory,
                                DateOf(child)),
            name);
        continue;
      }
      if (child.IsEmbedded || child.Extents.empty()) {
        const uint32_t block = EmbeddedAt[c] ? Disc(EmbeddedAt[c]) : 0;
        put(MakeDirectoryRecord(block, uint32_t(child.IsEmbedded ? child.Embedded.size() : 0), hidden, DateOf(child)), name);
        continue;
      }
      // One record per extent under the same name, with the multi-extent flag on all but the last.
      // Size caps the lengths: 5000 bytes in extents of 4096 and 2048 give 4096 and 904.
      uint64_t left = child.Size;
      for (size_t e = 0; e < child.Extents.size(); ++e) {
        const DataExtent& x = child.Extents[e];
        if (!x.Recorded || !x.Contiguous) return kBridgeUnplaceable;  // no single run to name
        const uint32_t length = uint32_t(std::min<uint64_t>(x.Length, left));
        left -= length;
        const bool last = e + 1 == child.Extents.size();
        put(MakeDirectoryRecord(x.Physical, length, hidden | (last ? 0 : iso::kRecordMultiExtent),
                                DateOf(child)),
            name);
      }
    }
    if (overflow) return kBridgeUnplaceable;
    if (uint32_t s = Write(P.Location[f], data.data(), capacity)) return s;
  }
  return 0;
}

uint32_t Bridge::WritePathTables(Pass& P) {
  // Breadth first, each folder's subfolders in their sorted order: the numbering ISO 9660 asks.
  std::vector<uint32_t> order{DirectoryTree::kRoot};
  std::vector<uint16_t> number(Tree.Size(), 0);
  std::vector<uint8_t> l, m;
  // The list grows while it is read, which makes the walk breadth first. Children are queued on
  // their parent's turn, so the parent's number is set when theirs is looked up.
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t f = order[i];
    if (i >= 0xFFFF) return kBridgeUnplaceable;  // parent numbers are 16-bit
    number[f] = uint16_t(i + 1);
    const std::vector<uint8_t> name = f == DirectoryTree::kRoot ? std::vector<uint8_t>{0} : NameOf(Tree.Node(f), P.Kind);
    const uint16_t parent = number[Tree.Node(f).Parent];
    for (bool big : {false, true}) {
      std::vector<uint8_t>& t = big ? m : l;
      const size_t at = t.size();
      // Eight fixed bytes, the name, and a zero to keep the entry even: a 3-byte name takes 12
      // bytes.
      t.resize(at + 8 + name.size() + (name.size() & 1), 0);
      t[at] = uint8_t(name.size());
      // The two tables differ only in byte order: l holds little-endian numbers, m big-endian.
      const uint32_t location = big ? __builtin_bswap32(Disc(P.Location[f])) : Disc(P.Location[f]);
      const uint16_t p = big ? uint16_t(parent << 8 | parent >> 8) : parent;
      std::memcpy(&t[at + 2], &location, 4);
      std::memcpy(&t[at + 6], &p, 2);
      std::memcpy(&t[at + 8], name.data(), name.size());
    }
    for (uint32_t c : Tree.Node(f).Sorted)
      if (Tree.Node(c).Directory) order.push_back(c);
  }
  // The size is kept before padding, because the descriptor states the table's true length.
  P.PathTableBytes = uint32_t(l.size());
  const uint32_t blocks = uint32_t(BlocksOf(l.size()));
  uint32_t first;
  // Both tables come from one run, M directly behind L, so a move can't part them.
  if (uint32_t s = Take(2 * blocks, &first)) return s;
  P.LTable = first;
  P.MTable = first + blocks;
  l.resize(size_t(blocks) * kBlockSize, 0);
  m.resize(size_t(blocks) * kBlockSize, 0);
  if (uint32_t s = Write(P.LTable, l.data(), uint32_t(l.size()))) return s;
  return Write(P.MTable, m.data(), uint32_t(m.size()));
}

// The label in d-characters: letters in upper case, digits kept, anything else "_".
std::string DCharacters(const std::u16string& Label) {
  std::string out;
  for (char16_t c : Label.substr(0, kVolumeIdentifier)) {
    if (c < 0x80 && std::isalpha(int(c))) out += char(std::toupper(int(c)));
    else if (c < 0x80 && std::isdigit(int(c))) out += char(c);
    else out += '_';
  }
  return out;
}

void PutWideText(uint8_t* Field, size_t Bytes, const std::u16string& Text) {
  // Text is cut or padded with spaces; an odd last byte is left alone.
  for (size_t i = 0; i + 1 < Bytes; i += 2) {
    const char16_t c = i / 2 < Text.size() ? Text[i / 2] : u' ';
    Field[i] = uint8_t(c >> 8);
    Field[i + 1] = uint8_t(c);
  }
}

uint32_t Bridge::WriteDescriptors(const Pass& Iso, const Pass& Joliet, const std::u16string& Label) {
  int8_t zone;
  const tm now = LocalTimeWithZone(time(nullptr), &zone);
  char app[64];
  snprintf(app, sizeof app, "%s %s %d.%d.%d", "Korvane", "Tovanel", 9, 1, 48);
  // Block 16 gets the primary descriptor, 17 the Joliet one, 18 the terminator and 19 to 21 the
  // UDF recognition blocks; 0 to 15 are written as zeros.
  std::vector<uint8_t> blocks(size_t(22) * kBlockSize, 0);
  for (const Pass* p : {&Iso, &Joliet}) {
    const bool joliet = p == &Joliet;
    uint8_t* d = blocks.data() + (joliet ? 17 : 16) * kBlockSize;
    d[0] = joliet ? iso::kSupplementaryDescriptor : iso::kPrimaryDescriptor;
    std::memcpy(d + 1, iso::kStandardIdentifier, 5);
    d[6] = 1;
    PutBoth32(d + 80, Request.VolumeBlocks);
    PutBoth16(d + 120, 1);
    PutBoth16(d + 124, 1);
    PutBoth16(d + 128, uint16_t(kBlockSize));
    PutBoth32(d + 132, p->PathTableBytes);
    const uint32_t l = Disc(p->LTable), m = __builtin_bswap32(Disc(p->MTable));
    std::memcpy(d + 140, &l, 4);
    std::memcpy(d + 148, &m, 4);
    const TreeNode& root = Tree.Node(DirectoryTree::kRoot);
    std::vector<uint8_t> record;
    // The empty literal with length 1 passes its closing zero byte, the root's name, which makes
    // the record exactly 34 bytes long.
    AppendRecord(&record,
                 MakeDirectoryRecord(Disc(p->Location[DirectoryTree::kRoot]), p->Blocks[DirectoryTree::kRoot] * kBlockSize,
                                     iso::kRecordDirectory, DateOf(root)),
                 "", 1);
    std::memcpy(d + 156, record.data(), 34);
    if (joliet) {
      // These escape bytes tell readers that the descriptor's names are 16-bit Joliet text.
      std::memcpy(d + 88, kJolietEscapeLevel3, sizeof kJolietEscapeLevel3);
      PutWideText(d + 8, 32, u"CD-RTOS CD-BRIDGE");
      PutWideText(d + 40, 32, Label.substr(0, kJolietVolumeCharacters));
      PutWideText(d + 190, 128, u"");
      PutWideText(d + 318, 128, u"ZOZEZ2EDU");
      PutWideText(d + 446, 128, u"");
      PutWideText(d + 574, 128, std::u16string(app, app + strlen(app)));
      PutWideText(d + 702, 36, u""), PutWideText(d + 739, 36, u""), PutWideText(d + 776, 36, u"");
    } else {
      PutText(d + 8, 32, "CD-RTOS CD-BRIDGE");
      PutText(d + 40, 32, DCharacters(Label).c_str());
      PutText(d + 190, 128, "");
      PutText(d + 318, 128, "ZOZEZ2EDU");
      PutText(d + 446, 128, "");
      PutText(d + 574, 128, app);
      PutText(d + 702, 37, ""), PutText(d + 739, 37, ""), PutText(d + 776, 37, "");
    }
    // Creation and modification get the current time; expiration and the effective date stay
    // unset.
    PutDescriptorDate(d + 813, now, zone);
    PutDescriptorDate(d + 830, now, zone);
    PutUnsetDate(d + 847);
    PutUnsetDate(d + 864);
    d[881] = 1;
    snprintf(reinterpret_cast<char*>(d + 883), 512, "Version %d.%d(%d)", 1, 0, 48);
  }
  const char* const recognition[] = {"BEA01", Request.Nsr03 ? "NSR03" : "NSR02", "TEA01"};
  std::memcpy(blocks.data() + 18 * kBlockSize, RecognitionBlock(iso::kSetTerminator, iso::kStandardIdentifier).data(),
              kBlockSize);
  for (int i = 0; i < 3; ++i)
    std::memcpy(blocks.data() + (19 + i) * kBlockSize, RecognitionBlock(0, recognition[i]).data(), kBlockSize);
  return WriteImageBlocks(File, 0, blocks.data(), uint32_t(blocks.size()));
}

uint32_t Bridge::Run(const std::u16string& Label, uint32_t* NextFree) {
  Pass iso, joliet;
  iso.Kind = kIsoPass;
  joliet.Kind = kJolietPass;
  if (uint32_t s = PlaceEmbeddedFiles()) return s;
  for (Pass* p : {&iso, &joliet}) {
    if (uint32_t s = Allocate(*p)) return s;
    if (uint32_t s = WriteFolders(*p)) return s;
    if (uint32_t s = WritePathTables(*p)) return s;
  }
  if (uint32_t s = FinishSecondFile()) return s;
  // Set before the abort checks, so the caller gets it even when Progress stops the run.
  if (NextFree) *NextFree = Cursor;
  if (Request.Progress && Request.Progress() == 1) return kBridgeAborted;
  // Needs the root locations and path tables of both passes. An abort after this leaves the
  // descriptors in the file.
  if (uint32_t s = WriteDescriptors(iso, joliet, Label)) return s;
  if (Request.Progress && Request.Progress() == 1) return kBridgeAborted;
  return 0;
}
}  // namespace

uint32_t MakeIsoImage(UdfVolumeHandle* Handle, HANDLE File, const IsoBridgeRequest& Request, uint32_t* NextFree) {
  DirectoryTree* tree = GetTree(Handle);
  if (!tree) return kUdfWrongState;
  if (Request.AreaFirst < 22) return kBridgeNoRoom;  // the descriptors' blocks come first
  // The bridge's own methods don't catch allocation failures; a bad_alloc from them ends here as a
  // status, with blocks already written left as they are.
  try {
    Bridge bridge(*tree, File, Request);
    return bridge.Run(*GetVolumeLabel(Handle), NextFree);
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  }
}

}  // namespace image
