// The device fence's matching: wildcards on either side and lists with exclusions.
#include <gtest/gtest.h>

#include <string>

#include "device_fence.h"

namespace {

TEST(FenceMatch, WildcardsOnEitherSide) {
  struct Case {
    const char* Pattern;
    const char* Text;
    bool Match;
  } cases[] = {
      {"*", "KORVA CDRW 12", true},
      {"korva*", "KORVA CDRW 12", true},
      {"*CDRW*", "KORVA CDRW 12", true},
      {"K?RVA*12", "korva cdrw 12", true},
      {"*DVD*", "KORVA CDRW 12", false},
      {"KORVA", "KORVA CDRW", false},
      {"", "", true},
      {"A", "", false},
      {"KORVA ?DRW", "KORVA *", true},  // a star in the name matches what the pattern has there
      {"abc*", "abc", true},            // a star at the end matches nothing
      {"abc", "abc**", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Match, ApiWildcardMatch(c.Pattern, c.Text)) << c.Pattern << " / " << c.Text;
}

TEST(FenceMatch, ManyStarsEndQuickly) {
  const std::string stars(200, '*');
  const std::string text(100, 'a');
  EXPECT_TRUE(ApiWildcardMatch((stars + "a").c_str(), text.c_str()));
  EXPECT_FALSE(ApiWildcardMatch((stars + "b").c_str(), text.c_str()));
  std::string alternating;
  for (int i = 0; i < 60; ++i) alternating += "*a";
  EXPECT_FALSE(ApiWildcardMatch((alternating + "b").c_str(), text.c_str()));
}

TEST(FenceMatch, ListsIncludeAndExclude) {
  struct Case {
    const char* List;
    const char* Name;
    bool In;
  } cases[] = {
      {"*", "ACME DVD", true},
      {"*,-*korva*", "KORVA CDRW", false},
      {"*,-*KORVA*", "acme korva", false},  // the word at the name's end
      {"*,-*KORVA*", "ACME DVD", true},
      {",,*KORVA*,,", "KORVA CDRW", true},
      {"-*,*", "ACME", true},          // an exclusion of nothing included yet changes nothing
      {"*,-*KORVA*,*CDRW", "KORVA CDRW", true},  // a later inclusion undoes the exclusion
      {"", "ACME", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.In, ApiMatchFenceList(c.List, c.Name)) << c.List << " / " << c.Name;
}

}  // namespace
