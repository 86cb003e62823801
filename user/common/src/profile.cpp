/*
 * Reads and edits sectioned key=value text files, each call loading the whole file. The named
 * calls go through ProfileReadWrite, apart from KcfGetProfileString, and encode their request in
 * two arguments: a non-zero Size reads, Size 0 writes Text, and Size 0 with a null Text deletes
 * the line. A change rebuilds the text in memory and swaps it in through a temporary file. Files
 * named .KCF are descrambled on loading and can be read but not changed.
 */
#include <common/profile.h>

#include <common/file_io.h>
#include <kcf/kcf_transform.h>

#include <cstring>

#include "profile_text.h"

namespace {

constexpr char kLineEnd[] = "\r\n";

bool IsScrambledName(LPCSTR File) {
  const size_t n = std::strlen(File);
  return n >= 4 && EqualNoCase(std::string_view(File + n - 4, 4), ".KCF");
}

// Texts that would break a profile's lines are refused rather than written.
bool FitsOneLine(LPCSTR Text) { return !Text || !std::strpbrk(Text, "\r\n"); }

// Size must be at least 1, or Size - 1 would wrap around. "abcdef" into 4 bytes gives "abc".
void CopyCut(std::string_view Value, LPSTR Out, DWORD Size) {
  const size_t n = Value.size() < Size - 1 ? Value.size() : Size - 1;
  std::memcpy(Out, Value.data(), n);
  Out[n] = '\0';
}

// Writes Text to a new file beside File and puts it in File's place in one step, so that a
// failure at any point leaves the profile as it was.
bool ReplaceProfile(LPCSTR File, const std::string& Text) {
  const char* slash = std::strrchr(File, '\\');
  if (const char* other = std::strrchr(File, '/'); other && (!slash || other > slash)) slash = other;
  // A name without a folder part is refused: the temporary file has to lie in the same folder to
  // take the profile's place by a rename.
  if (!slash) return false;
  char temporary[MAX_PATH + 16];
  const size_t folder = static_cast<size_t>(slash - File);
  if (folder >= MAX_PATH) return false;
  std::memcpy(temporary, File, folder);
  temporary[folder] = '\0';
  HANDLE h = FileCreateUnique(temporary, sizeof temporary);
  if (!h) return false;
  const bool written = FileWrite(h, Text.data(), static_cast<DWORD>(Text.size())) == Text.size();
  // Must come before the move: the handle was opened without delete sharing, which would block the
  // rename.
  FileClose(h);
  if (written && MoveFileExA(temporary, File, MOVEFILE_REPLACE_EXISTING)) return true;
  FileDelete(temporary);
  return false;
}

std::string KeyLine(LPCSTR Key, LPCSTR Value) { return std::string(Key) + "=" + Value + kLineEnd; }

}  // namespace

// A missing file is a success with an empty text, which lets a write create it. Any failure leaves
// Text empty, so a half-read profile is not rewritten.
bool LoadProfileFile(LPCSTR File, std::string* Text, bool* Scrambled, bool ForWriting) {
  Text->clear();
  *Scrambled = false;
  if (!File) return false;
  HANDLE h = FileOpen(File);
  if (!h) {
    if (!FileExists(File)) return true;
    // The file exists but no way of opening it worked; for a write its attributes are cleared and
    // it is tried once more.
    if (!ForWriting || !FileSetFlags(File, FILE_ATTRIBUTE_NORMAL) || !(h = FileOpen(File))) return false;
  }
  DWORD size = 0;
  // FileGetSize has left the pointer at the end.
  bool ok = FileGetSize(h, &size) && size < kProfileSizeLimit && FileSetPointer(h, 0);
  if (ok) {
    Text->resize(size);
    ok = size == 0 || FileRead(h, Text->data(), size) == size;
  }
  FileClose(h);
  if (ok && IsScrambledName(File)) {
    *Scrambled = true;
    auto* bytes = reinterpret_cast<uint8_t*>(Text->data());
    ok = kcf::Descramble(bytes, size) && kcf::HasHeader(bytes, size);
  }
  if (!ok) Text->clear();
  return ok;
}

// A read is TRUE when the line was found. A write is TRUE when the file holds the wanted state,
// also when nothing had to change.
BOOL ProfileReadWrite(LPCSTR File, LPCSTR Section, LPCSTR Key, LPCSTR Filter, LPSTR Text, DWORD Size) {
  const bool reading = Size != 0;
  if (!File || !Section) return FALSE;
  if (!reading && (!Key || !FitsOneLine(Section) || std::strchr(Section, ']') || !FitsOneLine(Key) ||
                   std::strchr(Key, '=') || !FitsOneLine(Text)))
    return FALSE;
  std::string profile;
  bool scrambled = false;
  if (!LoadProfileFile(File, &profile, &scrambled, !reading)) return FALSE;
  const ProfileSearch found = SearchProfile(profile, Section, Key, Filter);
  if (reading) {
    if (found.LineFound && Text) CopyCut(found.Value, Text, Size);
    return found.LineFound;
  }
  // The comparison ignores case, so writing "ON" over "on" leaves the file as it is.
  if (found.LineFound && Text && EqualNoCase(found.Value, Text)) return TRUE;
  if (!found.LineFound && !Text) return TRUE;  // nothing to delete
  // Stands after the two no-change cases: setting a scrambled profile to the value it already has
  // still succeeds.
  if (scrambled) return FALSE;

  std::string rewritten;
  if (found.LineFound) {
    rewritten = profile.substr(0, found.LineBegin);
    if (Text) rewritten += KeyLine(Key, Text);
    rewritten += profile.substr(found.LineEnd);
  } else if (found.SectionFound) {
    rewritten = profile.substr(0, found.SectionEnd);
    // A last line without a line end would otherwise run into the new key: "a=1" and "b=2" would
    // become "a=1b=2".
    if (rewritten.empty() || rewritten.back() != '\n') rewritten += kLineEnd;
    rewritten += KeyLine(Key, Text) + profile.substr(found.SectionEnd);
  } else {
    rewritten = profile + kLineEnd + "[" + Section + "]" + kLineEnd + KeyLine(Key, Text);
  }
  // A profile grown past the limit could never be read again.
  if (rewritten.size() >= kProfileSizeLimit) return FALSE;
  return ReplaceProfile(File, rewritten);
}

BOOL ProfileGetString(LPCSTR File, LPCSTR Section, LPCSTR Key, LPSTR Text, DWORD Size) {
  char probe[1];
  // Size 0 would turn the read into a write, so a one-byte probe takes its place and the call just
  // tests whether the line exists.
  if (!Text || Size == 0) return ProfileReadWrite(File, Section, Key, nullptr, probe, sizeof probe);
  return ProfileReadWrite(File, Section, Key, nullptr, Text, Size);
}

BOOL ProfileSetString(LPCSTR File, LPCSTR Section, LPCSTR Key, LPCSTR Value) {
  char empty[] = "";
  // A null Value becomes an empty text, since a null Text would delete the line. The cast holds
  // because Text is not written to when Size is 0.
  return ProfileReadWrite(File, Section, Key, nullptr, Value ? const_cast<LPSTR>(Value) : empty, 0);
}

BOOL ProfileFindString(LPCSTR File, LPCSTR Section, LPCSTR Key, LPCSTR Filter, LPSTR Value, DWORD Size) {
  char probe[1];
  if (!Value || Size == 0) return ProfileReadWrite(File, Section, Key, Filter, probe, sizeof probe);
  return ProfileReadWrite(File, Section, Key, Filter, Value, Size);
}

// When no line matches, a new one is added instead.
BOOL ProfileReplaceString(LPCSTR File, LPCSTR Section, LPCSTR Key, LPCSTR Filter, LPCSTR Value) {
  char empty[] = "";
  return ProfileReadWrite(File, Section, Key, Filter, Value ? const_cast<LPSTR>(Value) : empty, 0);
}

BOOL ProfileDeleteKey(LPCSTR File, LPCSTR Section, LPCSTR Key) {
  return ProfileReadWrite(File, Section, Key, nullptr, nullptr, 0);
}

// Any failed read gives TRUE, so a profile that cannot be loaded counts as empty too.
BOOL ProfileSectionIsEmpty(LPCSTR File, LPCSTR Section) {
  char probe[1];
  return !ProfileReadWrite(File, Section, nullptr, nullptr, probe, sizeof probe);
}

// Unlike ProfileGetString it descrambles whatever the file's name is, and a missing file or an
// empty value is FALSE. Out must hold kKcfValueSize bytes and is left untouched on failure.
BOOL KcfGetProfileString(LPCSTR File, LPCSTR Section, LPCSTR Key, LPSTR Out) {
  if (!File || !Section || !Key || !Out) return FALSE;
  HANDLE h = FileOpen(File);
  if (!h) return FALSE;
  DWORD size = 0;
  std::string text;
  bool ok = FileGetSize(h, &size) && size >= 1 && size <= kKcfFileLimit && FileSetPointer(h, 0);
  if (ok) {
    text.resize(size);
    ok = FileRead(h, text.data(), size) == size;
  }
  FileClose(h);
  auto* bytes = reinterpret_cast<uint8_t*>(text.data());
  if (!ok || !kcf::Descramble(bytes, size) || !kcf::HasHeader(bytes, size)) return FALSE;
  const ProfileSearch found = SearchProfile(text, Section, Key, nullptr);
  if (!found.LineFound || found.Value.empty()) return FALSE;
  CopyCut(found.Value, Out, kKcfValueSize);
  return TRUE;
}
