// DOS names over real directories: resolution, aliases, wildcard matching.
#include <algorithm>
#include <map>
#include <random>

#include "host/dir_cache.h"
#include "host/dos_names.h"
#include "host/wildcard.h"
#include "linux_host_fixture.h"

namespace velta::testing {
namespace {

using host::dos_match;
using host::is_valid_short_name;
using host::Listing;
using host::make_alias;

// Each file holds its own host path, so a read tells which file a name opened.
class NamesTest : public LinuxHostTest {
 protected:
  void SetUp() override {
    LinuxHostTest::SetUp();
    for (const char* name : {"a.txt", "noext", "MiXed.TxT", "LongFileName.text", ".profile",
                             "Dup.txt", "DUP.TXT", "sub/inner.txt", "sub/deeper/x.y"}) {
      put(name, name);
    }
  }
};

TEST_F(NamesTest, ResolvesNamesToHostFiles) {
  ::setenv("VELTA_DRIVE_D", path("sub").c_str(), 1);
  struct Case {
    const char* name;
    const char* opens;  // the file's content, or "error N"
  };
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {"A.TXT", "a.txt"},
      {"c:a.txt", "a.txt"},
      {"C:\\a.txt", "a.txt"},
      {"\\a.txt", "a.txt"},
      {"a.txt.", "a.txt"},
      {"noext.", "noext"},
      {"a.txt;Secret", "a.txt"},
      {"sub\\inner.txt", "sub/inner.txt"},
      {"SUB\\INNER.TXT", "sub/inner.txt"},
      {"sub\\.\\deeper\\..\\inner.txt", "sub/inner.txt"},
      {"sub\\..\\a.txt", "a.txt"},
      {"..\\..\\..\\a.txt", "a.txt"},
      {"\\..\\sub\\inner.txt", "sub/inner.txt"},
      {"d:inner.txt", "sub/inner.txt"},
      {"d:\\..\\inner.txt", "sub/inner.txt"},
      {"d:deeper\\x.y", "sub/deeper/x.y"},
      {"mixed.txt", "MiXed.TxT"},
      {"MIXED.TXT", "MiXed.TxT"},
      {"longfilename.text", "LongFileName.text"},
      {"LongFileName.text", "LongFileName.text"},
      {"Dup.txt", "Dup.txt"},
      {"DUP.TXT", "DUP.TXT"},
      {"dup.txt", "DUP.TXT"},  // case-blind among two: the lower in byte order
      {".profile", ".profile"},
      {"sub/inner.txt", "error -2"},  // '/' is no separator here and names nothing
      {"sub\\nothing.txt", "error -2"},
      {"nodir\\a.txt", "error -3"},
      {"a.txt\\x", "error -3"},
      {"sub\\\\inner.txt", "error -3"},
      {"x:a.txt", "error -15"},
      {"1:a.txt", "error -15"},
      {"sub", "error -5"},
      {"", "error -5"},
      {"a*.txt", "error -2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_and_read(c.name), c.opens) << "name: " << c.name;
  }
}

TEST_F(NamesTest, SlashSeparatesWhenTheSwitchCharacterIsNotSlash) {
  ::setenv("VELTA_SWITCHAR", "-", 1);
  EXPECT_EQ(host().get_switch_char(), '-');
  EXPECT_EQ(open_and_read("sub/inner.txt"), "sub/inner.txt");
  EXPECT_EQ(open_and_read("/sub/../a.txt"), "a.txt");
  EXPECT_EQ(open_and_read("sub\\inner.txt"), "error -2");
  EXPECT_EQ(open_and_read("nodir/a.txt"), "error -3");
}

TEST_F(NamesTest, EveryFoundNameIsAValidUniqueShortNameThatOpensItsFile) {
  std::vector<std::string> names = find_all("*.*", ATTR_HIDDEN | ATTR_SYSTEM);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  std::set<std::string> opened;
  for (const std::string& name : names) {
    EXPECT_TRUE(is_valid_short_name(name)) << name;
    EXPECT_EQ(name.find_first_of(" :;\\/*?"), std::string::npos) << name;
    opened.insert(open_and_read(name));
  }
  // Every file but the subdirectory's, and none twice.
  EXPECT_EQ(opened, (std::set<std::string>{"a.txt", "noext", "MiXed.TxT", "LongFileName.text",
                                           ".profile", "Dup.txt", "DUP.TXT"}));
  EXPECT_TRUE(unique.count("a.txt") && unique.count("mixed.txt") && unique.count("noext"));
  EXPECT_FALSE(unique.count("dup.txt")) << "two names fold alike: both get aliases";
  for (const std::string& name : names) {
    if (name != "a.txt" && name != "mixed.txt" && name != "noext") {
      EXPECT_NE(name.find('~'), std::string::npos) << name;
    }
  }
}

TEST_F(NamesTest, AliasesAreTheSameWhateverTheOrderOfCreation) {
  std::vector<std::string> names = {"Report for 1991.doc",
                                    "report-for-1991.doc",
                                    "Ärger.txt",
                                    "ab",
                                    "AB",
                                    "x.tar.gz",
                                    "...",
                                    "a b",
                                    "verylongname"};
  for (std::size_t i = 0; i < names.size(); ++i) put("one/" + names[i], names[i]);
  for (std::size_t i = names.size(); i-- > 0;) put("two/" + names[i], names[i]);
  std::vector<std::string> first = find_all("one\\*.*", ATTR_HIDDEN | ATTR_SYSTEM);
  EXPECT_EQ(first, find_all("two\\*.*", ATTR_HIDDEN | ATTR_SYSTEM));
  new_host();
  EXPECT_EQ(first, find_all("one\\*.*", ATTR_HIDDEN | ATTR_SYSTEM));
  EXPECT_EQ(first.size(), names.size());
  for (const std::string& name : first) EXPECT_TRUE(is_valid_short_name(name)) << name;
}

TEST_F(NamesTest, NamesCreatedThroughTheHostMatchAFreshListing) {
  // The host keeps its listing up to date by itself; a new host reads the
  // directory from scratch. Both must name every entry alike.
  std::mt19937 random(7);
  std::vector<std::string> created;
  for (int i = 0; i < 300; ++i) {
    std::string name = "entry" + std::to_string(random() % 100000) + ".text";
    if (i % 7 == 0) name = "E" + std::to_string(i) + ".TXT";
    std::int16_t h = host().create(("new\\" + name).c_str(), 0);
    if (i == 0) {
      ASSERT_EQ(h, -3) << "no directory yet";
      std::filesystem::create_directory(path("new"));
      h = host().create(("new\\" + name).c_str(), 0);
    }
    ASSERT_GE(h, 5) << name;
    host().close(h);
    if (i % 5 == 0) {
      // Also delete some, by their DOS names.
      std::vector<std::string> now = find_all("new\\*.*");
      ASSERT_EQ(host().remove(("new\\" + now[now.size() / 2]).c_str()), 0);
    }
  }
  std::vector<std::string> by_host = find_all("new\\*.*");
  new_host();
  EXPECT_EQ(by_host, find_all("new\\*.*"));
}

TEST(ListingTest, IncrementalNamesEqualFullAssignmentUnderAliasCollisions) {
  // Two long names whose first alias variant is the same.
  std::map<std::string, std::string> first_seen;
  std::string a, b;
  for (int i = 0; a.empty(); ++i) {
    std::string name = "collide-" + std::to_string(i) + ".dat";
    std::string alias = make_alias(name, 0);
    auto [it, fresh] = first_seen.emplace(alias, name);
    if (!fresh) {
      a = it->second;
      b = name;
    }
  }
  ASSERT_EQ(make_alias(a, 0), make_alias(b, 0));
  for (bool a_first : {true, false}) {
    Listing incremental({"plain.txt"});
    incremental.add(a_first ? a : b);
    incremental.add(a_first ? b : a);
    Listing full({"plain.txt", a, b});
    for (const std::string& name : {a, b, std::string("plain.txt")}) {
      ASSERT_NE(incremental.find(name), nullptr);
      EXPECT_EQ(incremental.find(name)->dos_name, full.find(name)->dos_name) << name;
    }
    EXPECT_NE(full.find(a)->dos_name, full.find(b)->dos_name);
    incremental.remove(a);
    Listing after({"plain.txt", b});
    EXPECT_EQ(incremental.find(b)->dos_name, after.find(b)->dos_name);
  }
}

TEST(ListingTest, OwnNamesAreNeverTakenByAliasesAndFoldCollisionsResolve) {
  Listing listing({"Readme.txt", "README.TXT", "con", "NUL.txt"});
  EXPECT_NE(listing.find("Readme.txt")->dos_name, "readme.txt");
  EXPECT_NE(listing.find("README.TXT")->dos_name, "readme.txt");
  EXPECT_NE(listing.find("con")->dos_name, "con") << "a file called con hides behind no device";
  EXPECT_EQ(listing.find("NUL.txt")->dos_name, "nul.txt");
  listing.remove("README.TXT");
  EXPECT_EQ(listing.find("Readme.txt")->dos_name, "readme.txt") << "its own name again";
  listing.add("README.TXT");
  EXPECT_NE(listing.find("Readme.txt")->dos_name, "readme.txt");
}

TEST(ShortNameTest, ValidShortNames) {
  for (const char* name :
       {"a", "abcdefgh.ijk", "a.b", "!#$%&'()", "-@^_{}~`.x", "\x80\xff.\xe6", "12345678"}) {
    EXPECT_TRUE(is_valid_short_name(name)) << name;
  }
  for (const char* name :
       {"",    ".",   "..",  ".a",   "a.",   "abcdefghi", "a.bcde", "a.b.c", "a b", "a+b",
        "a,b", "a;b", "a=b", "a[b]", "a\\b", "a/b",       "a*",     "a?",    "a:b", "a\"b",
        "a|b", "a<b", "con", "prn",  "lpt1", "aux",       "com1",   "nul"}) {
    EXPECT_FALSE(is_valid_short_name(name)) << name;
  }
  for (int k = 0; k < 50; ++k) {
    for (const char* name : {"..x", "a very long name with blanks", "\x01\x02", "x.tar.gz", "~~~~~",
                             ".", "Ärger.TXT"}) {
      std::string alias = make_alias(name, static_cast<unsigned>(k));
      EXPECT_TRUE(is_valid_short_name(alias)) << alias;
      EXPECT_NE(alias.find('~'), std::string::npos);
    }
  }
}

TEST(WildcardTest, MatchesOverTheEightAndThreeFields) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "readme.txt", true},
      {"*.*", "readme", true},
      {"*", "readme", true},
      {"*", "readme.txt", false},
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txx", false},
      {"*.TXT", "a.txt", true},
      {"a?c.*", "abc.d", true},
      {"a?c.*", "ac.d", false},
      {"ab?.*", "ab.d", true},
      {"ab??????.???", "ab", true},
      {"?", "a", true},
      {"?", "ab", false},
      {"???", "a", true},
      {"a*z.txt", "abc.txt", true},
      {"*b.txt", "xyz.txt", true},
      {"readme.", "readme", true},
      {"readme.", "readme.txt", false},
      {"*.", "readme", true},
      {"*.", "readme.t", false},
      {"r*.t*", "readme.txt", true},
      {"*.?", "a.b", true},
      {"*.?", "a.bc", false},
      {"*.?", "a", true},
      {"abcdefghij.txt", "abcdefgh.txt", true},
      {"*.t", "a.txt", false},
      {"\xe6?.*", "\xe6x.y", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_match(c.pattern, c.name), c.match) << c.pattern << " over " << c.name;
  }
}

}  // namespace
}  // namespace velta::testing
