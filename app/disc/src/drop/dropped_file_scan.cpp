/*
 * Walks a shell drop breadth first, adding up sizes and file-system overhead and judging what kind
 * of content it is. Scan takes the dropped items first, while TopLevel_ holds, then empties the
 * Pending_ queue that Folder fills. Each item goes through Entry to Folder or File, and File hands
 * names to Classify while there is still something to learn. The results gather in members that
 * Scan does not reset, so each scan needs a fresh object. Rules is written to as well as read.
 */
#include "disc/drop/dropped_file_scan.h"

#include <disc/app_strings.h>
#include <disc/file_rules.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace disc {

namespace {

constexpr size_t kLongName = 260;   // a name the shell copy cannot take
constexpr size_t kCheckedName = 127;

std::string Upper(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return std::toupper(c); });
  return Text;
}

bool IsDotEntry(const char* Name) { return !std::strcmp(Name, ".") || !std::strcmp(Name, ".."); }

// 1 byte gives 1 KB, 1024 give 1 and 1025 give 2.
uint32_t KBRoundedUp(uint64_t Bytes) { return static_cast<uint32_t>((Bytes + 1023) / 1024); }

std::string ParentOf(const std::string& Path) {
  const size_t slash = Path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash);
}

}  // namespace

// ScanRules holds only pointers to these lists, so the caller must keep the result alive until the
// scan ends.
ScanRuleLists ScanRuleListsOf(const FileRules& Rules) {
  ScanRuleLists lists;
  for (const FileRule& rule : Rules.Files) lists.Files.push_back({rule.Name, rule.Type});
  for (const FolderRule& rule : Rules.Folders) lists.Folders.push_back({rule.Name, rule.Required, rule.Type});
  return lists;
}

bool DropFileList::Scan(HDROP Drop, ScanRules& Rules, ScanInfo& Info) {
  // Zero turns the size check in File off. The limit is set once here: space that Classify adds to
  // Rules.SpaceKB during the walk does not move it.
  LimitBytes_ = Rules.SpaceKB ? uint64_t(Rules.SpaceKB) * 1024 - 4096 : 0;
  bool complete = true;
  const UINT count = DragQueryFileA(Drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count && complete; ++i) {
    char name[MAX_PATH + 1] = {};
    DragQueryFileA(Drop, i, name, sizeof name);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(name, &found);
    if (find == INVALID_HANDLE_VALUE) {
      // With no types left in the mask, a dropped item that cannot be found leaves the content
      // unclassified, unless the required file was already seen.
      TypeMask_ = 0;
      complete = false;
      break;
    }
    FindClose(find);
    // The find data carries the bare name only, so the folder has to come from the dropped path.
    Entry(ParentOf(name), found, Rules, Info);
  }
  TopLevel_ = false;
  while (complete && !Pending_.empty()) {
    // This must be a copy: pop_front destroys the queued string, and Folder appends to the queue
    // during the listing.
    const std::string folder = Pending_.front();
    Pending_.pop_front();
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*.*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      complete = false;
      break;
    }
    // Only the folder's own "." and ".." are passed over, wherever the listing puts them: a
    // name such as ".profile" is content like any other.
    do {
      if (!IsDotEntry(found.cFileName)) Entry(folder, found, Rules, Info);
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  Pending_.clear();

  Info.TotalKB = KBRoundedUp(Bytes_);
  const uint64_t overheadKB = Overhead_ >> 10;
  // 500 bytes of overhead are reported as 2 KB, while 5000 are rounded down to 4.
  Info.OverheadKB = Overhead_ < 1024 ? 2 : static_cast<uint32_t>(std::min<uint64_t>(overheadKB, 0xFFFFFFFFu));
  Info.SpaceKB = Rules.SpaceKB;
  // A rule folder sets the content type only once its required file has turned up; otherwise the
  // types common to the classified files stand.
  if (RequiredSeen_)
    Info.ContentType = FolderType_ | (Mixed_ || UnmatchedFolder_ ? kContentWithOthers : 0);
  else
    Info.ContentType = TypeMask_;
  return complete;
}

void DropFileList::Entry(const std::string& Parent, const WIN32_FIND_DATAA& Found, ScanRules& Rules,
                         ScanInfo& Info) {
  if (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    Folder(Parent, Found.cFileName, Rules, Info);
  else
    File(Parent, Found, Rules, Info);
}

void DropFileList::Folder(const std::string& Parent, const std::string& Name, ScanRules& Rules, ScanInfo& Info) {
  Overhead_ += Rules.EntryAllowance;
  const std::string path = Parent.empty() ? Name : Parent + "\\" + Name;
  Pending_.push_back(path);
  if (Name.size() > kCheckedName && Name.size() >= kLongName) {
    Info.LongFolderName = 1;
    if (!LongFolderShown_) {
      LongFolderShown_ = true;
      const std::string text = AppString(57441) + "\r\n\r\n" + Parent + "\\" + Name;
      MessageBoxA(nullptr, text.c_str(), AppString(164).c_str(),
                  MB_TOPMOST | MB_SETFOREGROUND | MB_ICONWARNING);
    }
  }
  if (!TopLevel_) return;
  // Taken before the loop, which may set RuleFolder_ for this very folder; without the copy a
  // single rule folder would count as mixed.
  const bool afterRuleFolder = RuleFolder_;
  bool matched = false;
  if (Rules.FolderRules) {
    const std::string upper = Upper(Name);
    for (const ScanFolderRule& rule : *Rules.FolderRules) {
      // Only the dropped name is put in upper case here, so a rule matches only if its own name is
      // stored that way.
      if (upper != rule.Name) continue;
      matched = true;
      RuleFolder_ = true;
      RequiredFile_ = rule.RequiredFile;
      FolderType_ = rule.Type;
      break;
    }
  }
  // Any second top-level folder, or a plain one met before the rule folder, is other content.
  if (afterRuleFolder) Mixed_ = true;
  if (!matched && !RuleFolder_) UnmatchedFolder_ = true;
  // Makes the result independent of drop order: a plain folder or file that came before the rule
  // folder is remembered and turns into Mixed_ here, and a file that comes after it is caught in
  // File.
  if (!RuleFolder_)
    PlainTopFolder_ = true;
  else if (TopFile_ || PlainTopFolder_)
    Mixed_ = true;
}

void DropFileList::File(const std::string& Parent, const WIN32_FIND_DATAA& Found, ScanRules& Rules, ScanInfo& Info) {
  const std::string name = Found.cFileName;
  const uint64_t size = (uint64_t(Found.nFileSizeHigh) << 32) | Found.nFileSizeLow;
  ++Info.FileCount;
  Overhead_ += Rules.EntryAllowance;
  Bytes_ += size;
  if (TopLevel_) {
    TopFile_ = true;
    if (RuleFolder_) Mixed_ = true;
  }
  if (name.size() >= kLongName) Info.LongFileName = 1;
  // The second condition keeps the search for the required file going after type matching has been
  // given up.
  if (Classifying_ || (RuleFolder_ && !RequiredSeen_)) Classify(name, Rules);
  const std::string path = Parent.empty() ? name : Parent + "\\" + name;
  if (Rules.Names) Rules.Names->push_back(path);
  // Each further oversized file overwrites the size and path, so the last one found is the one
  // reported.
  if (LimitBytes_ && size > LimitBytes_) {
    Info.TooLarge = 1;
    Info.TooLargeKB = KBRoundedUp(size);
    std::snprintf(Info.TooLargePath, sizeof Info.TooLargePath, "%s", path.c_str());
  }
}

void DropFileList::Classify(const std::string& Name, ScanRules& Rules) {
  const size_t dot = Name.find_last_of('.');
  std::string extension;
  // "a.tar.gz" gives "GZ"; ".profile" and "name." give no extension, which matches no rule and so
  // empties the type mask.
  if (dot != std::string::npos && dot != 0) extension = Upper(Name.substr(dot + 1));
  if (RuleFolder_ && !RequiredSeen_ && !extension.empty() && extension == Upper(RequiredFile_)) {
    RequiredSeen_ = true;
    if (FolderType_ & kContentDvdVideo) {
      // DVD-Video needs none of the file system's reserve on a blank disc.
      const uint32_t back = Rules.ReserveKB > 4096 ? Rules.ReserveKB - 4096 : 0;
      Rules.SpaceKB += back;
      Rules.ReserveKB = 0;
    }
  }
  if (!Classifying_) return;
  uint32_t types = 0;
  if (!extension.empty() && Rules.FileRules)
    for (const ScanFileRule& rule : *Rules.FileRules)
      if (rule.Extension == extension) types |= rule.Type;
  // Only types shared by every file survive: 0x6 followed by 0x4 leaves 0x4, and a following 0x2
  // leaves nothing. Bits never come back, so below the top level an empty mask ends the matching.
  TypeMask_ &= types;
  if (TypeMask_ == 0 && !TopLevel_) Classifying_ = false;
}

}  // namespace disc
