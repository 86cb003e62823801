// A whole ISO 9660 image, made by an independent tool, laid on the medium and read back from
// the medium's image file by two other independent readers.
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <temp_folder.h>

#include "optical_machine.h"

namespace {

// Asks the shell to resolve the name; its exit status is 0 only when it finds the tool.
bool HaveTool(const char* Name) {
  return std::system((std::string("command -v ") + Name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command line; its standard output, and whether it exited with 0.
bool RunCommand(const std::string& Command, std::string* Output) {
  // Error output is merged in, so a failed assertion can print what the tool complained about.
  FILE* p = popen((Command + " 2>&1").c_str(), "r");
  if (!p) return false;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) Output->append(buffer, n);
  // pclose gives the wait status, which is 0 only for a normal exit with code 0.
  return pclose(p) == 0;
}

// A file that cannot be opened gives an empty vector, so callers have to check the size or the
// content.
std::vector<UCHAR> ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

using IsoImage = OpticalMachine;

TEST_F(IsoImage, ImageMadeElsewhereReadsBackFromTheMedium) {
  for (const char* tool : {"genisoimage", "isoinfo", "xorriso"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  testtools::TempFolder work;
  std::filesystem::create_directories(work.Path + "/tree/docs");
  std::ofstream(work.Path + "/tree/README.TXT") << "an image laid by the optical layer\n";
  // 5000 bytes take three 2048-byte sectors, the last holding 904. Both streams are temporaries,
  // closed at the end of their statements, so the files are complete before genisoimage reads
  // them.
  std::ofstream(work.Path + "/tree/docs/NOTES.TXT") << std::string(5000, 'n');
  std::string out;
  ASSERT_TRUE(RunCommand("genisoimage -quiet -V OPTICAL_TEST -R -o " + work.Path + "/made.iso " + work.Path + "/tree", &out))
      << out;
  const std::vector<UCHAR> image = ReadFile(work.Path + "/made.iso");
  ASSERT_FALSE(image.empty());
  // Not a whole number of frames: the last one is padded.
  ASSERT_NE(0u, (image.size() / 2048) % 32);

  Boot("CD-R");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    // The size goes in as bytes, not blocks.
    EXPECT_TRUE(o->Table.WriteIsoImage(o, static_cast<ULONG>(image.size()), image.data()));
    EXPECT_TRUE(o->Table.CloseSession(o, TRUE));
    o->Table.Close(o);
    // The session is closed and the medium let go before the outside tools open its image file.
    OpioCloseMedia(o, 0);
  });
  std::string info;
  ASSERT_TRUE(RunCommand("isoinfo -d -i " + ImagePath(), &info)) << info;
  // The label given to genisoimage with -V has to come back from the medium.
  EXPECT_NE(std::string::npos, info.find("Volume id: OPTICAL_TEST")) << info;
  std::string listing;
  ASSERT_TRUE(RunCommand("xorriso -indev " + ImagePath() + " -find / -type f", &listing)) << listing;
  EXPECT_NE(std::string::npos, listing.find("/README.TXT")) << listing;
  EXPECT_NE(std::string::npos, listing.find("/docs/NOTES.TXT")) << listing;
  std::string content;
  // xorriso copies files out of an image only with osirrox switched on.
  ASSERT_TRUE(RunCommand("xorriso -indev " + ImagePath() + " -osirrox on -extract /docs/NOTES.TXT " + work.Path +
                      "/NOTES.TXT",
                  &content))
      << content;
  const std::vector<UCHAR> notes = ReadFile(work.Path + "/NOTES.TXT");
  // Checks the length too: padding left on the last sector would make the file longer than 5000.
  EXPECT_EQ(std::string(5000, 'n'), std::string(notes.begin(), notes.end()));
}

TEST_F(IsoImage, EmptyImageIsRefused) {
  Boot("CD-R");
  OpioDrive* o = Layer();
  InCore([&] {
    UCHAR byte = 0;
    // Each call has one bad argument: first a zero size with a valid pointer, then a whole block's
    // size with a null one.
    EXPECT_FALSE(o->Table.WriteIsoImage(o, 0, &byte));
    EXPECT_FALSE(o->Table.WriteIsoImage(o, 2048, nullptr));
  });
}

}  // namespace
