/*
 * Finds other programs through the registry, builds and splits their command lines, and starts
 * them through the shell. FindApplicationPath turns a type into an executable name, and
 * FindApplicationPathEx looks that name up and returns only a full path that exists.
 * ExpandCommandLine splits a template into words, fills in the markers and quotes the words again.
 * StartApplication joins its arguments and passes them to StartApplicationWithLine, which turns
 * away anything but an absolute path or a web link. No state is kept between calls.
 */
#include "disc/app_launch.h"

#include <shell32/shell_execute.h>
#include <windows.h>

#include <strings.h>

#include "disc/app_log.h"
#include "disc/reg_key.h"

namespace disc {
namespace {

constexpr const char* kAppPathKeys[] = {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\",
                                        "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"};
constexpr DWORD kAppPathTextLimit = 120;
// ShellExecute's answers above this are successes.
constexpr ULONG_PTR kShellExecuteFailures = 32;

// Indexed by the type number itself, so the order must follow the type constants.
constexpr const char* kMakerExecutables[] = {nullptr,        "Fabrin9.exe", "Vidora9.exe",  "Dupliva9.exe",
                                             "Tovanel.exe",  "Pictalo9.exe", "Cantrel9.exe"};

bool IsAbsolutePath(const std::string& Path) {
  const char drive = Path.size() > 3 ? Path[0] : '\0';
  return ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) && Path[1] == ':' && Path[2] == '\\' &&
         Path.find("\\..\\") == std::string::npos && Path.find('"') == std::string::npos;
}

// A file that cannot be looked at (a program while it runs, on this machine) is still there.
bool FileExists(const std::string& Path) {
  if (GetFileAttributesA(Path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // Only these three errors mean that the file is absent; access denied, for example, counts as
  // present.
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME;
}

bool IsWebLink(const std::string& Target) {
  return strncasecmp(Target.c_str(), "http://", 7) == 0 || strncasecmp(Target.c_str(), "https://", 8) == 0;
}

bool NeedsQuotes(const std::string& Argument) {
  // An empty argument needs quotes, or it would vanish when the line is split again.
  return Argument.empty() || Argument.find_first_of(" \t\n\v\"") != std::string::npos;
}

std::string Quoted(const std::string& Argument, bool Always) {
  if (!Always && !NeedsQuotes(Argument)) return Argument;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : Argument) {
    // Backslashes are only counted here, because how many to write depends on the next character.
    // One backslash before a quote becomes 2*1 + 1 = 3 before it; one before a letter stays one.
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

}  // namespace

std::string FindApplicationPathEx(const std::string& Executable) {
  // The name becomes a registry key's name: a separator would lead to another key.
  if (Executable.empty() || Executable.find_first_of("\\/") != std::string::npos) return std::string();
  for (const char* base : kAppPathKeys) {
    RegKey key;
    key.SetRoot(HKEY_LOCAL_MACHINE);
    key.SetBasePath(base);
    key.SetCreateMissingKeys(false);
    key.SetWriteDefault(false);
    key.SetMaxTextSize(kAppPathTextLimit);
    std::string path;
    key.GetString(Executable, "", &path);
    // An empty answer moves on to the next key. The first entry with text decides, even when its
    // path is then refused.
    if (path.empty()) continue;
    return IsAbsolutePath(path) && FileExists(path) ? path : std::string();
  }
  return std::string();
}

// A type out of range gives an empty name, which FindApplicationPathEx answers with an empty path.
const char* MakerExecutable(int Type) { return Type < kFabrin || Type > kCantrel ? "" : kMakerExecutables[Type]; }

std::string FindApplicationPath(int Type) { return FindApplicationPathEx(MakerExecutable(Type)); }

std::string QuotedArgument(const std::string& Argument) { return Quoted(Argument, false); }

std::string JoinArguments(const std::vector<std::string>& Arguments) {
  std::string line;
  // An empty first argument is already written as two quotes, so the line is no longer empty and
  // the next argument still gets its blank.
  for (const std::string& argument : Arguments) line += (line.empty() ? "" : " ") + QuotedArgument(argument);
  return line;
}

// Undoes the quoting of JoinArguments: splitting a joined line gives the same arguments back.
std::vector<std::string> SplitArguments(const std::string& Line) {
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = Line.size();
  const auto blank = [&](size_t At) { return Line[At] == ' ' || Line[At] == '\t'; };
  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i == n) return words;
    std::string word;
    bool quoted = false;
    while (i < n && (quoted || !blank(i))) {
      size_t slashes = 0;
      while (i < n && Line[i] == '\\') ++slashes, ++i;
      if (i < n && Line[i] == '"') {
        // 2n backslashes and a quote: n backslashes, and the quote groups; 2n + 1: a quote.
        word.append(slashes / 2, '\\');
        if (slashes % 2) word += '"';
        else quoted = !quoted;
        ++i;
      } else {
        word.append(slashes, '\\');
        // Takes one character after the backslashes, unless it is the blank that ends an unquoted
        // word. A quote never closed runs to the end of the line.
        if (i < n && (quoted || !blank(i))) word += Line[i++];
      }
    }
    // Also reached by two quotes with nothing between them, which give an empty word.
    words.push_back(word);
  }
}

std::string ExpandCommandLine(const std::string& Template, const std::string& Path, int TargetDrive) {
  // Drive 0 is A, so 2 gives C:\.
  const std::string root = std::string(1, static_cast<char>('A' + TargetDrive)) + ":\\";
  const std::string pathRoot = Path.substr(0, 3);
  std::string line;
  // Splitting comes before filling, so a path with blanks stays within one word.
  for (std::string word : SplitArguments(Template)) {
    bool holdsPath = false;
    std::string filled;
    for (size_t i = 0; i < word.size();) {
      // Filled-in text is not searched again, so a path that happens to contain a marker is kept
      // as it is.
      if (word.compare(i, 3, "|p|") == 0) filled += Path, holdsPath = true;
      else if (word.compare(i, 3, "|t|") == 0) filled += root;
      else if (word.compare(i, 3, "|d|") == 0) filled += pathRoot;
      else {
        filled += word[i++];
        continue;
      }
      i += 3;
    }
    // The path goes in quotes even without a blank, as the other applications expect it.
    line += (line.empty() ? "" : " ") + Quoted(filled, holdsPath);
  }
  return line;
}

bool IsStartableTarget(const std::string& Target) { return IsAbsolutePath(Target) || IsWebLink(Target); }

bool StartApplicationWithLine(const std::string& Target, const std::string& Parameters) {
  // Checked before the shell sees the target, so a bare program name is never searched for.
  if (!IsStartableTarget(Target)) {
    AppLogLine(1, "Not starting \"%s\": neither an absolute path nor a web link", Target.c_str());
    return false;
  }
  const auto answer = reinterpret_cast<ULONG_PTR>(
      ShellExecuteA(nullptr, "open", Target.c_str(), Parameters.empty() ? nullptr : Parameters.c_str(), nullptr,
                    SW_SHOWNORMAL));
  if (answer <= kShellExecuteFailures) {
    AppLogLine(1, "Starting \"%s\" failed (%lu)", Target.c_str(), static_cast<unsigned long>(answer));
    return false;
  }
  return true;
}

bool StartApplication(const std::string& Target, const std::vector<std::string>& Arguments) {
  return StartApplicationWithLine(Target, JoinArguments(Arguments));
}

}  // namespace disc
