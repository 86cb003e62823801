// Write-once volumes with a few descriptors changed at random (resealed, most of them, so that
// the change reaches the parsing behind the tag): the mount declines the volume or takes it,
// and whatever it takes lists and reads to the end. Nothing crashes, runs past a buffer or
// hangs.
#include <functional>
#include <string>
#include <tuple>

#include "mkudffs_media.h"
#include "mkudffs_volume.h"
#include "mount_machine.h"
#include "temp_folder.h"
#include "vat_volume_image.h"

namespace {

using udfa::test::VatVolumeImage;
using Image = std::vector<uint8_t>;

constexpr int kVariantsPerVolume = 24;
constexpr ULONGLONG kMostBytesRead = 1 << 20;
constexpr int kDeepestFolder = 4;

struct Source {
  const char* Name;
  const char* Profile;
  std::function<Image()> Make;
};

// mkudffs's image up to its last written block, where its table is.
Image MkudffsImage(const std::string& Options) {
  testtools::TempFolder folder;
  Image image = testtools::MkudffsVolume(folder.Path + "/volume.udf", Options, 8192);
  size_t end = image.size() / VatVolumeImage::kBlock;
  while (end && udf::IsFilledWith(image.data() + (end - 1) * VatVolumeImage::kBlock, VatVolumeImage::kBlock, 0)) end--;
  image.resize(end * VatVolumeImage::kBlock);
  return image;
}

const Source kSources[] = {
    {"Table", "CD-R", [] { return VatVolumeImage().Bytes; }},
    {"Metadata", "BD-R", [] { return VatVolumeImage(VatVolumeImage::MetadataForm{}).Bytes; }},
    {"MetadataBesideTable", "BD-R",
     [] { return VatVolumeImage(VatVolumeImage::MetadataBesideVirtualForm{}).Bytes; }},
    {"MkudffsCdr", "CD-R", [] { return MkudffsImage("--media-type=cdr --udfrev=2.01"); }},
    {"MkudffsBdr", "BD-R", [] { return MkudffsImage("--media-type=bdr --udfrev=2.50"); }},
};

class FuzzedWriteOnceVolume : public MountMachine, public testing::WithParamInterface<std::tuple<Source, int>> {
 protected:
  // Every folder's names looked up, and every file of a sane size read, a few folders deep.
  void Walk(const std::u16string& Path, ULONG Folder, int Depth) {
    for (const std::u16string& name : Children(Folder)) {
      const std::u16string path = Path.empty() ? name : Path + u"/" + name;
      ULONG node = 0;
      if (!Lookup(path, &node)) continue;
      const udf::NodeHeader header = Header(node);
      if (header.Kind == udf::NODE_DIRECTORY) {
        if (Depth < kDeepestFolder && node != Folder) Walk(path, node, Depth + 1);
      } else if (header.Size <= kMostBytesRead) {
        FileBytes(node);
      }
    }
  }
};

TEST_P(FuzzedWriteOnceVolume, IsDeclinedOrReadToTheEnd) {
  const auto& [source, index] = GetParam();
  const Image made = source.Make();
  ASSERT_FALSE(made.empty());
  const testtools::FuzzedImage variant =
      testtools::FuzzedVariant(made, uint32_t(std::hash<std::string>()(source.Name)), uint32_t(index));
  SCOPED_TRACE(variant.Changes);
  Insert(variant.Bytes, source.Profile);
  bool mounted = false;
  ASSERT_TRUE(MountIt(&mounted)) << "a damaged volume is no failure of the drive";
  if (mounted) Walk(u"", udf::kRootNode, 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, FuzzedWriteOnceVolume,
                         testing::Combine(testing::ValuesIn(kSources), testing::Range(0, kVariantsPerVolume)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param).Name) + "_" +
                                  std::to_string(std::get<1>(Info.param));
                         });

}  // namespace
