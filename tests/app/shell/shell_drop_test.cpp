// A right-drag of files of C: onto the disc in E: in the stand-in shell: the extension hands
// the drop to the running application, whose copy puts the files on the disc, and the shell's
// own copy is cancelled.
#include <disc/shell_drop_data.h>
#include <gtest/gtest.h>
#include <shell32/file_operation.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../platform/shell32/machine_files.h"
#include "machine_operator.h"
#include "shell_with_extension.h"

namespace {

constexpr char kSource[] = "C:\\DropSource";

// What the application does with a drop it was handed: each named file copied into the target.
void CopyAsTheApplication(const std::vector<uint8_t>& Block) {
  const std::string target = reinterpret_cast<const char*>(Block.data() + disc::kShellDropTargetAt);
  for (size_t at = disc::kShellDropListAt + disc::kShellDropHeaderSize; at < Block.size() && Block[at];) {
    const std::string name = reinterpret_cast<const char*>(Block.data() + at);
    at += name.size() + 1;
    const std::string into = target + name.substr(name.find_last_of('\\') + 1);
    EXPECT_TRUE(CopyFileA(name.c_str(), into.c_str(), FALSE)) << name << " -> " << into;
  }
}

class ShellDropOntoE : public test::ShellWithTovShell {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryA(kSource, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    test::InsertFormattedDisc("shell-drop");
    ShellWithTovShell::SetUp();
  }
  void TearDown() override {
    ShellWithTovShell::TearDown();
    for (const std::string& f : Files) DeleteFileA((std::string(kSource) + "\\" + f).c_str());
    RemoveDirectoryA(kSource);
  }
  std::vector<std::string> Files = {"a.txt", "b.txt"};
  test::MachineDiscBack DiscBack;
};

TEST_F(ShellDropOntoE, DroppedFilesReachTheDiscThroughTheApplication) {
  test::AppWindowStandIn app;
  std::vector<std::string> names;
  for (const std::string& f : Files) {
    names.push_back(std::string(kSource) + "\\" + f);
    ASSERT_TRUE(test::WriteText(names.back(), "contents of " + f));
  }
  ASSERT_EQ("ok\n", Ask("answer popupmenu|*|Copy Here"));
  const std::string said = Ask("drop E:\\|" + names[0] + "|" + names[1], [] { test::AppWindowStandIn::Pump(); });
  EXPECT_NE(std::string::npos, said.find("copied 1, some held back by a copy hook\nok\n")) << said;
  ASSERT_EQ(1u, app.CopyDataSeen().size()) << said;
  const auto& sent = app.CopyDataSeen()[0];
  EXPECT_EQ(WPARAM(FO_COPY), sent.W);
  EXPECT_EQ(test::DropBlockFor(names, "E:\\", FO_COPY), sent.Bytes);
  EXPECT_FALSE(test::Exists("C:\\~KRVTMP"));
  EXPECT_FALSE(test::Exists("E:\\~KRVTMP")) << "the shell copied nothing";

  CopyAsTheApplication(sent.Bytes);
  for (const std::string& f : Files) EXPECT_EQ("contents of " + f, test::ReadText("E:\\" + f));
}

}  // namespace
