// The console framework run in this process as the program runs it: its output captured, its
// input given, and its state as a newly started program has it.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <console.h>

namespace test {

struct ConsoleRun : ::testing::Test {
  void SetUp() override {
    console::ConResetRun();
    Out = open_memstream(&Buffer, &Size);
    ASSERT_NE(nullptr, Out);
    console::ConSetStreams(Out, nullptr);
    char folder[] = "/tmp/console_tests_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    Folder = folder;
  }
  void TearDown() override {
    console::ConSetStreams(nullptr, nullptr);
    if (In) fclose(In);
    fclose(Out);
    free(Buffer);
    std::system(("rm -rf " + Folder).c_str());
  }
  // Everything written so far.
  std::string Output() {
    fflush(Out);
    return std::string(Buffer, Size);
  }
  // Runs the program's main routine with these arguments; its exit code.
  int Main(std::vector<std::string> Arguments) {
    Arguments.insert(Arguments.begin(), "ZEV");
    std::vector<char*> words;
    for (std::string& a : Arguments) words.push_back(a.data());
    words.push_back(nullptr);
    return console::ConMain(static_cast<int>(Arguments.size()), words.data());
  }
  // Writes a script file in the test's folder; its path.
  std::string Script(const std::string& Name, const std::string& Text) {
    const std::string path = Folder + "/" + Name;
    std::ofstream(path) << Text;
    return path;
  }
  // What the framework reads when it reads its input.
  void GiveInput(const std::string& Text) {
    InputText = Text;
    In = fmemopen(InputText.data(), InputText.size(), "r");
    console::ConSetStreams(Out, In);
  }

  FILE* Out = nullptr;
  FILE* In = nullptr;
  char* Buffer = nullptr;
  size_t Size = 0;
  std::string Folder, InputText;
};

}  // namespace test
