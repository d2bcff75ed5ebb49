// DOS names over real directories: resolution, aliases, wildcard matching.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "host/case_fold.h"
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

// The order of searches: folded host names, then the host names themselves.
bool in_search_order(const std::string& a, const std::string& b) {
  // The fold alone leaves names that differ only in case tied, so the host spelling settles the
  // tie. Dup.txt and DUP.TXT fold alike, and byte order then puts DUP.TXT first, since 'U' is
  // below 'u'.
  const std::string fa = host::fold_key(a);
  const std::string fb = host::fold_key(b);
  return fa != fb ? fa < fb : a < b;
}

// Each file holds its own host path, so a read tells which file a name opened.
class NamesTest : public LinuxHostTest {
 protected:
  void SetUp() override {
    // The base goes first because it makes the temporary drive and sets root_, which put() needs
    // to build its paths.
    LinuxHostTest::SetUp();
    for (const char* name : {"a.txt", "noext", "MiXed.TxT", "LongFileName.text", ".profile",
                             "Dup.txt", "sub/inner.txt", "sub/deeper/x.y"}) {
      put(name, name);
    }
    // This needs Dup.txt on disk already, because put_younger() reads its birth time and waits for
    // the clock to pass it. The tests count on Dup.txt being the older of the two and so owning
    // the DOS name dup.txt.
    put_younger("DUP.TXT", "DUP.TXT", "Dup.txt");
  }
};

// The drive variable is set before the first call of host(), which makes the host only on demand,
// so the host is created with drive D already pointing at the sub directory.
TEST_F(NamesTest, ResolvesNamesToHostFiles) {
  ::setenv("VELTA_DRIVE_D", path("sub").c_str(), 1);
  struct Case {
    const char* name;
    const char* opens;  // the file's content, or "error N"
  };
  // The error tells which part of a path failed: -2 when the directory is there but the last name
  // is not, -3 when a directory on the way is missing, empty or really a file, as in a.txt\x. A
  // ".." at the root stays at the root, so ..\..\..\a.txt still opens a.txt, and d:\..\inner.txt
  // can't climb out of sub, the root of D.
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
      {"DUP.TXT", "Dup.txt"},  // no command told the spelling: a DOS name
      {"dup.txt", "Dup.txt"},  // the DOS name of the older of two alike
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
  // One host serves the whole table, so later cases also run against what earlier lookups left in
  // it. A mismatch is reported with its name and the loop goes on.
  for (const Case& c : cases) {
    EXPECT_EQ(open_and_read(c.name), c.opens) << "name: " << c.name;
  }
}

// The two separators trade places and are not both accepted: with '-' as the switch character,
// sub\inner.txt is one odd file name in the root, hence -2 and not the contents of inner.txt.
TEST_F(NamesTest, SlashSeparatesWhenTheSwitchCharacterIsNotSlash) {
  ::setenv("VELTA_SWITCHAR", "-", 1);
  EXPECT_EQ(host().get_switch_char(), '-');
  EXPECT_EQ(open_and_read("sub/inner.txt"), "sub/inner.txt");
  EXPECT_EQ(open_and_read("/sub/../a.txt"), "a.txt");
  EXPECT_EQ(open_and_read("sub\\inner.txt"), "error -2");
  EXPECT_EQ(open_and_read("nodir/a.txt"), "error -3");
}

TEST_F(NamesTest, EveryFoundNameIsAValidUniqueShortNameThatOpensItsFile) {
  // Hidden and system entries are asked for besides plain files, and .profile is expected among
  // the results. Directories are not asked for, so sub must stay out.
  std::vector<std::string> names = find_all("*.*", ATTR_HIDDEN | ATTR_SYSTEM);
  std::set<std::string> unique(names.begin(), names.end());
  // A set drops duplicates, so equal sizes prove that no DOS name was handed out twice.
  EXPECT_EQ(unique.size(), names.size());
  std::set<std::string> opened;
  std::vector<std::string> host_names;
  for (const std::string& name : names) {
    EXPECT_TRUE(is_valid_short_name(name)) << name;
    // A found name has to survive being passed back to open(). A ';' would cut it short, as
    // a.txt;Secret opens a.txt, and a separator or wildcard would change what it refers to.
    EXPECT_EQ(name.find_first_of(" :;\\/*?"), std::string::npos) << name;
    // The file's content is its own host name, so this read turns a DOS name back into the Linux
    // name behind it. A failed open would put its error text in the list and break the comparisons
    // below.
    host_names.push_back(open_and_read(name));
    opened.insert(host_names.back());
  }
  // Found in the order of the Linux names, not of the aliases.
  EXPECT_EQ(host_names, (std::vector<std::string>{".profile", "a.txt", "DUP.TXT", "Dup.txt",
                                                  "LongFileName.text", "MiXed.TxT", "noext"}));
  // Every file but the subdirectory's, and none twice.
  EXPECT_EQ(opened, (std::set<std::string>{"a.txt", "noext", "MiXed.TxT", "LongFileName.text",
                                           ".profile", "Dup.txt", "DUP.TXT"}));
  EXPECT_TRUE(unique.count("a.txt") && unique.count("mixed.txt") && unique.count("noext"));
  EXPECT_TRUE(unique.count("dup.txt")) << "of two names alike, the older keeps its own";
  EXPECT_EQ(open_and_read("dup.txt"), "Dup.txt");
  // What remains are .profile, LongFileName.text and DUP.TXT. The first two don't fit the short
  // form and the third lost its name to an older file, so each needs an alias, which is marked by
  // '~'.
  for (const std::string& name : names) {
    if (name != "a.txt" && name != "mixed.txt" && name != "noext" && name != "dup.txt") {
      EXPECT_NE(name.find('~'), std::string::npos) << name;
    }
  }
}

// The same nine names go into two directories in opposite orders. Only ab and AB compete for one
// DOS name, so only their aliases may differ between the two; the others must come out the same.
TEST_F(NamesTest, AliasesDependOnTheNamesAndTheirAgeAlone) {
  std::vector<std::string> names = {"Report for 1991.doc",
                                    "report-for-1991.doc",
                                    "\xc3\x84rger.txt",
                                    "ab",
                                    "AB",
                                    "x.tar.gz",
                                    "...",
                                    "a b",
                                    "verylongname"};
  // Going forward, ab is written before AB, so one/ab exists by the time put_younger() needs its
  // birth time.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "AB") {
      put_younger("one/AB", "AB", "one/ab");
    } else {
      put("one/" + names[i], names[i]);
    }
  }
  // The test decrements after comparing, so the unsigned index runs from 8 down to 0 and the loop
  // ends without wrapping into a huge index. In this order AB comes before ab, which makes AB the
  // older one here.
  for (std::size_t i = names.size(); i-- > 0;) {
    if (names[i] == "ab") {
      put_younger("two/ab", "ab", "two/AB");
    } else {
      put("two/" + names[i], names[i]);
    }
  }
  // Each file holds its Linux name: the DOS name of each, by its Linux name.
  auto dos_names = [this](const std::string& dir) {
    std::map<std::string, std::string> by_linux_name;
    for (const std::string& found : find_all(dir + "\\*.*", ATTR_HIDDEN | ATTR_SYSTEM)) {
      EXPECT_TRUE(is_valid_short_name(found)) << found;
      // Two DOS names that opened the same file would overwrite each other here and leave the map
      // short, which the size check on the first directory catches.
      by_linux_name[open_and_read(dir + "\\" + found)] = found;
    }
    return by_linux_name;
  };
  std::map<std::string, std::string> one = dos_names("one");
  std::map<std::string, std::string> two = dos_names("two");
  ASSERT_EQ(one.size(), names.size());
  // The same in every run.
  new_host();
  EXPECT_EQ(one, dos_names("one"));
  // The same names in another order of creation: the same aliases, but of
  // the two that want "ab" the older has it.
  EXPECT_EQ(one["ab"], "ab");
  // The index operator adds an empty string for a missing key, so a lost file shows up as a
  // mismatch with "ab" and not as a crash.
  EXPECT_EQ(two["AB"], "ab");
  EXPECT_NE(one["AB"], "ab");
  EXPECT_NE(two["ab"], "ab");
  for (const std::string& name : names) {
    if (name != "ab" && name != "AB") {
      EXPECT_EQ(one[name], two[name]) << name;
    }
  }
}

TEST_F(NamesTest, NamesCreatedThroughTheHostMatchAFreshListing) {
  // The host keeps its listing up to date by itself; a new host reads the
  // directory from scratch. Both must name every entry alike.
  std::mt19937 random(7);
  std::vector<std::string> created;
  for (int i = 0; i < 300; ++i) {
    std::string name = "entry" + std::to_string(random() % 100000) + ".text";
    // Every seventh name, such as E14.TXT, fits the short form and can keep its own DOS name. The
    // others have a four-letter extension and need an alias, so both kinds are mixed in one
    // directory.
    if (i % 7 == 0) name = "E" + std::to_string(i) + ".TXT";
    std::int16_t h = host().create(("new\\" + name).c_str(), 0);
    // The first create must fail while the directory is missing. The directory is then made behind
    // the host's back, and the retry shows that the host does not go on believing the earlier
    // answer.
    if (i == 0) {
      ASSERT_EQ(h, -3) << "no directory yet";
      std::filesystem::create_directory(path("new"));
      h = host().create(("new\\" + name).c_str(), 0);
    }
    // Handles 0 to 4 are the DOS standard handles, so a file opened by a program starts at 5.
    // Negative values are errors and fail here too.
    ASSERT_GE(h, 5) << name;
    host().close(h);
    if (i % 5 == 0) {
      // Also delete some, by their DOS names.
      std::vector<std::string> now = find_all("new\\*.*");
      // The file just created is in the directory, so the list has at least one name and the
      // middle index is in range; with one name it is 0. Deleting from the middle makes the kept
      // listing drop entries that lie between others.
      ASSERT_EQ(host().remove(("new\\" + now[now.size() / 2]).c_str()), 0);
    }
  }
  std::vector<std::string> by_host = find_all("new\\*.*");
  new_host();
  // The vectors are compared whole, so the order of the search has to agree as well as the names.
  EXPECT_EQ(by_host, find_all("new\\*.*"));
}

// The DOS name of the entry of a host name; "(none)" when there is none.
std::string dos_name_of(const Listing& listing, const std::string& name) {
  // The exact spelling is needed because a listing may hold both a.txt and A.TXT, and a case-blind
  // search could return the other one's entry.
  const std::uint32_t entry = listing.find_exact(name);
  return entry == Listing::kNoEntry ? "(none)" : listing.dos_name(entry);
}

TEST(ListingTest, IncrementalNamesEqualFullAssignmentUnderAliasCollisions) {
  // Two long names whose first alias variant is the same.
  std::map<std::string, std::string> first_seen;
  std::string a, b;
  // Each alias is stored with the first name that produced it. The first repeat yields the pair,
  // the earlier name in a and the later in b, and setting a ends the loop.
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
  // Both orders of age are tried, so the outcome can't hang on which of the two names sorts first.
  for (bool a_first : {true, false}) {
    const std::string& older = a_first ? a : b;
    const std::string& newer = a_first ? b : a;
    Listing incremental({"plain.txt"});
    incremental.add(older);
    // The alias is noted before the second name arrives; otherwise there would be nothing to show
    // that the arrival left it alone.
    const std::string kept = dos_name_of(incremental, older);
    incremental.add(newer);
    EXPECT_EQ(dos_name_of(incremental, older), kept) << "the newcomer yields";
    EXPECT_EQ(kept, make_alias(older, 0));
    // Read afresh in the order of their ages, the names are the same.
    Listing full({"plain.txt", older, newer});
    for (const std::string& name : {a, b, std::string("plain.txt")}) {
      ASSERT_NE(incremental.find(name), Listing::kNoEntry);
      EXPECT_EQ(dos_name_of(incremental, name), dos_name_of(full, name)) << name;
    }
    EXPECT_NE(dos_name_of(full, a), dos_name_of(full, b));
    // When a was the older, b held another variant and must now move to the one that a gives up,
    // as in a listing that never held a. When a was the newer, b must simply keep its name.
    incremental.remove(a);
    Listing after({"plain.txt", b});
    EXPECT_EQ(dos_name_of(incremental, b), dos_name_of(after, b));
  }
}

TEST(ListingTest, RandomChangesNameEveryEntryAsAFreshListingDoes) {
  // Names that fold alike, long ones, dot names, ones that hold an alias's
  // form: every change must leave the names a fresh listing gives.
  const std::vector<std::string> pool = {"a.txt",
                                         "A.TXT",
                                         "A.txt",
                                         "b",
                                         "B",
                                         ".hidden",
                                         ".HIDDEN",
                                         "long file name.text",
                                         "Long File Name.text",
                                         "x~1.txt",
                                         "readme",
                                         "README",
                                         "con",
                                         "nul.txt",
                                         "verylongname",
                                         "verylongname2",
                                         "12345678.123",
                                         "z.tar.gz",
                                         "_under",
                                         "[x]",
                                         "Zeta",
                                         "\xC3\x9C" "ber.txt",
                                         "\xC3\xBC" "ber.TXT",
                                         "ab\xC3\xA6" "ble",
                                         "\xC3\x86" "x",
                                         "\xC3\xA6" "a",
                                         "abcdefgh1",
                                         "ABCDEFGH2"};
  std::mt19937 random(11);
  std::set<std::string> names;
  std::vector<std::string> by_age;  // the names in the order they came
  Listing incremental;
  incremental.seal();
  for (int step = 0; step < 600; ++step) {
    std::string name = pool[random() % pool.size()];
    if (random() % 3 == 0) name = "n" + std::to_string(random() % 40) + name;
    // A name already present is removed about half the time. Otherwise it is added again, which
    // must succeed and change nothing: by_age grows only on a real insertion, so the name keeps
    // its original age.
    if (names.count(name) != 0 && random() % 2 == 0) {
      incremental.remove(name);
      names.erase(name);
      by_age.erase(std::find(by_age.begin(), by_age.end(), name));
    } else {
      ASSERT_TRUE(incremental.add(name));
      if (names.insert(name).second) by_age.push_back(name);
    }
    // The constructor takes its names from oldest to youngest, so by_age, and not the sorted set,
    // must feed it. Sorted input would give the wrong name the better claim when two fold alike.
    Listing fresh(by_age);
    ASSERT_EQ(incremental.size(), names.size());
    for (const std::string& n : names) {
      ASSERT_EQ(dos_name_of(incremental, n), dos_name_of(fresh, n)) << n << " at step " << step;
      ASSERT_EQ(incremental.host_name(incremental.find_exact(n)), n);
      // The DOS name must lead back to its own entry even when another host name folds to the same
      // text.
      ASSERT_EQ(incremental.find(incremental.dos_name(incremental.find_exact(n))),
                incremental.find_exact(n));
    }
    std::vector<std::string> in_order, fresh_order;
    for (std::uint32_t e : incremental.sorted()) in_order.emplace_back(incremental.host_name(e));
    for (std::uint32_t e : fresh.sorted()) fresh_order.emplace_back(fresh.host_name(e));
    ASSERT_EQ(in_order, fresh_order) << "at step " << step;
    ASSERT_TRUE(std::is_sorted(in_order.begin(), in_order.end(), in_search_order));
    ASSERT_EQ(in_order.size(), names.size()) << "every entry has a DOS name";
    // Every DOS name finds its own entry, case-blind.
    for (std::uint32_t e : fresh.sorted()) {
      std::string upper = fresh.dos_name(e);
      // The cast to unsigned char is required because DOS names may hold bytes above 127, and
      // toupper() is undefined for the negative values these can have as plain char.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ASSERT_EQ(fresh.find(upper), e) << upper;
    }
  }
}

TEST(ListingTest, LargeListingsFindEveryNameAndForgetRemovedOnes) {
  // Own names (f0.dat ...) and aliases alike (file0.data ...: long
  // extensions, so that every one needs an alias).
  for (const char* form : {"f%d.dat", "file%d.data"}) {
    SCOPED_TRACE(form);
    // The character after the first letter tells the two forms apart: "f%d.dat" gets 20000 names,
    // up to f19999.dat, which still fits in eight characters, and "file%d.data" gets 400.
    const int count = form[1] == '%' ? 20000 : 400;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, form, i);
      names.push_back(name);
    }
    Listing listing(names);
    ASSERT_EQ(listing.size(), names.size());
    for (std::size_t i = 0; i < names.size(); i += 7) {
      // For the second form the name looked up is a host name and not a DOS name, so find() must
      // accept both.
      ASSERT_EQ(listing.host_name(listing.find(names[i])), names[i]);
    }
    // The even positions go and the odd ones stay. Both counts are even, so exactly half remain,
    // 10000 or 200.
    for (std::size_t i = 0; i < names.size(); i += 2) listing.remove(names[i]);
    ASSERT_EQ(listing.size(), names.size() / 2);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool kept = i % 2 == 1;
      // A removed name must find nothing, not even a neighbour that was stored near it, and
      // removals must not cut off the names that stay.
      ASSERT_EQ(listing.find(names[i]) != Listing::kNoEntry, kept) << names[i];
    }
    EXPECT_EQ(listing.sorted().size(), names.size() / 2);
  }
}

TEST(ListingTest, TheOlderOfTwoNamesAlikeKeepsItsOwnAndOnlyARemovalFreesIt) {
  // The order of the list is the order of age, so Readme.txt has the first claim to readme.txt.
  // The name con is not a valid short name and gets an alias, while NUL.txt, with its extension,
  // keeps its own.
  Listing listing({"Readme.txt", "README.TXT", "con", "NUL.txt"});
  EXPECT_EQ(dos_name_of(listing, "Readme.txt"), "readme.txt");
  EXPECT_NE(dos_name_of(listing, "README.TXT"), "readme.txt");
  EXPECT_NE(dos_name_of(listing, "con"), "con") << "a file called con hides behind no device";
  EXPECT_EQ(dos_name_of(listing, "NUL.txt"), "nul.txt");
  listing.remove("README.TXT");
  EXPECT_EQ(dos_name_of(listing, "Readme.txt"), "readme.txt");
  listing.add("README.TXT");
  EXPECT_EQ(dos_name_of(listing, "Readme.txt"), "readme.txt") << "the newcomer yields";
  EXPECT_NE(dos_name_of(listing, "README.TXT"), "readme.txt");
  listing.remove("Readme.txt");
  EXPECT_EQ(dos_name_of(listing, "README.TXT"), "readme.txt") << "freed by the removal";
  // An own name that another entry's alias took first: the alias stays.
  const std::string alias = dos_name_of(listing, "con");
  listing.add(alias);
  EXPECT_EQ(dos_name_of(listing, "con"), alias);
  // The newcomer has a valid short name of its own but finds it taken, so it has to go by a
  // different alias.
  EXPECT_NE(dos_name_of(listing, alias), alias);
}

TEST(ListingTest, ATypedSpellingThenTheDosNameThenTheOneNameAlike) {
  Listing listing(
      {"Pic.JPG", "pic.jpg", "Ferie-Billede.JPG", "ferie-billede.jpg", "Solo-Name.txt"});
  auto host_of = [&](const char* component, const char* typed) {
    const Listing::Found found = listing.lookup(component, typed);
    // Ambiguity is checked before the entry, so that several candidates are not mistaken for no
    // match.
    if (found.ambiguous) return std::string("(ambiguous)");
    return found.entry == Listing::kNoEntry ? std::string("(none)")
                                            : std::string(listing.host_name(found.entry));
  };
  struct Case {
    const char* component;  // as the command gives it
    const char* typed;      // as the user typed it; "" when not typed
    const char* reaches;
  };
  // PIC.JPG equals no host name exactly, so the DOS name pic.jpg decides and reaches the older
  // Pic.JPG. FERIE-BILLEDE.JPG is too long to be anyone's DOS name and two host names fold to it,
  // so the lookup refuses to choose. Solo-Name.txt is also too long, but it is the only one alike
  // and is found.
  const Case cases[] = {
      {"pic.jpg", "Pic.JPG", "Pic.JPG"},
      {"pic.jpg", "pic.jpg", "pic.jpg"},
      {"pic.jpg", "PIC.JPG", "Pic.JPG"},  // the older one's DOS name
      {"pic.jpg", "", "Pic.JPG"},         // a DOS name from a search
      {"ferie-billede.jpg", "Ferie-Billede.JPG", "Ferie-Billede.JPG"},
      {"ferie-billede.jpg", "ferie-billede.jpg", "ferie-billede.jpg"},
      {"ferie-billede.jpg", "FERIE-BILLEDE.JPG", "(ambiguous)"},
      {"ferie-billede.jpg", "", "(ambiguous)"},
      {"solo-name.txt", "SOLO-NAME.TXT", "Solo-Name.txt"},
      {"solo-name.txt", "", "Solo-Name.txt"},
      {"nothing.txt", "Nothing.txt", "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_of(c.component, c.typed), c.reaches) << c.component << " typed " << c.typed;
  }
  const std::string alias = listing.dos_name(listing.find_exact("ferie-billede.jpg"));
  // The alias is the way to reach one of two long names alike when no typed spelling is known.
  EXPECT_EQ(host_of(alias.c_str(), ""), "ferie-billede.jpg");
  EXPECT_EQ(listing.fold_alike("FERIE-BILLEDE.JPG").size(), 2u);
}

TEST(ListingTest, NamesAddedNeverMoveTheDosNamesOfThoseThere) {
  // Hundreds of long names whose aliases collide, then hundreds more.
  std::vector<std::string> first;
  // The stem rapport_0 already has nine characters, so none of these names fits the short form and
  // all compete for aliases.
  for (int i = 0; i < 600; ++i) first.push_back("rapport_" + std::to_string(i) + ".txt");
  Listing listing(first);
  std::map<std::string, std::string> before;
  for (const std::string& name : first) before[name] = dos_name_of(listing, name);
  for (int i = 600; i < 1400; ++i)
    ASSERT_TRUE(listing.add("rapport_" + std::to_string(i) + ".txt"));
  // This one also folds like rapport_5.txt, which is in the first batch, so it must yield to an
  // older entry by case as well as by length.
  listing.add("RAPPORT_5.TXT");
  for (const std::string& name : first) EXPECT_EQ(dos_name_of(listing, name), before[name]) << name;
  std::set<std::string> unique;
  // Folding first makes DOS names that differ only in case count as one, since a DOS program could
  // not tell them apart. The expected total is 600 + 800 + 1 = 1401.
  for (std::uint32_t e : listing.sorted()) unique.insert(host::fold_key(listing.dos_name(e)));
  EXPECT_EQ(unique.size(), 1401u);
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
  // The variant number is what resolves collisions, so each of the first fifty must be a valid
  // short name for awkward input too, including a lone dot, control characters and a name made of
  // tildes.
  for (int k = 0; k < 50; ++k) {
    for (const char* name : {"..x", "a very long name with blanks", "\x01\x02", "x.tar.gz", "~~~~~",
                             ".", "Ärger.TXT"}) {
      std::string alias = make_alias(name, static_cast<unsigned>(k));
      EXPECT_TRUE(is_valid_short_name(alias)) << alias;
      EXPECT_NE(alias.find('~'), std::string::npos);
    }
  }
}

// Both sides are treated as fields of eight and three characters padded with blanks. So ab?.*
// matches ab.d because '?' accepts a blank, while a?c.* fails on ac.d because '?' takes the c and
// the c then meets a blank. A star fills the rest of its field, so a*z.txt matches abc.txt, and
// abcdefghij is cut to abcdefgh.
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

TEST(WildcardTest, LinuxNamesMatchPartAgainstPartSplitAtTheirLastDot) {
  struct Case {
    const char* pattern;
    const char* host_name;
    bool match;
  };
  // Splitting x.tar.gz at its last dot gives x.tar and gz, so *.tar.gz matches and *.tar does not.
  // A star may have to retry: in Ferie*002.jpg it first meets "02" inside 2023 and must move on to
  // the final 002. In *a*b* the order counts, so xbxxax fails, having no b after its a.
  const Case cases[] = {
      {"kapitel*.txt", "kapitel_01.txt", true},
      {"KAPITEL*.TXT", "Kapitel_01.TXT", true},
      {"kapitel?.txt", "kapitel_01.txt", false},  // '?' is one character
      {"kapitel_0?.txt", "kapitel_01.txt", true},
      {"kapitel_0*.txt", "kapitel_01.txt", true},
      {"Ferie*002.jpg", "Ferie2023-002.jpg", true},
      {"Ferie*002.jpg", "Ferie2023-001.jpg", false},
      {"*-001.jpg", "Ferie2023-001.jpg", true},
      {"*-001.jpg", "Ferie2023-002.jpg", false},
      {"*a*b*", "xaxxbx", true},
      {"*a*b*", "xbxxax", false},
      {"*.txt", "Rapport om budgettet 2024.txt", true},
      {"rapport*.*", "Rapport om budgettet 2024.txt", true},
      {"*.gz", "x.tar.gz", true},
      {"*.tar.gz", "x.tar.gz", true},
      {"*.tar", "x.tar.gz", false},
      {"x.tar", "x.tar.gz", false},
      {"*.tex", "LongFileName.text", false},  // nothing is cut
      {"*.te?t", "LongFileName.text", true},
      {"*.md", "README.md", true},
      {"makefile", "Makefile", true},
      {"*.", "Makefile", true},
      {"*", "Makefile", true},
      {"*", "a.b", false},
      {"*.bashrc", ".bashrc", true},  // before the last '.' nothing
      {"*.bas", ".bashrc", false},
      {"*", ".bashrc", false},
      {"*.*", ".bashrc", true},
      {"*.*", "README", true},
      {"\xe6*.*",
       "\xe6"
       "ble.txt",
       true},
      {"\xc3\x86*.*",
       "\xc3\xa6"
       "ble.txt",
       true},                               // UTF-8 letters fold too
      {"?rø.jpg", "\xc3\x86RØ.JPG", true},  // '?' takes a letter whole
      {"??rø.jpg", "\xc3\x86RØ.JPG", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::linux_name_match(c.pattern, c.host_name), c.match)
        << c.pattern << " over " << c.host_name;
  }
}

TEST(WildcardTest, TextAfterAStarIsNeverDroppedByTheDosRules) {
  struct Case {
    const char* pattern;
    const char* host_name;
    const char* dos_name;
    bool match;
  };
  // By the DOS rules *-001.jpg would shrink to *.jpg and match every jpg, so text after a star
  // takes those rules out of play. Without such text either reading may match: ab?.txt reaches
  // ab.txt only by the DOS rules, as a Linux '?' needs a character.
  const Case cases[] = {
      // An alias matches *.jpg by the DOS rules, never *-001.jpg.
      {"*.jpg", "Ferie2023-002.jpg", "feri~k2m.jpg", true},
      {"*-001.jpg", "Ferie2023-002.jpg", "feri~k2m.jpg", false},
      {"*-001.jpg", "Ferie2023-001.jpg", "feri~abc.jpg", true},
      {"*-001.jpg", "a-001.jpg", "a-001.jpg", true},
      {"ferie*002.jpg", "Ferie2023-001.jpg", "feri~abc.jpg", false},
      {"f*2.jpg", "feri~k22.jpg", "feri~k22.jpg",
       true},  // a DOS name read as a Linux user reads it
      // Without text after a star the DOS rules still apply to DOS names.
      {"feri~*.jpg", "Ferie2023-002.jpg", "feri~k2m.jpg", true},
      {"ab?.txt", "ab.txt", "ab.txt", true},
      {"kapitel?.txt", "kapitel_01.txt", "kapi~nj2.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::entry_matches(c.pattern, c.host_name, c.dos_name), c.match)
        << c.pattern << " over " << c.host_name << " / " << c.dos_name;
  }
  // Name and extension are judged apart, so the .txt after kapitel* does not count as text after
  // the star, while the g in *.j*g does. A '?' is no text either.
  EXPECT_TRUE(host::has_text_after_star("*-001.jpg"));
  EXPECT_TRUE(host::has_text_after_star("*.j*g"));
  EXPECT_FALSE(host::has_text_after_star("kapitel*.txt"));
  EXPECT_FALSE(host::has_text_after_star("*.*"));
  EXPECT_FALSE(host::has_text_after_star("*?.txt"));
}

TEST_F(NamesTest, PatternsFindLongNamesByTheirLinuxNamesInTheirOrder) {
  for (const char* name :
       {"kapitel_02.txt", "kapitel_10.txt", "Kapitel_01.txt", "kapitel_03.doc", "KAPITEL.TXT"}) {
    put(name, name);
  }
  std::vector<std::string> contents;
  for (const std::string& found : find_all("kapitel*.txt")) {
    EXPECT_TRUE(is_valid_short_name(found)) << found;
    contents.push_back(open_and_read(found));
  }
  // The dot sorts below the underscore, so KAPITEL.TXT comes first, and case is ignored in placing
  // Kapitel_01.txt before kapitel_02.txt. The .doc file is left out by its extension.
  EXPECT_EQ(contents, (std::vector<std::string>{"KAPITEL.TXT", "Kapitel_01.txt", "kapitel_02.txt",
                                                "kapitel_10.txt"}));
  // An alias still matches as itself: ~ is part of no Linux name here.
  std::vector<std::string> aliased = find_all("kapi~*.txt");
  // The three are Kapitel_01, kapitel_02 and kapitel_10, whose ten-character stems need aliases.
  // KAPITEL.TXT fits the short form and has no '~' in its DOS name.
  EXPECT_EQ(aliased.size(), 3u);
}

}  // namespace
}  // namespace velta::testing
