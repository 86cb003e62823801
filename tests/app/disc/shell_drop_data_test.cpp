// The block that hands the shell's dropped files to the main window, and the drop measure.
#include <disc/shell_drop_data.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The explicit length keeps embedded zeros in the string. Nothing checks the range, so a caller
// must first know the block reaches At + Size.
std::string Bytes(const std::vector<uint8_t>& Block, size_t At, size_t Size) {
  return std::string(reinterpret_cast<const char*>(Block.data()) + At, Size);
}

TEST(ShellDropData, OneFileOntoADriveRootMakesThe295ByteBlock) {
  const std::vector<uint8_t> block = disc::BuildShellDropData({"C:\\a.txt"}, "D:\\");
  // 4 for the operation, 260 for the target, 20 for the header and 11 for the eight-character name
  // with three zeros.
  ASSERT_EQ(295u, block.size());
  EXPECT_EQ(std::string(4, '\0'), Bytes(block, 0, 4)) << "operation 0";
  EXPECT_EQ(std::string("D:\\") + std::string(257, '\0'), Bytes(block, 4, 260));
  const std::string header = Bytes(block, 264, 20);
  // The offset counts from the header's own start, so the names begin at 264 + 20 = 284.
  EXPECT_EQ(std::string("\x14\0\0\0", 4), header.substr(0, 4)) << "pFiles 20";
  EXPECT_EQ(std::string(16, '\0'), header.substr(4)) << "no point, ANSI names";
  EXPECT_EQ(std::string("C:\\a.txt\0\0\0", 11), Bytes(block, 284, 11));
}

TEST(ShellDropData, ListsKeepTheirOrderAndBoundsHold) {
  const std::vector<uint8_t> two = disc::BuildShellDropData({"C:\\b", "", "C:\\dir\\x"}, "E:\\disc\\folder");
  // 284 bytes before the names, each name with its terminator (4 + 1 and 8 + 1), then two closing
  // zeros: 300.
  ASSERT_EQ(286u + 5 + 9, two.size()) << "the empty name is left out";
  EXPECT_EQ(std::string("C:\\b\0C:\\dir\\x\0\0", 15), Bytes(two, 284, 15));

  // 403 characters for a 260-byte field: 259 survive, and the last byte stays a terminator.
  const std::string longTarget = "E:\\" + std::string(400, 'x');
  const std::vector<uint8_t> cut = disc::BuildShellDropData({"C:\\b"}, longTarget);
  EXPECT_EQ(longTarget.substr(0, 259) + '\0', Bytes(cut, 4, 260));
  EXPECT_EQ(std::string("\x14\0\0\0", 4), Bytes(cut, 264, 4)) << "the header is untouched";
}

TEST(ShellDropData, TheDropMeasure) {
  const struct {
    const char* Target;
    std::vector<std::string> Names;
    // Name lengths plus one between neighbours: 4 + 1 + 5 = 10. A single name on the target's
    // drive makes the whole list 0.
    size_t Measure;
  } rows[] = {
      {"D:\\", {"C:\\a.txt"}, 8},
      {"D:\\", {"C:\\"}, 3},  // below 4: too short to capture
      {"D:\\folder", {"D:\\x"}, 0},  // within one drive
      {"E:\\", {"C:\\a", "C:\\bc"}, 10},
      {"E:\\", {"C:\\a", "E:\\bc"}, 0},
      {"E:\\", {}, 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.Measure, disc::MeasureDropList(row.Target, row.Names)) << row.Target << " " << row.Names.size();
}

}  // namespace
