/*
 * Exercises the routines that tell a file from a place, turn a place into a wildcard pattern, lay
 * a pattern over a name and find a password part. Tables pair inputs with expected results, and a
 * random run at the end looks for writes past the buffer. Results depend on two globals, path_sep
 * and the current host, so cases that vary them set them before the call. Staged host answers and
 * request counts show when the name alone settles the matter.
 */
#include "command/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "base/host_settings.h"
#include "base/name_rules.h"
#include "host/host.h"
#include "standalone_host_fixture.h"
#include "test_host.h"

namespace velta {
namespace {

using testing::Request;
using testing::TestHost;

// A name buffer of exactly capacity bytes on the heap, so that the address
// sanitizer sees any write past it.
class NameBuffer {
 public:
  NameBuffer(const std::string& name, std::size_t capacity)
      : capacity_(capacity), bytes_(new char[capacity]) {
    // The filler is not NUL, so a routine that forgets to terminate its result leaves Q's in what
    // str() reads back.
    std::memset(bytes_.get(), 'Q', capacity);
    // The NUL is copied too when there is room; a capacity of name.size() or less leaves the
    // buffer unterminated, and str() must not be used on it.
    std::memcpy(bytes_.get(), name.c_str(), std::min(name.size() + 1, capacity));
  }
  char* get() { return bytes_.get(); }
  std::size_t capacity() const { return capacity_; }
  std::string str() const { return std::string(bytes_.get()); }

 private:
  std::size_t capacity_;
  std::unique_ptr<char[]> bytes_;
};

class Names : public testing::StandaloneHostTest {};

TEST_F(Names, PlacesAndPatternsAreKnownWithoutAskingTheHost) {
  struct Case {
    char sep;
    const char* name;
  } cases[] = {
      {'\\', ""},      {'\\', "\\"},          {'\\', "a:"}, {'\\', "a:\\"}, {'\\', "x\\"},
      {'\\', "*.txt"}, {'\\', "c:\\d\\a?.c"}, {'/', "/"},   {'/', "a:/"},   {'/', "d/x/"},
  };
  for (auto& c : cases) {
    path_sep = c.sep;
    EXPECT_EQ(names_file(c.name), 0) << c.name;
  }
  EXPECT_EQ(host_.count(Request::Attributes), 0);
}

TEST_F(Names, NamesFileTakesTheHostsAnswerOnce) {
  struct Case {
    std::int64_t answer;
    int result;
  } cases[] = {
      {-ERR_FILE_NOT_FOUND, 1},  // nothing of that name yet: a file to be
      {-ERR_PATH_NOT_FOUND, 0},  // no such directory: a place, which fails later
      {-ERR_ACCESS_DENIED, 0},
      {ATTR_DIRECTORY, 0},
      {ATTR_DIRECTORY | ATTR_HIDDEN, 0},
      {ATTR_ARCHIVE, 1},
      {0, 1},
      {ATTR_READ_ONLY | ATTR_ARCHIVE, 1},
  };
  for (auto& c : cases) {
    TestHost host;
    set_host(&host);
    // fail also stages successes: attribute bits go in the same way as the negative error codes.
    host.fail(Request::Attributes, 1, c.answer);
    EXPECT_EQ(names_file("c:\\dir\\x.txt"), c.result) << c.answer;
    ASSERT_EQ(host.count(Request::Attributes), 1);
    EXPECT_EQ(host.requests().back().name, "c:\\dir\\x.txt");
    EXPECT_EQ(host.requests().back().c, 0);  // mode 0: get
  }
  // The loop's hosts are destroyed by now, so the global must point at the fixture's host again
  // before names_file runs.
  set_host(&host_);

  // With '/' as separator a backslash is an ordinary character of a name.
  path_sep = '/';
  // With the other separator this trailing backslash would settle the name as a place; here the
  // host is asked, and host_ has counted nothing from the loop.
  EXPECT_EQ(names_file("x\\"), 1);
  EXPECT_EQ(host_.count(Request::Attributes), 1);
}

TEST_F(Names, NormalizeTurnsPlacesIntoPatterns) {
  struct Case {
    char sep;
    const char* name;
    std::optional<std::int64_t> answer;  // none: the host must not be asked
    const char* result;
  } cases[] = {
      {'\\', "a:", {}, "a:*.*"},
      {'\\', "a:\\", {}, "a:\\*.*"},
      {'\\', "\\", {}, "\\*.*"},
      {'\\', "", {}, "*.*"},
      {'\\', "d\\", {}, "d\\*.*"},
      {'\\', "*.txt", {}, "*.txt"},
      {'\\', "a:\\dir", ATTR_DIRECTORY, "a:\\dir\\*.*"},
      {'\\', "a.txt", ATTR_ARCHIVE, "a.txt"},
      {'\\', "new.txt", -ERR_FILE_NOT_FOUND, "new.txt"},
      {'\\', "x\\y", -ERR_PATH_NOT_FOUND, "x\\y\\*.*"},
      {'/', "dir", ATTR_DIRECTORY, "dir/*.*"},
      {'/', "a:/", {}, "a:/*.*"},
  };
  for (auto& c : cases) {
    TestHost host;
    set_host(&host);
    if (c.answer) host.fail(Request::Attributes, 1, *c.answer);
    path_sep = c.sep;
    NameBuffer name(c.name, NAME_BUFFER_SIZE);
    EXPECT_EQ(normalize(name.get()), 0) << c.name;
    EXPECT_EQ(name.str(), c.result) << c.name;
    // This tests whether an answer is present, not its value: a case without one stages nothing
    // and expects no request.
    EXPECT_EQ(host.count(Request::Attributes), c.answer ? 1 : 0) << c.name;
  }
}

TEST_F(Names, NormalizeRefusesWhatWouldNotFit) {
  struct Case {
    const char* name;
    std::size_t capacity;
    int result;
    const char* after;
  } cases[] = {
      {"dir", 8, 0, "dir\\*.*"}, {"dir", 7, -1, "dir"}, {"a:", 6, 0, "a:*.*"},
      {"a:", 5, -1, "a:"},       {"", 4, 0, "*.*"},     {"", 3, -1, ""},
  };
  // Staged once for the whole test, with 0 where the tables above pass 1, because several of the
  // names below ask the host.
  host_.fail(Request::Attributes, 0, ATTR_DIRECTORY);
  for (auto& c : cases) {
    NameBuffer name(c.name, c.capacity);
    // The limits are exact: dir needs 3 + 4 for \*.* + 1 for the NUL = 8 bytes, a: needs 2 + 3 + 1
    // = 6 as it gets no separator, and the empty name needs 4. One byte less is refused with the
    // name untouched.
    EXPECT_EQ(normalize(name.get(), name.capacity()), c.result) << c.name << " in " << c.capacity;
    EXPECT_EQ(name.str(), c.after);
  }

  // A directory name that fills the whole name buffer.
  const std::string full(NAME_BUFFER_SIZE - 4, 'd');
  // The four characters of \*.* would use up the buffer and leave no byte for the NUL; one letter
  // fewer, below, fits exactly.
  NameBuffer name(full, NAME_BUFFER_SIZE);
  EXPECT_EQ(normalize(name.get()), -1);
  EXPECT_EQ(name.str(), full);
  NameBuffer shorter(full.substr(1), NAME_BUFFER_SIZE);
  EXPECT_EQ(normalize(shorter.get()), 0);
  EXPECT_EQ(shorter.str(), full.substr(1) + "\\*.*");
}

TEST_F(Names, DeriveNameLaysThePatternOverTheName) {
  struct Case {
    char sep;
    const char* pattern;
    const char* name;
    const char* result;
  } cases[] = {
      {'\\', "*.bak", "readme.txt", "readme.bak"},
      {'\\', "*.*", "readme.txt", "readme.txt"},
      {'\\', "*.*", "readme", "readme."},
      {'\\', "*.bak", "readme", "readme.bak"},
      {'\\', "new.*", "old.txt", "new.txt"},
      {'\\', "?.?", "abc.def", "a.d"},
      {'\\', "x*.txt", "readme.doc", "xeadme.txt"},
      {'\\', "*x.*", "abc.d", "abc.d"},
      {'\\', "???.bak", "x", "x.bak"},
      {'\\', "*.b?k", "readme", "readme.bk"},
      {'\\', "ab?d.*", "a.txt", "abd.txt"},  // the name's field spent: literals only
      {'\\', "*.*", "data.txt;pw", "data.txt;pw"},
      {'\\', "*.bak", "data.txt;pw", "data.bak"},
      {'\\', "d:\\dir\\*.sav", "c:\\x\\data.dat", "d:\\dir\\data.sav"},
      {'\\', "*.bak", "\xC5\xE6.txt", "\xC5\xE6.bak"},
      {'\\', "a.txt", "readme.doc", "a.txt"},  // no wildcard: nothing to do
      {'\\', "*.*", "c:\\x\\", "*.*"},         // the name is a place
      {'/', "/tmp/*.bak", "x/readme.txt", "/tmp/readme.bak"},
      {'/', "*.*", "x/", "*.*"},
  };
  for (auto& c : cases) {
    path_sep = c.sep;
    NameBuffer pattern(c.pattern, NAME_BUFFER_SIZE);
    EXPECT_EQ(derive_name(pattern.get(), c.name), 0) << c.pattern << " over " << c.name;
    EXPECT_EQ(pattern.str(), c.result) << c.pattern << " over " << c.name;
  }
}

TEST_F(Names, DeriveNameRefusesALongTemplateOrResult) {
  struct Case {
    std::string pattern;
    std::string name;
    std::size_t capacity;
    int result;
    std::string derived;  // when it succeeds
  } cases[] = {
      // The template holds 13 characters at most, wherever the component stands.
      {"abcdefgh*.txt", "x.doc", NAME_BUFFER_SIZE, 0, "abcdefgh.txt"},
      {"abcdefgh*.text", "x.doc", NAME_BUFFER_SIZE, -1, ""},
      {"c:\\dir\\*.b;secretpw1", "x.doc", NAME_BUFFER_SIZE, 0, "c:\\dir\\x.b;secretpw1"},
      {"c:\\dir\\*.b;secretpw12", "x.doc", NAME_BUFFER_SIZE, -1, ""},
      // The result must fit in the buffer, NUL included.
      {"*.*", "readme.txt", 11, 0, "readme.txt"},
      {"*.*", "readme.txt", 10, -1, ""},
      {"*.*", std::string(200, 'n'), NAME_BUFFER_SIZE, -1, ""},
      {"*.*", std::string(86, 'n'), NAME_BUFFER_SIZE, 0, std::string(86, 'n') + "."},
      {"*.*", std::string(87, 'n'), NAME_BUFFER_SIZE, -1, ""},
      {std::string(80, 'd') + "\\*.*", "readme.txt", NAME_BUFFER_SIZE, -1, ""},
      {std::string(70, 'd') + "\\*.*", "readme.txt", NAME_BUFFER_SIZE, 0,
       std::string(70, 'd') + "\\readme.txt"},
  };
  for (auto& c : cases) {
    NameBuffer pattern(c.pattern, c.capacity);
    // The template is the last component with its password: *.b;secretpw1 is 3 + 1 + 9 = 13
    // characters and passes, one more fails. The result is measured with its path: 86 n's, the dot
    // and the NUL make 88 bytes and fit, 87 n's make 89 and do not.
    EXPECT_EQ(derive_name(pattern.get(), c.name.c_str(), c.capacity), c.result) << c.pattern;
    EXPECT_EQ(pattern.str(), c.result == 0 ? c.derived : c.pattern) << c.pattern;
  }
}

TEST_F(Names, PasswordPart) {
  char with[] = "a.txt;pw";
  EXPECT_EQ(password_part(with), with + 5);
  EXPECT_STREQ(password_part(with), ";pw");
  char twice[] = "a;b;c";
  EXPECT_STREQ(password_part(twice), ";b;c");
  char without[] = "c:\\a.txt";
  // Without a password the result is the address of the closing NUL, an empty string rather than a
  // null pointer.
  EXPECT_EQ(password_part(without), without + std::strlen(without));
  const char* empty = "";
  EXPECT_EQ(password_part(empty), empty);
}

// Random names and patterns in buffers of random, tight sizes: no routine
// writes outside its buffer, a refused derivation leaves the pattern as it
// was, and every result fits. Meant for the sanitizer build.
TEST_F(Names, NoNameMakesARoutineLeaveItsBuffer) {
  static const char kAlphabet[] = " \t+=,/-\\:;.*?abxyz19\x01\x80\xC5\xE6\xFF";
  // Drops the literal's NUL: drawn into a name, it would cut the C string short and break the
  // comparisons with the full std::string.
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  std::mt19937 random(19910305);
  std::uniform_int_distribution<std::size_t> length_of(0, 127);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> slack_of(0, 20);
  std::uniform_int_distribution<int> answer_of(-5, 0x30);
  auto random_text = [&](std::size_t length) {
    std::string text(length, ' ');
    for (char& c : text) c = alphabet[pick(random)];
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    path_sep = (round & 1) ? '/' : '\\';
    TestHost host;
    set_host(&host);
    host.fail(Request::Attributes, 0, answer_of(random));
    const std::string name = random_text(length_of(random));
    // Lengths of 100 to 127 wrap round to 0 to 27, so patterns stay under 100 characters while
    // names reach 127.
    const std::string pattern = random_text(length_of(random) % 100);
    SCOPED_TRACE(pattern + " | " + name);

    NameBuffer exact(name, name.size() + 1);
    names_file(exact.get());
    password_part(exact.get());
    // Checked before normalize runs, since its requests would go into the same count.
    EXPECT_LE(host.count(Request::Attributes), 1);

    // The 0 to 5 spare bytes straddle the 3 or 4 that normalize appends, so both acceptance and
    // refusal can come up.
    NameBuffer place(name, name.size() + 1 + slack_of(random) % 6);
    if (normalize(place.get(), place.capacity()) != 0) {
      EXPECT_EQ(place.str(), name);
    }
    EXPECT_LT(place.str().size(), place.capacity());

    NameBuffer derived(pattern, pattern.size() + 1 + slack_of(random));
    if (derive_name(derived.get(), name.c_str(), derived.capacity()) != 0) {
      EXPECT_EQ(derived.str(), pattern);
    }
    EXPECT_LT(derived.str().size(), derived.capacity());
  }
}

}  // namespace
}  // namespace velta
