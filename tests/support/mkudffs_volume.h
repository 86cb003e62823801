// Volumes made by mkudffs, for tests that read what an independent tool writes or hand our
// own bytes to udfinfo. CI installs udftools; a missing tool is a failure, never a skip.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace testtools {

// Runs a shell command quietly; true when it exits with 0.
inline bool RunTool(const std::string& Command) {
  return std::system((Command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns its standard output ("" when it failed).
inline std::string ToolOutput(const std::string& Command) {
  std::string output;
  if (FILE* pipe = popen((Command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    if (pclose(pipe) != 0) output.clear();
  }
  return output;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> data(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
  return data;
}

inline bool WriteWholeFile(const std::string& Path, const std::vector<uint8_t>& Data) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
  return bool(out);
}

inline bool UdfToolsPresent() { return RunTool("command -v mkudffs") && RunTool("command -v udfinfo"); }

// The bytes of a volume mkudffs makes with Options in the file Path of Blocks blocks; empty
// (and a test failure when the tools are missing) when mkudffs refuses.
inline std::vector<uint8_t> MkudffsVolume(const std::string& Path, const std::string& Options, uint32_t Blocks,
                                          uint32_t BlockSize = 2048) {
  EXPECT_TRUE(UdfToolsPresent()) << "udftools not installed";
  std::error_code ignored;
  std::filesystem::remove(Path, ignored);
  if (!RunTool("truncate -s " + std::to_string(uint64_t(Blocks) * BlockSize) + " " + Path)) return {};
  if (!RunTool("mkudffs --blocksize=" + std::to_string(BlockSize) + " " + Options + " " + Path + " " +
               std::to_string(Blocks)))
    return {};
  return ReadWholeFile(Path);
}

}  // namespace testtools
