/*
 * Checks the routines that take a command's text apart: blanks, wildcards, file name parts,
 * switches, and the names in a list. Tables pair each input with the exact result expected, and
 * every routine works on characters in place, so a fresh Text is built for each case that may be
 * written to. The routines read switch_char and path_sep as shared settings, which a test must set
 * before the call. Messages go to the fixture's host, where a test reads them back. A last test
 * drives the same routines with random texts and checks bounds and lengths instead of results.
 */
#include "command/lexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/host_settings.h"
#include "base/name_rules.h"
#include "standalone_host_fixture.h"

namespace velta {
namespace {

// The text in a heap block of exactly its length and the NUL, so that the
// address sanitizer sees any step past its end.
class Text {
 public:
  explicit Text(const std::string& text)
      : size_(text.size() + 1), bytes_(new char[text.size() + 1]) {
    std::memcpy(bytes_.get(), text.c_str(), size_);
  }
  char* get() { return bytes_.get(); }
  // Points at the NUL itself, not past it: an empty remainder is a valid result and may equal
  // end().
  char* end() { return bytes_.get() + size_ - 1; }
  // Takes the full original length, even if a routine wrote a NUL earlier, so a comparison with
  // str() also catches a text that was cut short.
  std::string str() const { return std::string(bytes_.get(), size_ - 1); }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

class Lexer : public testing::StandaloneHostTest {};

// '@' and '[' are the neighbours just outside A to Z. 0xC5 and 0xE5 lie 32 apart like a capital
// and its small letter, yet 0xC5 must come back unchanged.
TEST_F(Lexer, CharLowerChangesOnlyAsciiCapitals) {
  const std::string from = "AZaz@[`{09 \x80\xC5\xC6\xD8\xE5\xFF";
  const std::string to = "azaz@[`{09 \x80\xC5\xC6\xD8\xE5\xFF";
  for (std::size_t i = 0; i < from.size(); ++i) {
    EXPECT_EQ(char_lower(from[i]), to[i]) << "at " << i;
  }
  for (int c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(char_lower(static_cast<char>(c)), c + 32);
}

TEST_F(Lexer, SkipAndRemoveBlanks) {
  Text leading(" \t a b");
  EXPECT_STREQ(skip_blanks(leading.get()), "a b");
  Text none("\x01x");
  EXPECT_EQ(skip_blanks(none.get()), none.get());  // control characters are no blanks

  struct Case {
    std::string text, result;
  } cases[] = {
      {"a b\tc", "abc"},
      {" \t ", ""},
      {"", ""},
      {"  a  ", "a"},
      {"a.txt /1", "a.txt/1"},
      {"\xC5 \xE6\t\xF8", "\xC5\xE6\xF8"},
      {"a\nb", "a\nb"},
  };
  for (auto& c : cases) {
    Text text(c.text);
    remove_blanks(text.get());
    EXPECT_STREQ(text.get(), c.result.c_str()) << "[" << c.text << "]";
  }
}

TEST_F(Lexer, HasWildcardAndFilenamePart) {
  struct Wild {
    const char* text;
    int result;
  } wild[] = {{"a?.txt", 1}, {"*.*", 1}, {"c:\\d\\x*", 1}, {"a.txt", 0}, {"", 0}, {"\xAA\xBF", 0}};
  // The last case holds '*' (0x2A) and '?' (0x3F) with the high bit set, 0xAA and 0xBF, which must
  // not count as wildcards.
  for (auto& c : wild) EXPECT_EQ(has_wildcard(c.text), c.result) << c.text;

  struct Part {
    char sep;
    std::string name, part;
  } parts[] = {
      {'\\', "a:\\dir\\x.txt", "x.txt"},
      {'\\', "a:x.txt", "x.txt"},
      {'\\', "x.txt", "x.txt"},
      {'\\', "a:", ""},
      {'\\', "\\dir\\", ""},
      {'\\', "", ""},
      {'\\', "d/x.txt", "d/x.txt"},
      {'/', "a:/dir/x.txt", "x.txt"},
      {'/', "d\\x.txt", "d\\x.txt"},
      {'/', "/", ""},
  };
  // The part starts after the last separator or drive colon, and only the separator now in
  // path_sep counts: with '\\' set, "d/x.txt" is one whole name.
  for (auto& c : parts) {
    path_sep = c.sep;
    Text name(c.name);
    char* part = filename_part(name.get());
    EXPECT_STREQ(part, c.part.c_str()) << c.name;
    // Both must end at the same NUL, which proves the result points into the caller's text and is
    // no copy.
    EXPECT_EQ(part + std::strlen(part), name.end()) << c.name;
  }
}

// A letter's position in letters is its bit: in "vszc", z is 2 and c is 3, so "/cz" gives 4 + 8 =
// 12. Taken switches become spaces and the length stays. When a taken letter is followed by text
// that is kept, the switch character moves up to it: "a/v.txt" becomes "a /.txt".
TEST_F(Lexer, ParseSwitchesCollectsAndBlanksTheSwitches) {
  struct Case {
    char sw;
    std::int16_t mode;
    const char* letters;
    std::string text;
    std::int16_t result;
    std::uint16_t bits;
    std::string left;
  } cases[] = {
      {'/', 0, "vszcab", "/vs a b", 0, 3, "    a b"},
      {'/', 1, "vszc", "a /vs b", 0, 3, "a     b"},
      {'/', 1, "vszc", "a /v/s b", 0, 3, "a      b"},
      {'/', 1, "vszc", "a.txt/v", 0, 1, "a.txt  "},
      {'/', 1, "vszc", "/av", 0, 1, "/a "},
      {'/', 1, "vszc", "/xv", 0, 1, "/x "},
      {'/', 1, "vszc", "/cz", 0, 12, "   "},
      {'/', 1, "vszc", "/VS", 0, 3, "   "},
      {'/', 1, "vszc", "/v\ta b", 0, 1, "  \ta b"},
      {'/', 1, "vszc", "a.txt /1 b.txt", 0, 0, "a.txt /1 b.txt"},
      {'/', 1, "vszc", "/ v", 0, 0, "/ v"},
      {'/', 1, "vszc", "/\xC5v", 0, 0, "/\xC5v"},
      {'/', 1, "vszc", "a/v.txt", 0, 1, "a /.txt"},
      {'/', 1, "ab", "x /ab y", 0, 3, "x     y"},
      {'/', 1, "ab", "a.txt /b", 0, 2, "a.txt   "},
      {'/', 1, "ab", "", 0, 0, ""},
      {'/', 1, "ab", "/", 0, 0, "/"},
      {'-', 1, "vszc", "a -vs b", 0, 3, "a     b"},
      {'-', 1, "vszc", "a /vs b", 0, 0, "a /vs b"},
      {'-', 0, "vszcab", "c:/dir/a.txt -b", 0, 32, "c:/dir/a.txt   "},
  };
  for (auto& c : cases) {
    switch_char = c.sw;
    Text text(c.text);
    // Starts with all bits set, so a case expecting 0 fails unless the routine clears the word
    // itself.
    std::uint16_t bits = 0xFFFF;
    EXPECT_EQ(parse_switches(c.mode, &bits, c.letters, text.get()), c.result) << c.text;
    EXPECT_EQ(bits, c.bits) << c.text;
    EXPECT_EQ(text.str(), c.left) << c.text;
  }
  EXPECT_TRUE(host_.writes().empty());
}

TEST_F(Lexer, ParseSwitchesReportsTheFirstUnknownLetterOnly) {
  struct Case {
    char sw;
    std::string text;
    std::string message;
  } cases[] = {
      {'/', "/x a b", "Fejl i parameter: '/x'"},
      {'/', "a /vy /q", "Fejl i parameter: '/y'"},
      {'/', "/X", "Fejl i parameter: '/X'"},  // the letter as it stands in the text
      {'-', "a -k", "Fejl i parameter: '-k'"},
  };
  for (auto& c : cases) {
    switch_char = c.sw;
    // Output gathers in the host across cases; without this the second case would see the first
    // one's message as well.
    host_.clear_output();
    Text text(c.text);
    std::uint16_t bits = 0;
    EXPECT_EQ(parse_switches(0, &bits, "vszcab", text.get()), -1) << c.text;
    EXPECT_EQ(host_.writes(), std::vector<std::string>{c.message}) << c.text;
  }

  // Mode 1 leaves an unknown letter where it is, silently.
  host_.clear_output();
  Text text("/x a");
  std::uint16_t bits = 0;
  EXPECT_EQ(parse_switches(1, &bits, "vszc", text.get()), 0);
  EXPECT_EQ(text.str(), "/x a");
  EXPECT_TRUE(host_.writes().empty());
}

// The name is ended in place by a NUL and the delimiter handed back separately. Blanks around a
// '+', '=' or ',' are swallowed with it, so "a  =  b" gives '=', while blanks alone, tabs too, are
// reported as one ' '. A blank before a switch does not end the name.
TEST_F(Lexer, NextNameCutsOneNameWithItsSwitches) {
  struct Case {
    char sw;
    std::string list;
    std::string name;
    char delimiter;
    std::string rest;
  } cases[] = {
      {'/', "a.txt /b + b.txt c.txt", "a.txt /b", '+', "b.txt c.txt"},
      {'/', ",x", "", ',', "x"},
      {'/', "a.txt", "a.txt", '\0', ""},
      {'/', "a b", "a", ' ', "b"},
      {'/', "a\t\tb", "a", ' ', "b"},
      {'/', "a  =  b", "a", '=', "b"},
      {'/', "a,b", "a", ',', "b"},
      {'/', "a /b/c d", "a /b/c", ' ', "d"},
      {'/', "a /b /c+d", "a /b /c", '+', "d"},
      {'/', "a /", "a /", '\0', ""},  // nothing after the switch character
      {'/', "a / ", "a / ", '\0', ""},
      {'/', "/", "/", '\0', ""},
      {'/', "\xC5\xE6.txt+b", "\xC5\xE6.txt", '+', "b"},
      {'/', "a \xC5", "a", ' ', "\xC5"},
      {'-', "a -b + c", "a -b", '+', "c"},
      {'-', "a -", "a -", '\0', ""},
      {'-', "a /b + c", "a", ' ', "/b + c"},
  };
  for (auto& c : cases) {
    switch_char = c.sw;
    Text list(c.list);
    char delimiter = 'x';
    char* rest = next_name(list.get(), &delimiter);
    EXPECT_STREQ(list.get(), c.name.c_str()) << "[" << c.list << "]";
    EXPECT_EQ(delimiter, c.delimiter) << "[" << c.list << "]";
    // These stop the test before the next line reads through a pointer outside the list.
    ASSERT_GE(rest, list.get());
    ASSERT_LE(rest, list.end()) << "[" << c.list << "]";
    EXPECT_STREQ(rest, c.rest.c_str()) << "[" << c.list << "]";
  }
}

// A delimiter at the very end starts no further name: "a " counts 1. Empty names between
// delimiters do count, so "a+,," has 3, and the last is the empty one before the final comma.
TEST_F(Lexer, FindDestinationCountsTheNames) {
  struct Case {
    char sw;
    std::string list;
    int count;
    std::string last;
  } cases[] = {
      {'/', "a.txt b.txt", 2, "b.txt"},
      {'/', "a+b c", 3, "c"},
      {'/', "a + b c", 3, "c"},
      {'/', "a,b", 2, "b"},
      {'/', "a+,,", 3, ","},
      {'/', "a\tb", 2, "b"},
      {'/', "", 0, ""},
      {'/', "a ", 1, "a "},
      {'/', "x /ab y", 3, "y"},
      {'/', "a /v b /a", 2, "b /a"},
      {'/', "a /b", 1, "a /b"},
      {'/', "a /", 1, "a /"},  // nothing after the switch character
      {'/', "a /v /", 1, "a /v /"},
      {'/', "\xC5 \xE6", 2, "\xE6"},
      {'-', "a -b c -a", 2, "c -a"},
      {'-', "a /b c", 3, "c"},
  };
  for (auto& c : cases) {
    switch_char = c.sw;
    Text list(c.list);
    std::uint8_t count = 99;
    char* last = find_destination(list.get(), &count);
    EXPECT_EQ(count, c.count) << "[" << c.list << "]";
    EXPECT_STREQ(last, c.last.c_str()) << "[" << c.list << "]";
    EXPECT_EQ(list.str(), c.list);  // the list itself is not changed
  }

  // The count is 8 bits wide: a text of more names than that must not wrap
  // round to a small count.
  Text many(std::string(300, ','));
  std::uint8_t count = 0;
  find_destination(many.get(), &count);
  // 300 commas end 300 empty names, which would come out as 44 in 8 bits; the count must stay at
  // its top value instead.
  EXPECT_EQ(count, 255);
}

// Random texts of the command's size, rich in the characters that steer the
// routines, with the switch character and separator of both host kinds. The
// checks are the bounds: run under the address sanitizer, any step outside a
// text is a failure of its own.
TEST_F(Lexer, NoTextMakesARoutineLeaveItsText) {
  static const char kAlphabet[] = " \t+=,/-\\:;.*?abvszcxAB19\x01\x7F\x80\xC5\xE6\xFF";
  // The length is given to leave out the literal's own NUL. A NUL inside an input would end the
  // text early and break the strlen check below.
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> length_of(0, 127);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  const char* sets[] = {"vszcab", "vszc", "ab"};
  for (int round = 0; round < 20000; ++round) {
    // The two low bits of round choose independently, so four rounds in a row cover all pairs of
    // switch character and separator.
    switch_char = (round & 1) ? '-' : '/';
    path_sep = (round & 2) ? '/' : '\\';
    std::string input(length_of(random), ' ');
    for (char& c : input) c = alphabet[pick(random)];
    SCOPED_TRACE(input);

    Text plain(input);
    EXPECT_LE(skip_blanks(plain.get()), plain.end());
    char* part = filename_part(plain.get());
    EXPECT_TRUE(part >= plain.get() && part <= plain.end());
    has_wildcard(plain.get());

    std::uint8_t count = 0;
    char* last = find_destination(plain.get(), &count);
    EXPECT_TRUE(last >= plain.get() && last <= plain.end());
    EXPECT_LE(count, input.size());

    for (std::int16_t mode = 0; mode <= 1; ++mode) {
      for (const char* letters : sets) {
        Text text(input);
        std::uint16_t bits = 0;
        parse_switches(mode, &bits, letters, text.get());
        EXPECT_EQ(std::strlen(text.get()), input.size());  // blanked, never cut
      }
    }
    host_.clear_output();

    // The driver's walk: names off the list until its end.
    Text list(input);
    char* p = list.get();
    // Each pass must move p by at least one character, so this bound is enough for any list and
    // still ends the loop.
    for (std::size_t names = 0; names <= input.size(); ++names) {
      char delimiter = 0;
      char* rest = next_name(p, &delimiter);
      ASSERT_TRUE(rest >= p && rest <= list.end());
      // Only the name just cut is squeezed: it stops at the NUL next_name wrote, so the text at
      // rest is untouched.
      remove_blanks(p);
      // A NUL delimiter means the list ran out within the name; a NUL at rest means it ended with
      // a delimiter, as "a+" does.
      if (delimiter == '\0' || *rest == '\0') break;
      ASSERT_GT(rest, p);
      p = rest;
    }
  }
}

}  // namespace
}  // namespace velta
