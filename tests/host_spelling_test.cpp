// The spellings of names: case folding of UTF-8 letters, the names typed in
// a command, and names derived from a pattern over a Linux name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/case_fold.h"
#include "host/derived_names.h"
#include "host/dos_names.h"
#include "host/typed_names.h"

namespace velta::testing {
namespace {

using host::fold_key;

TEST(CaseFoldTest, LettersFoldBySimpleCaseFoldingAndNothingElseChanges) {
  struct Case {
    const char* name;
    const char* folded;
  };
  const Case cases[] = {
      {"README.TXT", "readme.txt"},
      {"\xc3\x86R\xc3\x98.JPG", "\xc3\xa6r\xc3\xb8.jpg"},  // ÆRØ.JPG
      {"\xc3\x85"
       "BEN",
       "\xc3\xa5"
       "ben"},                   // Åben
      {"\xc3\x97", "\xc3\x97"},  // × is no letter
      {"\xc3\x9f", "\xc3\x9f"},  // ß folds to itself
      {"\xc5\xb8", "\xc3\xbf"},  // Ÿ to ÿ
      {"\xc5\x81\xc3\xb3"
       "d\xc5\xba",
       "\xc5\x82\xc3\xb3"
       "d\xc5\xba"},                                             // Łódź
      {"\xc4\xb0", "\xc4\xb0"},                                  // İ has no simple folding
      {"\xc5\xbf", "s"},                                         // long s
      {"\xce\xa3\xce\xbf\xcf\x82", "\xcf\x83\xce\xbf\xcf\x83"},  // Σος: final sigma too
      {"\xce\x86", "\xce\xac"},                                  // Ά
      {"\xd0\x96\xd0\x81", "\xd0\xb6\xd1\x91"},                  // ЖЁ
      {"\xd2\x90", "\xd2\x91"},                                  // Ґ
      {"\xe6"
       "BLE",
       "\xe6"
       "ble"},           // Latin-1 bytes: A-Z only
      {"\xc3", "\xc3"},  // a lead byte alone
      {"\xc3\x28", "\xc3\x28"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},  // € passes whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fold_key(c.name), c.folded) << c.name;
    EXPECT_TRUE(host::fold_equal(c.name, c.folded)) << c.name;
  }
  EXPECT_LT(host::fold_compare("abc", "ABD"), 0);
  EXPECT_EQ(host::fold_compare("\xc3\x86rger", "\xc3\xa6RGER"), 0);
  EXPECT_EQ(host::char_length("\xe2\x82\xac", 0), 3u);
  EXPECT_EQ(host::char_length("\xed\xa0\x80", 0), 1u);  // a surrogate is no letter
  EXPECT_EQ(host::char_length("\xf0\x9f\x98\x80", 0), 4u);
}

TEST(CaseFoldTest, AliasesCutNoLetter) {
  for (const char* name :
       {"\xc3\x86R\xc3\x98sk\xc3\xb8"
        "bing havn.jpg",
        "a\xc3\xa6\xc3\xb8\xc3\xa5.txt", "\xe2\x82\xac\xe2\x82\xac long.t\xc3\xa6x",
        "ab\xf0\x9f\x98\x80 x.jpeg"}) {
    for (unsigned k = 0; k < 20; ++k) {
      const std::string alias = host::make_alias(name, k);
      EXPECT_TRUE(host::is_valid_short_name(alias)) << alias;
      for (std::size_t i = 0; i < alias.size();) {
        const auto c = static_cast<unsigned char>(alias[i]);
        const std::size_t length = host::char_length(alias, i);
        EXPECT_FALSE(c >= 0x80 && length == 1) << "a cut letter in " << alias;
        i += length;
      }
    }
  }
}

TEST(TypedNamesTest, TheSpellingTypedForEachComponent) {
  host::TypedNames typed('\\', '/');
  using Role = host::TypedNames::Role;
  EXPECT_EQ(typed.spelling("pic.jpg", 0, 7, Role::Source), "") << "no command yet";
  typed.record("Pic.JPG+Sub\\Dir\\X.txt/v D:\\Out\\pic.jpg;Hemlig /B");
  struct Case {
    const char* name;
    std::size_t begin;
    std::size_t end;
    bool destination;
    const char* spelling;
  };
  const Case cases[] = {
      {"pic.jpg", 0, 7, false, "Pic.JPG"},
      {"sub\\dir\\x.txt", 0, 3, false, "Sub"},
      {"sub\\dir\\x.txt", 4, 7, false, "Dir"},
      {"sub\\dir\\x.txt", 8, 13, false, "X.txt"},
      {"sub\\dir\\kapi~nj2.txt", 4, 7, false, "Dir"},  // a found name in a typed directory
      {"sub\\dir\\kapi~nj2.txt", 8, 20, false, ""},
      {"d:\\out\\pic.jpg", 3, 6, true, "Out"},
      {"d:\\out\\pic.jpg", 7, 14, true, "pic.jpg"},  // switches and password left out
      {"dir\\x.txt", 0, 3, false, ""},               // not where it was typed
      {"x.txt", 0, 5, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        typed.spelling(c.name, c.begin, c.end, c.destination ? Role::Destination : Role::Source),
        c.spelling)
        << c.name;
  }
  // Two spellings of one name: a source takes the first, a destination the last.
  typed.record("Pic.JPG pic.jpg");
  EXPECT_EQ(typed.spelling("pic.jpg", 0, 7, Role::Source), "Pic.JPG");
  EXPECT_EQ(typed.spelling("pic.jpg", 0, 7, Role::Destination), "pic.jpg");
  // Sources are searched in the order typed: after the first source's
  // search, the file it found keeps its spelling and the next source takes
  // the next one; `a+b` appends to a, its destination.
  for (const char* text : {"pic.jpg+Pic.JPG", "pic.jpg+Pic.JPG both.jpg", "pic.jpg+/v Pic.JPG"}) {
    typed.record(text);
    EXPECT_EQ(typed.spelling("pic.jpg", 0, 7, Role::Source), "pic.jpg") << text;
    std::size_t at = 9;
    EXPECT_EQ(typed.spelling("pic.jpg", 0, 7, Role::Source, &at), "pic.jpg") << text;
    typed.source_searched(at);
    EXPECT_EQ(typed.spelling("pic.jpg", 0, 7, Role::Found), "pic.jpg") << text;
    EXPECT_EQ(typed.spelling("pic.jpg", 0, 7, Role::Source), "Pic.JPG") << text;
    EXPECT_EQ(typed.spelling("pic.jpg", 0, 7, Role::Destination),
              std::string(text).find("both") != std::string::npos ? "Pic.JPG" : "pic.jpg")
        << text;
  }
  // A '+' followed by another delimiter is a name of its own: no append form.
  typed.record("pic.jpg++Pic.JPG");
  EXPECT_EQ(typed.spelling("pic.jpg", 0, 7, Role::Destination), "Pic.JPG");
  // A directory typed in two spellings.
  typed.record("data\\x.txt+Data\\x.txt both");
  std::size_t at = 9;
  EXPECT_EQ(typed.spelling("data\\x.txt", 0, 4, Role::Source, &at), "data");
  typed.source_searched(at);
  EXPECT_EQ(typed.spelling("data\\x.txt", 0, 4, Role::Found), "data");
  EXPECT_EQ(typed.spelling("data\\x.txt", 0, 4, Role::Source, &at), "Data");
  typed.source_searched(at);
  EXPECT_EQ(typed.spelling("data\\x.txt", 0, 4, Role::Found), "Data");
  typed.record("*.txt Backup\\*.BAK /v");
  EXPECT_EQ(typed.patterns(), (std::vector<std::string>{"*.txt", "*.BAK"}));
}

TEST(DerivedNamesTest, APatternLaidOverALinuxNameFieldByFieldUncut) {
  struct Case {
    const char* pattern;
    const char* name;
    const char* derived;
  };
  const Case cases[] = {
      {"*.bak", "kapitel_01.txt", "kapitel_01.bak"},
      {"*.BAK", "Rapport om budgettet 2024.txt", "Rapport om budgettet 2024.BAK"},
      {"*.bak", "x.tar.gz", "x.tar.bak"},
      {"*.bak", "Makefile", "Makefile.bak"},
      {"*.bak", ".bashrc", ".bashrc.bak"},  // a first '.' starts no extension
      {"b*.*", "apple pie.txt", "bpple pie.txt"},
      {"?x*.*",
       "\xc3\xa6"
       "ble.txt",
       "\xc3\xa6"
       "xle.txt"},  // '?' takes a letter whole
      {"*.t?t", "a.doc", "a.tot"},
      {"new*", "kapitel_01.txt", "newitel_01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::lay_pattern(c.pattern, c.name), c.derived) << c.pattern << " " << c.name;
  }
  // Only a derivation of the source's DOS name stands for one of its Linux name.
  const std::vector<std::string> patterns = {"*.txt", "*.BAK"};
  EXPECT_EQ(host::linux_derivation("kapi~nj2.bak", "kapi~nj2.txt", "kapitel_01.txt", patterns),
            "kapitel_01.BAK");
  EXPECT_EQ(host::linux_derivation("kapi~xyz.bak", "kapi~nj2.txt", "kapitel_01.txt", patterns), "");
  EXPECT_EQ(host::linux_derivation("kapi~nj2.b[k", "kapi~nj2.txt", "kapitel_01.txt", {"*.b[k"}), "")
      << "a literal no new name may hold";
}

}  // namespace
}  // namespace velta::testing
