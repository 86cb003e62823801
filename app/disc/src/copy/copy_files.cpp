/*
 * Copies the files of a shell drop with SHFileOperationA and turns the outcome into Copied,
 * Aborted or Failed. CopyFiles reads the names from the HDROP, settles the destination and packs
 * the names into the null-separated list the shell expects; when the target is a VIDEO_TS folder,
 * OrderDvdNames puts that list into disc order first. A process-wide counter, reached through
 * FileCopyCount, is raised for as long as the shell works.
 */
#include "disc/copy/copy_files.h"

#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/copy/size_text.h>
#include <shell32/file_operation.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace disc {

namespace {

constexpr UINT kAppTitle = 0xE000;

std::vector<std::string> DroppedNames(HDROP Drop) {
  std::vector<std::string> names;
  const UINT count = DragQueryFileA(Drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The first call returns the length without the terminator, hence the + 1; the second returns
    // the characters written, so the resize cuts the terminator off again.
    std::string name(DragQueryFileA(Drop, i, nullptr, 0) + 1, '\0');
    name.resize(DragQueryFileA(Drop, i, name.data(), static_cast<UINT>(name.size())));
    names.push_back(name);
  }
  return names;
}

// Compares case exactly, which is why CopyFiles hands in an upper-cased copy of the destination.
bool EndsWith(const std::string& Text, const std::string& End) {
  return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// The names of a DVD-Video folder in the order they lie on a disc.
std::vector<std::string> DvdSequence() {
  std::vector<std::string> order;
  const char* extensions[] = {".IFO", ".VOB", ".BUP"};
  for (const char* e : extensions) order.push_back(std::string("VIDEO_TS") + e);
  char name[32];
  for (int set = 1; set <= 98; ++set)
    for (const char* e : extensions)
      for (int part = 0; part <= 9; ++part) {
        // Set 1 gives VTS_01_0.IFO to VTS_01_9.IFO, then the VOBs, then the BUPs. Names that no
        // dropped file has simply match nothing later.
        std::snprintf(name, sizeof name, "VTS_%2.2d_%1.1d%s", set, part, e);
        order.push_back(name);
      }
  return order;
}

}  // namespace

std::atomic<long>& FileCopyCount() {
  static std::atomic<long> count{0};
  return count;
}

std::string OrderDvdNames(HDROP Drop) {
  const std::vector<std::string> names = DroppedNames(Drop);
  std::vector<bool> taken(names.size(), false);
  std::string list;
  const auto take = [&](size_t i) {
    taken[i] = true;
    list += names[i];
    list += '\0';
  };
  // Each wanted name takes the first free path that ends with it. Whatever is left, a second path
  // with the same file name included, follows in drop order.
  for (const std::string& wanted : DvdSequence())
    for (size_t i = 0; i < names.size(); ++i)
      if (!taken[i] && EndsWith(names[i], wanted)) {
        take(i);
        break;
      }
  for (size_t i = 0; i < names.size(); ++i)
    if (!taken[i]) take(i);
  list += '\0';
  return list;
}

CopyFilesResult CopyFiles(const CopyFilesRequest& Request) {
  const std::vector<std::string> names = DroppedNames(Request.Drop);
  AppLogLine(3, "CopyFiles called, %d entries in HDROP", static_cast<int>(names.size()));
  if (names.empty()) return CopyFilesResult::Failed;
  std::string destination = Request.Destination;
  if (destination.empty()) destination = std::string(1, char('A' + Request.Drive)) + ":\\";
  std::string upper = destination;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

  std::string sources;
  // The whole end of the path must fit: "d:\video_ts" does, "D:\FILMS\VIDEO_TS" does not.
  if (EndsWith(upper, ":\\VIDEO_TS")) {
    sources = OrderDvdNames(Request.Drop);
  } else {
    for (const std::string& name : names) sources += name + '\0';
    sources += '\0';
  }
  // A dropped drive root is copied as its content.
  const size_t firstEnd = sources.find('\0');
  // Inserted ahead of the null, so "E:\" becomes "E:\*.*" and the list keeps its terminators. Only
  // the first name is looked at.
  if (firstEnd > 0 && sources[firstEnd - 1] == '\\') sources.insert(firstEnd, "*.*");

  const std::string title = AppString(122);
  SHFILEOPSTRUCTA op = {};
  op.wFunc = Request.Move ? FO_MOVE : FO_COPY;
  op.pFrom = sources.c_str();
  // The target is a name list too, ended by two nulls.
  const std::string to = destination + '\0';
  op.pTo = to.c_str();
  // Holds back the shell's own error box, as the message further down reports the failure.
  if (Request.WriteOnce) op.fFlags |= FOF_NOERRORUI;
  if (Request.RenameOnCollision) op.fFlags |= FOF_RENAMEONCOLLISION;
  op.lpszProgressTitle = title.c_str();
  AppLogLine(3, "CopyFiles >> Destination = %s", destination.c_str());
  ++FileCopyCount();
  const int result = SHFileOperationA(&op);
  --FileCopyCount();
  AppLogLine(3, "CopyFiles >> return from SHFileOperation = %d", result);
  if (result != 0 && Request.WriteOnce) {
    // What failed on a write-once disc stays written: the user is told what is left on it.
    ULARGE_INTEGER available{}, total{}, free{};
    // Free space that cannot be read counts as none, which selects the text for a full disc.
    if (!GetDiskFreeSpaceExA(destination.c_str(), &available, &total, &free)) available.QuadPart = 0;
    MessageBoxA(nullptr, WriteOnceFailureText(available.QuadPart).c_str(), AppString(kAppTitle).c_str(),
                MB_OK | MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND);
  }
  // The shell can return 0 although the user stopped part of the work, so the abort flag has to be
  // clear too.
  if (result == 0 && !op.fAnyOperationsAborted) return CopyFilesResult::Copied;
  if (result == ERROR_CANCELLED || op.fAnyOperationsAborted) {
    AppLogLine(2, "CopyFiles >> aborted");
    return CopyFilesResult::Aborted;
  }
  return CopyFilesResult::Failed;
}

}  // namespace disc
