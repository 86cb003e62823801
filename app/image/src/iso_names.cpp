/*
 * Turns long file names into the two names an ISO 9660 bridge stores: an upper-case 8.3 name and a
 * Joliet name cut to a length limit. A name that loses more than its letter case gets a mark, a
 * tilde and hexadecimal digits from the CRC of the full name, so that long names with the same
 * start are likely to stay apart. FolderNames remembers the names it has given out and tries
 * further marks on a clash, so one object has to serve all the names of one folder.
 */
#include "image/iso_names.h"

#include <udf/primitives.h>

#include <algorithm>

namespace image {

namespace {
constexpr size_t kShortBase = 8;
constexpr size_t kShortExtension = 4;  // with its dot
constexpr size_t kMarkedBase = 4;
constexpr size_t kJolietHead = 60;
constexpr size_t kMaxExtension = 4;
constexpr char kHex[] = "0123456789ABCDEF";

uint16_t NameCrc(const std::u16string& Name) {
  return udf::UdfCrc16(Name.data(), ULONG(Name.size() * sizeof(char16_t)));
}

// "~" and Digits upper-case hexadecimal digits of Value.
template <typename Text>
Text Mark(uint32_t Value, int Digits) {
  Text mark(1, '~');
  for (int shift = (Digits - 1) * 4; shift >= 0; shift -= 4) mark += typename Text::value_type(kHex[(Value >> shift) & 0xF]);
  return mark;
}

char16_t Upper(char16_t C) { return C >= u'a' && C <= u'z' ? char16_t(C - 32) : C; }

std::u16string UpperText(const std::u16string& Text) {
  std::u16string out = Text;
  std::ranges::transform(out, out.begin(), Upper);
  return out;
}

// The Joliet name with Value as its mark, the head shortened to leave room for the mark.
std::u16string JolietWithMark(const std::u16string& Name, uint32_t Value, int Digits) {
  const size_t dot = Name.rfind(u'.');
  std::u16string tail;
  // A dot in first place starts no extension. The tail is the dot and at most four characters, so
  // .markdown becomes .mark.
  if (dot != std::u16string::npos && dot != 0) tail = Name.substr(dot, 1 + std::min(kMaxExtension, Name.size() - dot - 1));
  const std::u16string mark = Mark<std::u16string>(Value, Digits);
  // The mark and the tail take their room first and the head gets what is left, which keeps the
  // result within the limit for any length of name.
  const size_t room = kMaxJolietCharacters - mark.size() - tail.size();
  const size_t head = dot != std::u16string::npos && dot != 0 ? std::min(room, dot) : std::min(room, Name.size());
  return Name.substr(0, head) + mark + tail;
}

struct ShortParts {
  std::string Base, Extension;  // the extension with its dot
  bool Marked = false;
};

// Maps a name to 8.3 form and notes in Marked whether more than letter case was lost. The file
// name archive.tar.gz gives ARCHIVE and .GZ, marked, because the second dot restarts the
// extension.
ShortParts SplitShortName(const std::u16string& Name, bool Directory) {
  ShortParts p;
  bool inExtension = false;
  for (size_t i = 0; i < Name.size(); ++i) {
    if (Directory && p.Base.size() >= kShortBase) break;
    const char16_t c = Name[i];
    char mapped;
    if (c == u' ') {
      p.Marked = true;
      continue;
    }
    if (c == u'.') {
      if (Directory || i == 0) {
        p.Marked = true;
        continue;
      }
      if (inExtension) p.Marked = true;  // the last dot's extension wins
      inExtension = true;
      p.Extension = ".";
      continue;
    }
    if (c > 0x7F) {
      mapped = '_';
      p.Marked = true;
    } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_') {
      mapped = char(Upper(c));
    } else {
      mapped = '_';
      p.Marked = true;
    }
    if (!inExtension && p.Base.size() < kShortBase) p.Base += mapped;
    else if (inExtension && p.Extension.size() < kShortExtension) p.Extension += mapped;
  }
  if (p.Extension == ".") p.Extension.clear();
  // Characters cut from the base or the extension show up only as a difference in length:
  // readme.markdown leaves 6 + 4 characters of 15, so it is marked.
  if (p.Base.size() + p.Extension.size() != Name.size()) p.Marked = true;
  return p;
}

std::string ShortWithMark(const ShortParts& P, uint32_t Value, int Digits) {
  // Three digits keep 4 characters of the base and four digits keep 3, so base and mark together
  // fit in 8.
  const size_t keep = kShortBase - 1 - size_t(Digits);
  return P.Base.substr(0, keep) + Mark<std::string>(Value, Digits) + P.Extension;
}
}  // namespace

std::u16string MakeJolietName(const std::u16string& Name) {
  if (Name.size() <= kMaxJolietCharacters) return Name;
  return JolietWithMark(Name, NameCrc(Name) & 0xFFF, 3);
}

std::string MakeIsoShortName(const std::u16string& Name, bool Directory) {
  const ShortParts p = SplitShortName(Name, Directory);
  if (!p.Marked) return p.Base + p.Extension;
  return ShortWithMark(p, NameCrc(Name) & 0xFFF, 3);
}

// A taken name tries the next marks, three digits first, then four (a shorter base).
std::string FolderNames::ShortName(const std::u16string& Name, bool Directory) {
  std::string name = MakeIsoShortName(Name, Directory);
  if (Short_.insert(name).second) return name;
  const ShortParts p = SplitShortName(Name, Directory);
  const uint32_t crc = NameCrc(Name);
  for (int digits = 3; digits <= 4; ++digits)
    for (uint32_t k = 1; k < (1u << (4 * digits)); ++k) {
      // Adding k to the CRC and masking visits every other mark of this width once, wrapping at
      // the top: after FFF comes 000.
      name = ShortWithMark(p, (crc + k) & ((1u << (4 * digits)) - 1), digits);
      if (Short_.insert(name).second) return name;
    }
  return name;  // 69,000 names alike in one folder: the last mark stands
}

std::u16string FolderNames::JolietName(const std::u16string& Name) {
  std::u16string name = MakeJolietName(Name);
  // Names are compared with a to z folded to upper case, so Readme and README clash, while the
  // returned name keeps its own case.
  if (Joliet_.insert(UpperText(name)).second) return name;
  const uint32_t crc = NameCrc(Name);
  for (int digits = 3; digits <= 4; ++digits)
    for (uint32_t k = 1; k < (1u << (4 * digits)); ++k) {
      name = JolietWithMark(Name, (crc + k) & ((1u << (4 * digits)) - 1), digits);
      if (Joliet_.insert(UpperText(name)).second) return name;
    }
  return name;
}

}  // namespace image
