// The machine's operator at work: media put into and taken out of the recorder, as a person at
// the machine would, each command run to its end.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "machine_environment.h"
#include "udf_judges.h"
#include "program_runs.h"

namespace test {

// A command of the machine's operator ("insert E: E.img", "remove E:"), run to its end.
inline void OperateMachine(const std::string& Command) {
  const std::string host = std::string(MACHINE_HOST_PATH) + " --machine " + TestMachine();
  EXPECT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, host + " " + Command)) << Command;
}

// A new blank disc of Kind ("CD-RW", "DVD+RW" ...) in the recorder E:, seen by the core.
inline void InsertNewDisc(const std::string& Name, const char* Kind) {
  const auto media = std::filesystem::path(TestMachine()) / "media";
  std::error_code ignored;
  std::filesystem::remove(media / (Name + ".img"), ignored);
  std::filesystem::remove(media / (Name + ".state"), ignored);
  OperateMachine("insert E: " + Name + ".img --new " + Kind);
  ASSERT_TRUE(RecorderSettles("the new disc in E:"));
}

// A freshly formatted CD-RW of Blocks blocks (a UDF volume mkudffs made, no code of ours) in
// the recorder E:, mounted.
inline void InsertFormattedDisc(const std::string& Name, uint32_t Blocks = 8192) {
  const std::filesystem::path media = std::filesystem::path(TestMachine()) / "media";
  const std::string image = (media / (Name + ".img")).string();
  std::error_code ignored;
  std::filesystem::remove(image, ignored);
  std::filesystem::remove(media / (Name + ".state"), ignored);
  ASSERT_TRUE(testtools::RunTool("truncate -s " + std::to_string(uint64_t(Blocks) * 2048) + " " +
                                 testtools::ShellQuoted(image)) &&
              testtools::RunTool("mkudffs --blocksize=2048 --media-type=cdrw --udfrev=2.01 --label=DROPS " +
                                 testtools::ShellQuoted(image) + " " + std::to_string(Blocks)));
  OperateMachine("insert E: " + Name + ".img --as CD-RW");
  ASSERT_TRUE(RecorderSettles("the formatted CD-RW in E:"));
}

// A disc of Kind ("CD-RW", "DVD+RW", "CD-R") whose session is closed, holding the ISO 9660
// image genisoimage made of the folder Tree (no code of ours) under Label, in the recorder E:.
// Appendable leaves a write-once disc open to more sessions.
inline void InsertClosedIsoDisc(const std::string& Name, const std::string& Label, const std::string& Tree,
                                const std::string& Kind = "CD-RW", bool Appendable = false) {
  const std::filesystem::path media = std::filesystem::path(TestMachine()) / "media";
  const std::string image = (media / (Name + ".img")).string();
  std::error_code ignored;
  std::filesystem::remove(image, ignored);
  std::filesystem::remove(media / (Name + ".state"), ignored);
  ASSERT_TRUE(testtools::RunTool("genisoimage -quiet -J -V " + testtools::ShellQuoted(Label) + " -o " +
                                 testtools::ShellQuoted(image) + " " + testtools::ShellQuoted(Tree)));
  OperateMachine("insert E: " + Name + ".img --as " + Kind + (Appendable ? " --appendable" : ""));
  ASSERT_TRUE(RecorderSettles("the closed disc in E:"));
}

// Puts the machine's own disc back in E: however the test that changed it ends.
struct MachineDiscBack {
  MachineDiscBack() = default;
  MachineDiscBack(const MachineDiscBack&) = delete;
  MachineDiscBack& operator=(const MachineDiscBack&) = delete;
  ~MachineDiscBack() {
    OperateMachine("insert E: E.img");
    EXPECT_TRUE(RecorderSettles("the machine's own disc back in E:"));
    // Until something asks for E:'s volume the core may still hold the one of the disc taken
    // out, and a later test would read its label; a look at the volume makes the core check.
    char label[64] = "";
    GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(RecorderSettles("the core's look at the disc put back"));
  }
};

}  // namespace test
