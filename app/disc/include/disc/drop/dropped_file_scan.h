// The scan of one drop: counts and sizes every dropped file and folder (recursively), notes what
// does not fit on the disc, and classifies the content by the file and folder rules so that the
// file rules can offer another application for it.
#pragma once
#include <shell32/drop_files.h>
#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace disc {

// What the scan needs of the file rules: a file extension (upper case, no dot) and its type bits.
struct ScanFileRule {
  std::string Extension;
  uint32_t Type = 0;
};
// A folder whose name marks its content (e.g. a DVD-Video folder), with the extension of the file
// that must lie in it for the folder type to hold.
struct ScanFolderRule {
  std::string Name;
  std::string RequiredFile;
  uint32_t Type = 0;
};

constexpr uint32_t kContentDvdVideo = 0x1000;   // a folder type: the reserve comes back
constexpr uint32_t kContentWithOthers = 0x10000;  // other content lies beside the rule folder
constexpr uint32_t kContentNoFiles = 0xFFFFFFFFu;

struct FileRules;
// The loaded file rules in the form the scan reads them.
struct ScanRuleLists {
  std::vector<ScanFileRule> Files;
  std::vector<ScanFolderRule> Folders;
};
ScanRuleLists ScanRuleListsOf(const FileRules& Rules);

struct ScanRules {
  const std::vector<ScanFileRule>* FileRules = nullptr;
  const std::vector<ScanFolderRule>* FolderRules = nullptr;
  uint32_t SpaceKB = 0;  // 0: no limit
  uint32_t DvdFlag = 0;
  uint32_t ReserveKB = 0;  // what the file system takes on a blank disc
  uint32_t EntryAllowance = 4096;
  uint32_t Reserved = 0;
  std::vector<std::string>* Names = nullptr;  // receives every file's full path when set
};

struct ScanInfo {
  uint32_t TooLargeKB = 0;  // the last file met that does not fit
  uint32_t TotalKB = 0;
  uint32_t FileCount = 0;
  uint32_t ContentType = 0;
  uint32_t TooLarge = 0;
  uint32_t OverheadKB = 0;
  uint32_t SpaceKB = 0;  // after the scan's own correction
  uint32_t LongFileName = 0;
  uint32_t LongFolderName = 0;
  char TooLargePath[MAX_PATH + 1] = {};
  uint32_t DualLayer = 0;
};

class DropFileList {
 public:
  // Scans the names of Drop; Rules.SpaceKB and Rules.ReserveKB are updated when DVD-Video content
  // gives the reserve back. Answers false when the scan ended early (a name or folder that could
  // not be read); what was counted so far stands.
  bool Scan(HDROP Drop, ScanRules& Rules, ScanInfo& Info);

 private:
  void Entry(const std::string& Parent, const WIN32_FIND_DATAA& Found, ScanRules& Rules, ScanInfo& Info);
  void Folder(const std::string& Parent, const std::string& Name, ScanRules& Rules, ScanInfo& Info);
  void File(const std::string& Parent, const WIN32_FIND_DATAA& Found, ScanRules& Rules, ScanInfo& Info);
  void Classify(const std::string& Name, ScanRules& Rules);

  uint64_t Bytes_ = 0;
  uint64_t Overhead_ = 0;
  uint64_t LimitBytes_ = 0;  // 0: no limit
  uint32_t TypeMask_ = kContentNoFiles;
  uint32_t FolderType_ = 0;
  bool Classifying_ = true;
  bool TopLevel_ = true;
  bool RuleFolder_ = false;
  bool RequiredSeen_ = false;
  bool Mixed_ = false;
  bool UnmatchedFolder_ = false;
  bool PlainTopFolder_ = false;
  bool TopFile_ = false;
  bool LongFolderShown_ = false;
  std::string RequiredFile_;
  std::deque<std::string> Pending_;  // folders still to be listed, first in first out
};

}  // namespace disc
