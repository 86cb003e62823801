// Short and Joliet names of a folder's entries: their forms and their uniqueness.
#include <gtest/gtest.h>
#include <image/iso_names.h>

#include <regex>
#include <set>

namespace {

using namespace image;

// Each UTF-16 unit is cut to one byte, so text outside ASCII comes out garbled. The tests use the
// result in failure messages only.
std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

TEST(IsoNames, ShortNames) {
  struct Case {
    const char16_t* Name;
    bool Directory;
    const char* Pattern;
  } cases[] = {
      {u"readme.txt", false, "README\\.TXT"},
      {u"Report 2006.final.doc", false, "REPO~[0-9A-F]{3}\\.DOC"},
      {u"a very long file name.html", false, "AVER~[0-9A-F]{3}\\.HTM"},
      {u"photos", true, "PHOTOS"},
      {u"my.folder", true, "MYFO~[0-9A-F]{3}"},
      {u"caf\u00e9.txt", false, "CAF_~[0-9A-F]{3}\\.TXT"},
      {u"noext.", false, "NOEX~[0-9A-F]{3}"},
      {u"EIGHTCHR.C", false, "EIGHTCHR\\.C"},
  };
  for (const Case& c : cases) {
    // A whole-name match also fixes the length: "Report 2006.final.doc" has to give four letters,
    // a tilde and three hex digits, which fills the eight characters before ".DOC".
    const std::string name = MakeIsoShortName(c.Name, c.Directory);
    EXPECT_TRUE(std::regex_match(name, std::regex(c.Pattern))) << Narrow(c.Name) << " -> " << name;
  }
}

TEST(IsoNames, LongJolietNamesKeepTheirWholeExtension) {
  // 66 units and ".txt" make 70, six over the limit of 64. The extension then starts at 60 and the
  // tilde at 56, leaving three units between them for the mark.
  const std::u16string stem(66, u'x');
  const std::u16string withExtension = MakeJolietName(stem + u".txt");
  EXPECT_EQ(64u, withExtension.size());
  EXPECT_EQ(u".txt", withExtension.substr(60)) << Narrow(withExtension);
  EXPECT_EQ(u'~', withExtension[56]);
  const std::u16string plain = MakeJolietName(std::u16string(70, u'y'));
  EXPECT_EQ(64u, plain.size());
  EXPECT_EQ(std::u16string(60, u'y'), plain.substr(0, 60));
  EXPECT_EQ(u"short name.txt", MakeJolietName(u"short name.txt"));
}

TEST(IsoNames, NamesAreUniqueInTheirFolder) {
  // Many names that shorten alike: their CRC marks collide among thousands, and a plain name
  // can equal another's shortened form.
  FolderNames folder;
  std::set<std::string> shorts;
  std::set<std::u16string> joliets;
  const std::u16string prefix(70, u'n');
  // The one character that differs between names 0 and 10 stands at index 78, beyond the 64 units
  // a Joliet name keeps. Three hex digits give 4096 marks, fewer than the 5000 names, so marks
  // alone cannot keep the short names apart.
  for (int i = 0; i < 5000; ++i) {
    const std::u16string name = u"Report " + std::u16string(1, char16_t(u'0' + i % 10)) + prefix +
                                std::u16string(1, char16_t(0x4E00 + i)) + u".doc";
    EXPECT_TRUE(shorts.insert(folder.ShortName(name, false)).second) << i;
    EXPECT_TRUE(joliets.insert(folder.JolietName(name)).second) << i;
  }
  // Names are unique per FolderNames object, so a new one gives "README.TXT" unmarked the first
  // time.
  FolderNames other;
  EXPECT_EQ("README.TXT", other.ShortName(u"readme.txt", false));
  EXPECT_NE("README.TXT", other.ShortName(u"README.TXT", false)) << "the same 8.3 form once per folder";
  EXPECT_EQ(u"Name", other.JolietName(u"Name"));
  EXPECT_NE(u"NAME", other.JolietName(u"NAME")) << "Joliet readers ignore case";
}

}  // namespace
