// The UDF volume of a disc's last session, recognised and read into a DirectoryTree: the
// anchor, the volume descriptor sequence, the partition (plain, sparable or virtual), the file
// set and then every folder breadth first. Everything read from the disc is checked before it
// is used; a malformed volume gives a reader code, never a read past what was read.
#pragma once
#include <udf/ecma167.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "image/block_cache.h"
#include "image/disc_device.h"
#include "image/udf_tree.h"

namespace image {

// The reader's codes (0 is success).
enum UdfReadCode : int {
  kUdfNoMemory = 1,
  kUdfDeviceFailed = 2,        // session, track or a needed block could not be read
  kUdfBadAddress = 3,          // a block maps outside its partition, the VAT or the disc
  kUdfBadEntry = 5,            // a folder's or file's entry is missing, malformed or too large
  kUdfWrongState = 8,
  kUdfAnchorUnreadable = 1001,
  kUdfNoAnchor = 1003,
  kUdfNoDescriptorSequence = 1004,
  kUdfNoNextWritable = 1006,
  kUdfNoFileSet = 1007,
};

class UdfVolume {
 public:
  // Recognises the volume on an initialised device; 0 or a UdfReadCode.
  static int Open(DiscDevice& Device, std::unique_ptr<UdfVolume>* Out);
  ~UdfVolume();

  // Reads every folder breadth first; 0 or a code. Once only (kUdfWrongState after).
  int ReadTree();
  const DirectoryTree& Tree() const { return Tree_; }
  DirectoryTree& Tree() { return Tree_; }
  // A file's bytes; 0 or a code.
  int ReadFile(uint32_t Node, std::vector<uint8_t>* Data);

  uint16_t Revision() const { return Revision_; }
  uint32_t PartitionStart() const;
  uint32_t SessionStart() const { return SessionStart_; }
  uint32_t AnchorBlock() const { return Anchor_; }
  // The logical volume identifier of the file set descriptor; empty when it had none.
  const std::u16string& FileSetLabel() const { return FileSetLabel_; }
  // The extents of the unallocated space descriptor; none when the sequence had none.
  const std::vector<udf::ExtentAd>& UnallocatedExtents() const { return UnallocatedExtents_; }
  // The bits (1 = free) of the space bitmap the first partition's descriptor names; 0 or a
  // code (no bitmap, a virtual partition, or a bitmap that fails its checks).
  int ReadSpaceBitmap(std::vector<uint8_t>* Bits);

 private:
  struct Partition;
  explicit UdfVolume(DiscDevice& Device);
  int Recognise();
  int FindAnchor(udf::ExtentAd* Main, udf::ExtentAd* Reserve);
  int ReadSequence(const udf::ExtentAd& Extent);
  void ReadUnallocatedExtents(const std::vector<uint8_t>& Block, uint32_t At);
  int SetUpPartitions();
  int LoadSparingTable(Partition& P, const uint8_t* Map);
  int LoadVat(Partition& P);
  int MapBlock(uint16_t PartitionRef, uint32_t Block, uint32_t* Physical) const;
  int ReadLogicalBlock(uint16_t PartitionRef, uint32_t Block, std::vector<uint8_t>* Out);
  int ReadEntry(const udf::LongAd& Icb, TreeNode* Node);
  void LocateExtents(TreeNode* Node) const;
  int ReadData(const TreeNode& Node, std::vector<uint8_t>* Data, uint64_t Limit);
  int ReadDirectory(uint32_t Index, std::vector<uint32_t>* Folders);

  DiscDevice& Device_;
  BlockCache Cache_;
  DirectoryTree Tree_;
  bool TreeRead_ = false;
  uint32_t SessionStart_ = 0, LastRecorded_ = 0, Anchor_ = 0;
  uint16_t Revision_ = 0;
  std::vector<uint8_t> Lvd_;  // the logical volume descriptor's block
  std::vector<std::vector<uint8_t>> PartitionDescriptors_;
  std::vector<udf::ExtentAd> UnallocatedExtents_;
  std::vector<Partition> Partitions_;  // by partition reference
  udf::LongAd RootIcb_{};
  std::u16string FileSetLabel_;
  std::unordered_set<uint64_t> VisitedFolders_;
};

}  // namespace image
