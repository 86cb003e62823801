// The file rules the application reads at start from "FileRules.XML" in its folder: how a drop is
// classified (file and folder rules) and which of the maker's applications, declared there, takes
// a kind of content instead of a copy as data.
#pragma once
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace disc {

// Content types of a rule: bits, OR-ed together over a drop.
constexpr uint32_t kRuleVideo = 1;
constexpr uint32_t kRuleAudio = 2;
constexpr uint32_t kRuleMp3 = 4;
constexpr uint32_t kRuleSlide = 8;
constexpr uint32_t kRuleImage = 16;
constexpr uint32_t kRuleDvdVideo = 0x1000;

// Longest element or attribute name or value kept from the file; the rest is cut.
constexpr size_t kRuleTextLimit = 259;
constexpr size_t kRequiredExtensionLimit = 7;
constexpr size_t kAppExecutableLimit = 50;

// A file rule (Name is an extension without the dot) or a folder rule (Name is the folder's name
// and Required the extension of the file that marks it). Names are matched upper-cased.
struct FileRule {
  std::string Name;
  uint32_t NameLength = 0;  // with the terminator
  uint32_t Subs = 0;
  uint32_t Type = 0;
  std::string Required;
};
using FolderRule = FileRule;

enum class AppMethod : uint32_t { None = 0, Xml = 1, Text = 2, Clipboard = 3, Internal = 4, CommandLine = 5 };

// Slots of the application table.
enum AppFileType : uint32_t {
  kAppVideo = 0,
  kAppAudio = 1,
  kAppMp3 = 2,
  kAppSlide = 3,
  kAppImage = 4,
  kAppDvdVideo = 5,
  kAppData = 6,
  kAppSpecial = 7,
  kAppTableSize = 7,
};

struct AppRule {
  std::string DisplayName;
  std::string Executable;  // a file name, looked up through the system's App Paths
  AppMethod Method = AppMethod::None;
  uint32_t FileType = kAppSpecial;
  std::string CommandLine;  // template: see ExpandCommandLine
};

// Everything one file declares.
struct FileRules {
  std::vector<FileRule> Files;
  std::vector<FolderRule> Folders;
  std::array<std::unique_ptr<AppRule>, kAppTableSize> Apps;
  bool RulesPresent = false;
  bool Enabled = false;
};

// Reads "FileRules.XML" in Folder (the application's folder) through the system's SAX reader.
// A document that cannot be read whole (missing, not well-formed, a document type declaration)
// changes nothing and answers false, with the reason in *Error when given; the rules read before
// stay in force.
bool LoadFileRules(const std::string& Folder, std::string* Error = nullptr);
// The application's folder: the one its program file is in.
bool LoadFileRules();

// The rules in force; a later load replaces them without disturbing a reader that holds these.
std::shared_ptr<const FileRules> CurrentFileRules();
// The record for a slot of the application table; null when the file declared none.
std::shared_ptr<const AppRule> AppRuleFor(uint32_t FileType);
// Drops every rule (a test's fresh start).
void ClearFileRules();

}  // namespace disc
