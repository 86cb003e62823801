// Temporary files and disc dumps in the machine's temp folder.
#include <gtest/gtest.h>
#include <image/disc_device.h>
#include <image/disc_transfers.h>
#include <image/memory_drive.h>
#include <image/temp_file.h>

#include <filesystem>
#include <vector>

#include "machine_host_path.h"

namespace {

using namespace image;

using testtools::HostPath;

// Checks that temporary files get distinct names in the temp folder and vanish when their owner is
// destroyed, and that a disc dump can be written back. Names come from the code under test as
// machine paths and pass through HostPath before std::filesystem uses them.
TEST(TempFiles, UniqueNamesInTheTempFolderRemovedOnClose) {
  std::unique_ptr<TempFile> a = TempFile::Create(), b = TempFile::Create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Name(), b->Name());
  EXPECT_EQ(0u, a->Name().rfind(TempFolder() + "\\file_", 0)) << a->Name();
  // Taken before the reset, since the name cannot be asked of a destroyed object.
  const auto path = HostPath(a->Name());
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  a.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempFiles, DiscDumpGoesToTheTempFolderAndRestores) {
  std::vector<uint8_t> image(size_t(96) * 2048);
  for (size_t i = 0; i < image.size(); i += 2048) image[i] = uint8_t(i / 2048 + 1);
  MemoryDrive drive = MemoryDrive::Closed(image);
  DiscDevice device(drive, 4);
  ASSERT_EQ(0u, device.Initialize());
  std::string first, second;
  // The dump reports an error yet still names a file holding the 96 blocks it could read, which
  // the restore below relies on.
  EXPECT_NE(0u, DumpDiscImage(device, &first)) << "the disc ends before 64000 blocks";
  DumpDiscImage(device, &second);
  EXPECT_NE(first, second) << "a second dump never overwrites the first";
  EXPECT_EQ(0u, first.rfind(TempFolder() + "\\", 0)) << first;
  EXPECT_EQ(image.size(), std::filesystem::file_size(HostPath(first)));

  // The blocks were marked 1 to 96, never 0, so clearing them proves the restore wrote the values
  // back.
  for (uint32_t b = 0; b < 96; ++b) drive.Block(b)[0] = 0;
  EXPECT_EQ(0u, RestoreDiscImage(first.c_str(), device));
  EXPECT_EQ(1, drive.Block(0)[0]);
  EXPECT_EQ(96, drive.Block(95)[0]);
  // Unlike a TempFile, a dump stays on disk until it is removed.
  std::filesystem::remove(HostPath(first));
  std::filesystem::remove(HostPath(second));
}

}  // namespace
