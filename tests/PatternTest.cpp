// The pattern rule, as one table of names and patterns.
#include <gtest/gtest.h>

#include "Quenzil.Pattern.h"

using namespace Quenzil;

namespace {

TEST(Pattern, FollowsTheOneRuleOfEveryCommand) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"textures/stone.dds", "textures/stone.dds", true},
      {"textures/stone.dds", "TEXTURES\\Stone.DDS", true},  // separators, letter case
      {"textures/stone.dds", "textures", true},             // a folder: all below it
      {"textures/stone.dds", "textures/", true},
      {"texturesX/stone.dds", "textures", false},
      {"textures", "textures/stone.dds", false},
      // Without a separator: one part of the name, at any depth.
      {"a/b/c.txt", "*.txt", true},
      {"data/config.ini", "config.ini", true},
      {"data/config.ini", "data", true},
      {"data/config.ini.bak", "*.ini", false},
      {"x/data/config.ini", "data/config.ini", false},  // with one: from the top
      {"x/data/config.ini", "/data", false},
      {"data/config.ini", "/data", true},
      {"data/config.ini", "/*.ini", false},
      {"a/b/c.txt", "**.txt", true},
      {"a/b/c.txt", "a/**/c.txt", true},
      {"a/c.txt", "a/**/c.txt", true},  // "**/" may be no folder at all
      {"x.txt", "**/x.txt", true},
      {"a/bx.txt", "a/**/x.txt", false},
      {"a/c.txt", "a/**c.txt", true},
      {"a/b/c.txt", "a/*/c.txt", true},
      {"a/b/c.txt", "a/?/c.txt", true},
      {"a/bb/c.txt", "a/?/c.txt", false},
      {"a/b", "a?b", false},  // "?" and "*" are no separator
      {"a/b", "a*b", false},
      {"\xC3\xA9t\xC3\xA9.txt", "?t?.txt", true},  // one character, not one byte
      // Letter case by Unicode's simple case mapping: "ÉTÉ" is "été", "ÜBER" "über".
      {"\xC3\x89T\xC3\x89.txt", "\xC3\xA9t\xC3\xA9.txt", true},
      {"\xC3\x9C"
       "BER",
       "\xC3\xBC"
       "ber",
       true},
      {"sounds\\ui\\click.wav", "sounds/*/*.wav", true},
      // Classes, their ranges, negation and letter case.
      {"map3.dat", "map[0-9].dat", true},
      {"mapx.dat", "map[0-9].dat", false},
      {"mapx.dat", "map[!0-9].dat", true},
      {"MapB.dat", "map[abc].dat", true},
      {"map/.dat", "map[!a].dat", false},  // never a separator
      {"\xC3\x9C.txt", "[\xC3\xBC].txt", true},
      {"[x].txt", "[x.txt", false},  // "[" without "]" is itself
      {"[x.txt", "[x.txt", true},
      {"a]b", "a[]]b", true},
      // Bytes that are not UTF-8 are themselves.
      {"bad\xFF.txt", "bad?.txt", true},
      {"bad\xFF.txt", "bad\xFE.txt", false},
      {"x", "", true},  // the top folder: everything
      {"", "*", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TPattern(c.pattern).Matches(c.name), c.matches)
        << c.name << " ~ " << c.pattern;
  }
}

// Fifty stars against a long name that almost matches: the work stays a
// product of the two lengths, never more.
TEST(Pattern, APathologicalPatternEndsInBoundedWork) {
  std::string pattern;
  for (int i = 0; i < 50; ++i) pattern += "*a";
  pattern += "b";
  const std::string name(4000, 'a');
  EXPECT_FALSE(TPattern(pattern).Matches(name));
  EXPECT_FALSE(TPattern("**" + pattern).Matches(name + "/" + name));
}

TEST(PatternSet, NotesWhichPatternsMatched) {
  TPatternSet set({"*.ini", "missing", "data"});
  EXPECT_TRUE(set.Takes("data/config.ini"));
  EXPECT_FALSE(set.Takes("readme.txt"));
  EXPECT_EQ(set.Unmatched(), std::vector<std::string>{"missing"});
  EXPECT_TRUE(TPatternSet({}).Takes("anything"));
}

}  // namespace
