// The file list handed to another application: well-formed UTF-8 XML whatever the names hold,
// judged by an XML parser of its own, with every file of a drop in the order of the scan.
#include <disc/file_list.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <expat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hand_off_machine.h"

namespace {

constexpr char kFolder[] = "C:\\List Test";

// The path of each File element of the list at Path, as an XML parser of its own reads them;
// a document it refuses (not well-formed, not UTF-8) gives its error instead.
std::vector<std::string> PathsRead(const std::string& Path) {
  const std::string text = test::ReadText(Path);
  std::vector<std::string> paths;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &paths);
  XML_SetStartElementHandler(parser, [](void* Data, const XML_Char* Name, const XML_Char** Pairs) {
    if (std::strcmp(Name, "File") != 0) return;
    for (; Pairs[0]; Pairs += 2)
      if (std::strcmp(Pairs[0], "path") == 0) static_cast<std::vector<std::string>*>(Data)->push_back(Pairs[1]);
  });
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK)
    paths = {std::string("<refused: ") + XML_ErrorString(XML_GetErrorCode(parser)) + ">"};
  XML_ParserFree(parser);
  return paths;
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
  EXPECT_EQ((std::vector<std::string>{"C:\\plain.mp3", "C:\\Tom & Jerry <live> \"1\" 'x'.mp3",
                                      "C:\\caf\xC3\xA9 \xE2\x82\xAC.mp3"}),
            PathsRead(list));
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
  HDROP drop = test::MakeDrop({"C:\\List Test\\album", "C:\\List Test\\one.mp3"});
  EXPECT_EQ((std::vector<std::string>{"C:\\List Test\\one.mp3", "C:\\List Test\\album\\.hidden.mp3",
                                      "C:\\List Test\\album\\cd2\\b.mp3"}),
            disc::ListDroppedFiles(drop));
  const std::string list = disc::FileListPath();
  ASSERT_NE("", list);
  ASSERT_TRUE(disc::WriteFileList(drop, list));
  EXPECT_NE(std::string::npos, test::ReadText(list).find("<File path=\"C:\\List Test\\one.mp3\"/>"));
  DeleteFileA(list.c_str());
  GlobalFree(drop);

  // A dropped name that is gone ends the list where the drop's scan ends.
  HDROP gone = test::MakeDrop({"C:\\List Test\\one.mp3", "C:\\List Test\\gone.mp3", "C:\\List Test\\album"});
  EXPECT_EQ(std::vector<std::string>{"C:\\List Test\\one.mp3"}, disc::ListDroppedFiles(gone));
  GlobalFree(gone);
}

}  // namespace
