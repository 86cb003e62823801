// Readers of UDF volumes that no one here wrote, for tests that have them judge our volumes and
// write files onto volumes we then read: udfinfo (udftools), udfclient and 7zz (7zip). CI
// installs them; a missing tool, a refusal, a timeout or an answer we cannot parse is a test
// failure, never a skip. Every tool runs under `timeout`, so a tool that hangs on a bad volume
// fails the test instead of stopping it.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mkudffs_volume.h"
#include "temp_folder.h"

namespace testtools {

// Long enough for a large volume on a loaded machine; a tool that takes longer has hung.
constexpr int kJudgeTimeoutSeconds = 120;
// Folder depth at which a listing stops: deeper trees than this are a loop in the volume.
constexpr int kJudgeListDepthLimit = 64;
constexpr uint32_t kJudgeBlockSize = 2048;

// What a tool said on both its outputs and how it ended.
struct ToolRun {
  int Status = -1;  // the exit status; -1 when it did not exit normally
  std::string Output;
  bool TimedOut() const { return Status == 124 || Status == 137; }
};

// A word for the shell, whatever characters it holds.
inline std::string ShellQuoted(const std::string& Text) {
  std::string quoted = "'";
  for (char c : Text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs Command under the judges' timeout with Input (a file, or nothing) on its standard input.
inline ToolRun RunJudge(const std::string& Command, const std::string& InputFile = "/dev/null") {
  ToolRun run;
  const std::string line = "timeout -k 5 " + std::to_string(kJudgeTimeoutSeconds) + " " + Command + " <" +
                           ShellQuoted(InputFile) + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.Output.append(buffer, n);
  const int status = pclose(pipe);
  run.Status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline bool ToolPresent(const std::string& Name) { return RunTool("command -v " + Name); }

// Fails the test (once per call) when the tool is missing; true when it is there.
inline bool RequireTool(const std::string& Name) {
  const bool present = ToolPresent(Name);
  EXPECT_TRUE(present) << Name << " is not installed (scripts/setup.sh installs it)";
  return present;
}

// Deterministic bytes of a file.
inline std::vector<uint8_t> PatternBytes(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> bytes(Size);
  std::mt19937 rng(Seed);
  for (uint8_t& b : bytes) b = uint8_t(rng());
  return bytes;
}

// ---- udfinfo -------------------------------------------------------------------------------

struct UdfInfoReport {
  bool Accepted = false;  // udfinfo recognised a UDF volume and described it
  std::map<std::string, std::string> Fields;  // every "key=value" line as it stands
  std::string Label, Revision, Integrity;      // "label", "udfrev" ("2.01"), "integrity" ("closed")
  uint64_t Blocks = 0, UsedBlocks = 0, FreeBlocks = 0;
  uint64_t Files = 0, Directories = 0;
  // The areas it found: "start=257, blocks=3480, type=PSPACE".
  struct Area {
    uint64_t Start = 0, Blocks = 0;
    std::string Type;  // VRS, MVDS, RVDS, LVID, ANCHOR, PSPACE, SSPACE (spare), STABLE (sparing table) ...
  };
  std::vector<Area> Areas;
  std::string Output;  // the whole answer, for failure messages

  // A sparable partition, which 7zz does not read.
  bool Sparable() const {
    return std::any_of(Areas.begin(), Areas.end(), [](const Area& A) { return A.Type == "STABLE"; });
  }
  const Area* FirstArea(const std::string& Type) const {
    for (const Area& a : Areas)
      if (a.Type == Type) return &a;
    return nullptr;
  }

  std::string Value(const std::string& Key) const {
    auto it = Fields.find(Key);
    return it == Fields.end() ? "" : it->second;
  }
};

inline uint64_t ParsedCount(const std::string& Text) {
  if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos || Text.size() > 19) return 0;
  return std::stoull(Text);
}

// The revision udfinfo prints ("2.01") as the volume records it (0x0201); 0 when malformed.
inline uint16_t RevisionFromUdfInfo(const std::string& Text) {
  if (Text.size() != 4 || Text[1] != '.' || !isdigit(Text[0]) || !isdigit(Text[2]) || !isdigit(Text[3])) return 0;
  return uint16_t(((Text[0] - '0') << 8) | ((Text[2] - '0') << 4) | (Text[3] - '0'));
}

inline UdfInfoReport UdfInfo(const std::string& Image) {
  UdfInfoReport report;
  if (!RequireTool("udfinfo")) return report;
  const ToolRun run = RunJudge("udfinfo " + ShellQuoted(Image));
  report.Output = run.Output;
  size_t at = 0;
  while (at < run.Output.size()) {
    size_t end = run.Output.find('\n', at);
    if (end == std::string::npos) end = run.Output.size();
    const std::string line = run.Output.substr(at, end - at);
    at = end + 1;
    const size_t equals = line.find('=');
    static const std::regex area(R"(^start=([0-9]+), blocks=([0-9]+), type=([A-Z]+)$)");
    std::smatch m;
    if (std::regex_match(line, m, area)) {
      report.Areas.push_back({ParsedCount(m[1]), ParsedCount(m[2]), m[3]});
      continue;
    }
    // Warnings ("udfinfo: Warning: ...") are not fields.
    if (equals == std::string::npos || line.find(' ') < equals) continue;
    report.Fields.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  report.Accepted = run.Status == 0 && report.Fields.count("blocksize") != 0;
  report.Label = report.Value("label");
  report.Revision = report.Value("udfrev");
  report.Integrity = report.Value("integrity");
  report.Blocks = ParsedCount(report.Value("blocks"));
  report.UsedBlocks = ParsedCount(report.Value("usedblocks"));
  report.FreeBlocks = ParsedCount(report.Value("freeblocks"));
  report.Files = ParsedCount(report.Value("numfiles"));
  report.Directories = ParsedCount(report.Value("numdirs"));
  return report;
}

// ---- udfclient -----------------------------------------------------------------------------
// udfclient reads its commands from standard input; a script ending in "quit" makes it a
// batch tool. Its answers to each command follow the prompt "UDF> ", so the output splits into
// one piece per command. Paths inside the volume are below a first folder named after the
// logical volume; names go in double quotes (a name holding a double quote cannot be said).

struct JudgedEntry {
  std::string Path;  // "docs/a.txt", relative to the root of the volume
  uint64_t Size = 0;
  bool Directory = false;
  bool operator<(const JudgedEntry& Other) const { return Path < Other.Path; }
  bool operator==(const JudgedEntry& Other) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const JudgedEntry& E) {
  return Out << (E.Directory ? "dir " : "file ") << E.Path << " (" << E.Size << ")";
}

constexpr char kUdfClientPrompt[] = "UDF> ";

struct UdfClientSession {
  bool Ran = false;                    // the tool ran to its end within the timeout
  std::vector<std::string> Answers;    // Answers[i] is what command i printed
  std::string Output;
};

inline std::string UdfClientQuoted(const std::string& Name) { return "\"" + Name + "\""; }

inline bool UdfClientSayable(const std::string& Name) {
  return Name.find_first_of("\"\n\r") == std::string::npos;
}

// Runs the commands in one udfclient session on Image (writable when Writable), "quit" added.
inline UdfClientSession RunUdfClient(const std::string& Image, const std::vector<std::string>& Commands,
                                     bool Writable = false) {
  UdfClientSession session;
  if (!RequireTool("udfclient")) return session;
  TempFolder folder;
  const std::string script = folder.Path + "/commands";
  {
    std::ofstream out(script);
    for (const std::string& c : Commands) out << c << "\n";
    out << "quit\n";
  }
  const ToolRun run = RunJudge(std::string("udfclient ") + (Writable ? "-W " : "") + "-b " +
                                   std::to_string(kJudgeBlockSize) + " " + ShellQuoted(Image),
                               script);
  session.Output = run.Output;
  session.Ran = run.Status == 0;
  EXPECT_FALSE(run.TimedOut()) << "udfclient did not finish within " << kJudgeTimeoutSeconds << " s";
  // The piece before the first prompt is the mount report; then one per command.
  size_t at = session.Output.find(kUdfClientPrompt);
  while (at != std::string::npos) {
    at += sizeof(kUdfClientPrompt) - 1;
    const size_t next = session.Output.find(kUdfClientPrompt, at);
    session.Answers.push_back(session.Output.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return session;
}

// The entries of one directory listing ("." and ".." left out).
inline std::vector<JudgedEntry> UdfClientListingEntries(const std::string& Answer, const std::string& Folder) {
  static const std::regex line(R"(^([d-])[rwxsStT-]{9} +-?[0-9]+ +-?[0-9]+ +([0-9]+)  (.*)$)");
  std::vector<JudgedEntry> entries;
  size_t at = 0;
  while (at < Answer.size()) {
    size_t end = Answer.find('\n', at);
    if (end == std::string::npos) end = Answer.size();
    const std::string text = Answer.substr(at, end - at);
    at = end + 1;
    std::smatch m;
    if (!std::regex_match(text, m, line) || m[3] == "." || m[3] == "..") continue;
    JudgedEntry e;
    e.Directory = m[1] == "d";
    e.Size = e.Directory ? 0 : ParsedCount(m[2]);
    e.Path = Folder.empty() ? m[3].str() : Folder + "/" + m[3].str();
    entries.push_back(e);
  }
  return entries;
}

// The folder udfclient shows for the volume's file set at its top ("" when it shows none).
inline std::string UdfClientVolumeFolder(const std::string& Image) {
  const UdfClientSession s = RunUdfClient(Image, {"ls /"});
  if (!s.Ran || s.Answers.empty()) return "";
  const std::vector<JudgedEntry> top = UdfClientListingEntries(s.Answers[0], "");
  for (const JudgedEntry& e : top)
    if (e.Directory) return e.Path;
  return "";
}

// The commands that make the volume's folder Folder ("" for the root) the current one.
inline std::vector<std::string> UdfClientInto(const std::string& Volume, const std::string& Folder) {
  std::vector<std::string> commands = {"cd /", "cd " + UdfClientQuoted(Volume)};
  if (!Folder.empty()) commands.push_back("cd " + UdfClientQuoted(Folder));
  return commands;
}

// Every folder and file of the volume with its size, sorted by path; nullopt (and a failure)
// when udfclient cannot mount it.
inline std::optional<std::vector<JudgedEntry>> UdfClientList(const std::string& Image) {
  const std::string volume = UdfClientVolumeFolder(Image);
  EXPECT_FALSE(volume.empty()) << "udfclient found no file set on " << Image;
  if (volume.empty()) return std::nullopt;
  std::vector<JudgedEntry> all;
  std::vector<std::string> level = {""};
  // One session per depth: it lists every folder found at the depth before.
  for (int depth = 0; !level.empty(); ++depth) {
    EXPECT_LT(depth, kJudgeListDepthLimit) << "folders nest deeper than " << kJudgeListDepthLimit;
    if (depth >= kJudgeListDepthLimit) return std::nullopt;
    std::vector<std::string> commands = UdfClientInto(volume, "");
    for (const std::string& folder : level) {
      EXPECT_TRUE(UdfClientSayable(folder)) << folder;
      commands.push_back(folder.empty() ? "ls" : "ls " + UdfClientQuoted(folder));
    }
    const UdfClientSession s = RunUdfClient(Image, commands);
    EXPECT_TRUE(s.Ran && s.Answers.size() >= commands.size()) << s.Output;
    if (!s.Ran || s.Answers.size() < commands.size()) return std::nullopt;
    std::vector<std::string> next;
    for (size_t i = 0; i < level.size(); ++i) {
      for (const JudgedEntry& e : UdfClientListingEntries(s.Answers[i + 2], level[i])) {
        all.push_back(e);
        if (e.Directory) next.push_back(e.Path);
      }
    }
    level = next;
  }
  std::sort(all.begin(), all.end());
  return all;
}

// The bytes of each file at Paths, read in one session; a path udfclient cannot read is
// missing from the answer.
inline std::map<std::string, std::vector<uint8_t>> UdfClientReadFiles(const std::string& Image,
                                                                       const std::vector<std::string>& Paths) {
  std::map<std::string, std::vector<uint8_t>> files;
  const std::string volume = UdfClientVolumeFolder(Image);
  EXPECT_FALSE(volume.empty()) << "udfclient found no file set on " << Image;
  if (volume.empty()) return files;
  TempFolder out;
  std::vector<std::string> commands = {"lcd " + UdfClientQuoted(out.Path)};
  for (const std::string& c : UdfClientInto(volume, "")) commands.push_back(c);
  for (size_t i = 0; i < Paths.size(); ++i) {
    EXPECT_TRUE(UdfClientSayable(Paths[i])) << Paths[i];
    commands.push_back("get " + UdfClientQuoted(Paths[i]) + " f" + std::to_string(i));
  }
  const UdfClientSession s = RunUdfClient(Image, commands);
  EXPECT_TRUE(s.Ran) << s.Output;
  for (size_t i = 0; i < Paths.size(); ++i) {
    const std::string local = out.Path + "/f" + std::to_string(i);
    if (std::filesystem::is_regular_file(local)) files[Paths[i]] = ReadWholeFile(local);
  }
  return files;
}

// The bytes of one file; nullopt when udfclient cannot read it.
inline std::optional<std::vector<uint8_t>> UdfClientRead(const std::string& Image, const std::string& Path) {
  auto files = UdfClientReadFiles(Image, {Path});
  auto it = files.find(Path);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

// A tree to put on a volume: folders (parents before children) and files with their bytes.
struct FileTree {
  std::vector<std::string> Folders;
  std::map<std::string, std::vector<uint8_t>> Files;
  bool operator==(const FileTree&) const = default;
};

// The folders and files below Root as a tree (paths relative to Root, folders sorted).
inline FileTree FolderTree(const std::string& Root) {
  FileTree tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(Root)) {
    const std::string path = std::filesystem::relative(item.path(), Root).string();
    if (item.is_directory()) tree.Folders.push_back(path);
    else if (item.is_regular_file()) tree.Files[path] = ReadWholeFile(item.path().string());
  }
  std::sort(tree.Folders.begin(), tree.Folders.end());
  return tree;
}

inline std::pair<std::string, std::string> ParentAndName(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  if (slash == std::string::npos) return {"", Path};
  return {Path.substr(0, slash), Path.substr(slash + 1)};
}

// Puts the tree on the volume with udfclient's own mkdir and put; true when every command
// succeeded. udfclient keeps a reserve of about 5,200 free blocks and refuses to write below it,
// so the volume needs that much room beyond the tree.
inline bool UdfClientPut(const std::string& Image, const FileTree& Tree) {
  const std::string volume = UdfClientVolumeFolder(Image);
  EXPECT_FALSE(volume.empty()) << "udfclient found no file set on " << Image;
  if (volume.empty()) return false;
  TempFolder staging;
  std::vector<std::string> commands = {"lcd " + UdfClientQuoted(staging.Path)};
  for (const std::string& folder : Tree.Folders) {
    EXPECT_TRUE(UdfClientSayable(folder)) << folder;
    const auto [parent, name] = ParentAndName(folder);
    for (const std::string& c : UdfClientInto(volume, parent)) commands.push_back(c);
    commands.push_back("mkdir " + UdfClientQuoted(name));
  }
  size_t index = 0;
  for (const auto& [path, bytes] : Tree.Files) {
    EXPECT_TRUE(UdfClientSayable(path)) << path;
    const std::string local = "f" + std::to_string(index++);
    if (!WriteWholeFile(staging.Path + "/" + local, bytes)) return false;
    const auto [parent, name] = ParentAndName(path);
    for (const std::string& c : UdfClientInto(volume, parent)) commands.push_back(c);
    commands.push_back("put " + local + " " + UdfClientQuoted(name));
  }
  const UdfClientSession s = RunUdfClient(Image, commands, true);
  // udfclient reports a failed command in words and carries on; it exits 0 regardless.
  static const char* const kComplaints[] = {"Can't", "couldn't", "No space", "No such", "full ?"};
  bool complained = false;
  for (const char* c : kComplaints) complained |= s.Output.find(c) != std::string::npos;
  EXPECT_TRUE(s.Ran && !complained) << s.Output;
  return s.Ran && !complained;
}

// Every folder and every file with its bytes, as udfclient copies the whole volume out in one
// session; nullopt (and a failure) when it cannot mount it.
inline std::optional<FileTree> UdfClientExtract(const std::string& Image) {
  const std::string volume = UdfClientVolumeFolder(Image);
  EXPECT_FALSE(volume.empty()) << "udfclient found no file set on " << Image;
  if (volume.empty()) return std::nullopt;
  TempFolder out;
  std::vector<std::string> commands = {"lcd " + UdfClientQuoted(out.Path)};
  for (const std::string& c : UdfClientInto(volume, "")) commands.push_back(c);
  commands.push_back("mget .");
  const UdfClientSession s = RunUdfClient(Image, commands);
  EXPECT_TRUE(s.Ran) << s.Output;
  if (!s.Ran) return std::nullopt;
  return FolderTree(out.Path);
}

// ---- 7zz -----------------------------------------------------------------------------------
// 7zz reads UDF volumes whose partition is a plain type-1 one (not sparable, not virtual).

// Every folder and file 7zz lists, sorted by path; nullopt (and a failure) when it refuses.
inline std::optional<std::vector<JudgedEntry>> SevenZipList(const std::string& Image) {
  if (!RequireTool("7zz")) return std::nullopt;
  const ToolRun run = RunJudge("7zz l -slt " + ShellQuoted(Image));
  EXPECT_EQ(0, run.Status) << run.Output;
  if (run.Status != 0) return std::nullopt;
  std::vector<JudgedEntry> entries;
  // The records of the items follow the line of dashes; each starts with "Path = ".
  size_t at = run.Output.find("\n----------\n");
  if (at == std::string::npos) return entries;
  std::optional<JudgedEntry> current;
  while (at < run.Output.size()) {
    size_t end = run.Output.find('\n', at);
    if (end == std::string::npos) end = run.Output.size();
    const std::string line = run.Output.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Path = ", 0) == 0) {
      if (current) entries.push_back(*current);
      current = JudgedEntry{line.substr(7), 0, false};
    } else if (current && line == "Folder = +") {
      current->Directory = true;
    } else if (current && line.rfind("Size = ", 0) == 0) {
      current->Size = ParsedCount(line.substr(7));
    }
  }
  if (current) entries.push_back(*current);
  for (JudgedEntry& e : entries)
    if (e.Directory) e.Size = 0;
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Every folder and file 7zz extracts, with the files' bytes, less the Refused files; nullopt
// (and a failure) when it refuses the volume or any other file.
inline std::optional<FileTree> SevenZipExtract(const std::string& Image, const std::set<std::string>& Refused = {}) {
  if (!RequireTool("7zz")) return std::nullopt;
  TempFolder out;
  const ToolRun run = RunJudge("7zz x -y -o" + ShellQuoted(out.Path) + " " + ShellQuoted(Image));
  // 7zz reads no file that holds an extent allocated but not recorded (zeros by ECMA-167
  // 4/14.14.1.1): it names each "Unsupported Method", extracts the rest and exits 2. Refused
  // are the files the caller knows to hold one; any other complaint is a failure.
  static const std::regex kRefusal("ERROR: Unsupported Method : (.*)");
  std::set<std::string> refused;
  const std::sregex_iterator none;
  for (auto it = std::sregex_iterator(run.Output.begin(), run.Output.end(), kRefusal); it != none; ++it)
    refused.insert((*it)[1].str());
  const std::string subItemErrors = "Sub items Errors: " + std::to_string(Refused.size()) + "\n";
  const bool onlyRefusals = refused == Refused && run.Output.find("ERRORS:") == std::string::npos &&
                            run.Output.find(subItemErrors) != std::string::npos;
  const bool clean = Refused.empty() ? run.Status == 0 : run.Status == 2 && onlyRefusals;
  EXPECT_TRUE(clean) << run.Output;
  if (!clean) return std::nullopt;
  FileTree tree = FolderTree(out.Path);
  for (const std::string& path : Refused) tree.Files.erase(path);
  return tree;
}

// Every folder and file xorriso extracts from an ISO 9660 image (Rock Ridge names, else
// Joliet's), with the files' bytes; nullopt (and a failure) when it refuses the image.
inline std::optional<FileTree> XorrisoExtract(const std::string& Image) {
  if (!RequireTool("xorriso")) return std::nullopt;
  TempFolder out;
  const std::string root = out.Path + "/extracted";
  const ToolRun run = RunJudge("xorriso -osirrox on -indev " + ShellQuoted(Image) + " -extract / " + ShellQuoted(root));
  // Extracted folders keep the image's read-only modes: the folder must be removable after.
  RunTool("chmod -R u+w " + ShellQuoted(out.Path));
  EXPECT_EQ(0, run.Status) << run.Output;
  if (run.Status != 0) return std::nullopt;
  return FolderTree(root);
}

// The entries a tree makes, as the listings above report them.
inline std::vector<JudgedEntry> EntriesOf(const FileTree& Tree) {
  std::vector<JudgedEntry> entries;
  for (const std::string& f : Tree.Folders) entries.push_back({f, 0, true});
  for (const auto& [path, bytes] : Tree.Files) entries.push_back({path, bytes.size(), false});
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace testtools
