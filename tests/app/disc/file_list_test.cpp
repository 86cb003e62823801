// The file list handed to another application: well-formed UTF-8 XML whatever the names hold,
// judged by an XML tool of the host, with every file of a drop in the order of the scan.
#include <disc/file_list.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hand_off_machine.h"

namespace {

constexpr char kFolder[] = "C:\\List Test";

// What the host's XML tool makes of an XPath expression over the machine file at Path.
std::string XPathOf(const std::string& Path, const std::string& Expression) {
  std::string host = Path.substr(3);
  for (char& c : host)
    if (c == '\\') c = '/';
  const std::string command = "xmllint --xpath '" + Expression + "' '" +
                              (std::filesystem::path(test::TestMachine()) / "drive_c" / host).string() + "' 2>&1";
  std::string out;
  if (FILE* tool = popen(command.c_str(), "r")) {
    std::array<char, 512> piece;
    while (size_t n = fread(piece.data(), 1, piece.size(), tool)) out.append(piece.data(), n);
    pclose(tool);
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class FileList : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    CreateDirectoryA(kFolder, nullptr);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(test::TestMachine()) / "drive_c" / "List Test", ignored);
  }
};

TEST_F(FileList, NamesAreEscapedAndWrittenAsUtf8) {
  const std::string list = std::string(kFolder) + "\\FileList.XML";
  // Windows-1252 names: e acute, the euro sign, and every character XML gives a meaning.
  const std::vector<std::string> names = {"C:\\plain.mp3", "C:\\Tom & Jerry <live> \"1\" 'x'.mp3",
                                          "C:\\caf\xE9 \x80.mp3"};
  ASSERT_TRUE(disc::WriteFileList(names, list));
  EXPECT_EQ("3", XPathOf(list, "count(/FileList/File)"));
  const char* expected[] = {"C:\\plain.mp3", "C:\\Tom & Jerry <live> \"1\" 'x'.mp3", "C:\\caf\xC3\xA9 \xE2\x82\xAC.mp3"};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(expected[i], XPathOf(list, "string(/FileList/File[" + std::to_string(i + 1) + "]/@path)"));
  EXPECT_EQ(0u, test::ReadText(list).find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<FileList>\r\n\t<File "));
  // A file that cannot be made is reported, not written.
  EXPECT_FALSE(disc::CreateInfoFile("C:\\List Test\\missing\\FileList.XML"));
  EXPECT_FALSE(disc::AppendInfoLine("Q:\\none\\FileList.XML", "x"));
}

TEST_F(FileList, ADropIsListedWithItsFoldersWalked) {
  ASSERT_TRUE(CreateDirectoryA("C:\\List Test\\album", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\List Test\\album\\cd2", nullptr));
  for (const char* file : {"C:\\List Test\\one.mp3", "C:\\List Test\\album\\.hidden.mp3", "C:\\List Test\\album\\cd2\\b.mp3"})
    ASSERT_TRUE(test::WriteText(file, "x"));
  HDROP drop = test::DropOf({"C:\\List Test\\album", "C:\\List Test\\one.mp3", "C:\\List Test\\gone.mp3"});
  EXPECT_EQ((std::vector<std::string>{"C:\\List Test\\one.mp3", "C:\\List Test\\album\\.hidden.mp3",
                                      "C:\\List Test\\album\\cd2\\b.mp3"}),
            disc::ListDroppedFiles(drop));
  const std::string list = disc::FileListPath();
  ASSERT_NE("", list);
  ASSERT_TRUE(disc::WriteFileList(drop, list));
  EXPECT_NE(std::string::npos, test::ReadText(list).find("<File path=\"C:\\List Test\\one.mp3\"/>"));
  DeleteFileA(list.c_str());
  GlobalFree(drop);
}

}  // namespace
