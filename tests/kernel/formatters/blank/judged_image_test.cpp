// The empty volume of every layout as readers that no one here wrote see it: the image written
// to a file as the disc will hold it is accepted by udfinfo with its revision, label and
// integrity, and udfclient finds the file set and an empty root.
#include <gtest/gtest.h>

#include "blank_image_fixture.h"
#include "image/first_track.h"
#include "temp_folder.h"
#include "udf_judges.h"

namespace bmfs::test {
namespace {

using testtools::JudgedEntry;

struct JudgedLayout {
  BlankMedium Medium;
  ULONG Revision;
};

std::vector<JudgedLayout> EveryLayout() {
  // One medium of each layout: the others share it with one of these.
  const ULONG judged[] = {0x10, 0x12, 0x18, 0x20, 0x28, 0x80, 0x100, 0x108, 0x200, 0x408, 0x800};
  std::vector<JudgedLayout> layouts;
  for (const BlankMedium& m : kBlankMedia)
    for (ULONG key : judged)
      if (m.Key == key) {
        layouts.push_back({m, OlderRevision(key)});
        layouts.push_back({m, 0x200});
      }
  return layouts;
}

std::string RevisionText(ULONG Revision) {
  char text[16];
  snprintf(text, sizeof(text), "%x.%02x", Revision >> 8, Revision & 0xFF);
  return text;
}

class JudgedBlankImage : public ::testing::TestWithParam<JudgedLayout> {};

TEST_P(JudgedBlankImage, ReadersFindAnEmptyVolume) {
  const JudgedLayout& l = GetParam();
  BuiltImage b(l.Medium.Key, l.Medium.Capacity, l.Revision);
  ASSERT_EQ(0, b.Status);
  // A write-once image gets what readers look for before its anchor at 512 when it is written.
  if (l.Medium.WriteOnce) {
    ASSERT_TRUE(AddFirstTrackStructures(b.Image, USHORT(l.Revision)));
  }
  testtools::TempFolder folder;
  const std::string path = folder.Path + "/blank.udf";
  ASSERT_TRUE(WriteImageFile(b.Image, path, l.Medium.WriteOnce ? b.Image->BlockCount : l.Medium.Capacity));

  const testtools::UdfInfoReport info = testtools::UdfInfo(path);
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ(RevisionText(l.Revision), info.Revision) << info.Output;
  EXPECT_EQ("Korvane", info.Label) << info.Output;
  // udfinfo takes a volume with a virtual allocation table as closed: the table is its state.
  EXPECT_EQ("closed", info.Integrity) << info.Output;
  if (l.Medium.WriteOnce) {
    EXPECT_EQ(std::to_string(b.Image->BlockCount - 1), info.Value("vatblock"));
  }

  const auto entries = testtools::UdfClientList(path);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(std::vector<JudgedEntry>{}, *entries);
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, JudgedBlankImage, ::testing::ValuesIn(EveryLayout()),
                         [](const ::testing::TestParamInfo<JudgedLayout>& I) {
                           std::string name = I.param.Medium.Name;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) {
                               c = '_';
                             }
                           return name + "_" + std::to_string(I.param.Revision >> 8) + "_" +
                                  std::to_string((I.param.Revision >> 4) & 0xF) + std::to_string(I.param.Revision & 0xF);
                         });

}  // namespace
}  // namespace bmfs::test
