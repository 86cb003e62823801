// The names a disc's files take in an ISO 9660 and Joliet bridge: an 8.3 short name and a
// Joliet name of at most 64 characters, each shortened with a CRC mark when it must be, and
// kept unique within its folder.
#pragma once
#include <cstdint>
#include <set>
#include <string>

namespace image {

constexpr size_t kMaxJolietCharacters = 64;

// The Joliet form of a name: unchanged up to 64 characters; else its head, "~", three
// hexadecimal digits of its CRC and its extension (the dot and up to four characters after it).
std::u16string MakeJolietName(const std::u16string& Name);
// The 8.3 form: upper case, characters outside ISO 9660's set as "_"; a name that changed or
// did not fit becomes four characters, "~", three hexadecimal digits of its CRC, and its
// extension of up to three characters.
std::string MakeIsoShortName(const std::u16string& Name, bool Directory);

// The names given in one folder so far; each new one is made unique among them (ignoring case)
// by another mark when its own is taken.
class FolderNames {
 public:
  std::string ShortName(const std::u16string& Name, bool Directory);
  std::u16string JolietName(const std::u16string& Name);

 private:
  std::set<std::string> Short_;
  std::set<std::u16string> Joliet_;  // upper-cased
};

}  // namespace image
