/*
 * Runs the console output and question functions against a recording test host and compares the
 * exact writes and requests they cause. Since writes are compared piece by piece, the tests fix
 * how text is split into host calls as well as what it says. The fixture installs the host and
 * sets the separator and drive, globals that outlive a test and so are put back afterwards. Tables
 * of cases clear the recorded output before each case, and tests that need an answer feed the key
 * before asking for it.
 */
#include "output/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/host_settings.h"
#include "test_host.h"

namespace velta {
namespace {

using testing::Request;
using testing::TestHost;

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    set_host(&host);
    path_sep = '\\';
    // Drives count from 0 for A, so 2 makes a name that starts with the separator print "C:" in
    // front.
    current_drive = 2;
  }
  // The host is a member of the fixture and dies with it, so the global pointer to it has to be
  // cleared here or it would dangle.
  void TearDown() override {
    path_sep = '\\';
    current_drive = 0;
    set_host(nullptr);
  }
  using Writes = std::vector<std::string>;
  TestHost host;
};

// The code is negated and then remapped at most once: -18 becomes 18 and then 2, "Fil ikke
// fundet", while -86 becomes 18 and stops there, "Forkert l|sen". The two digits of %02x are a
// minimum, so 300 prints as 12c. The lowest code, -32768, is negated as an int and gives 32768,
// printed as 8000.
TEST_F(Console, ErrorMessagesWithTheirRemapping) {
  struct Case {
    std::int16_t code;
    const char* text;
  };
  const Case cases[] = {
      {-2, "Fil ikke fundet"},
      {-18, "Fil ikke fundet"},
      {-3, "Katalogsti ikke fundet"},
      {-4, "For mange }bne filer"},
      {-5, "Kan ikke udf|res"},
      {-8, "For lidt lager"},
      {-10, "Fejl i environment"},
      {-15, "Ulovlig diskbetegnelse"},
      {-16, "Fil optaget af andet program"},
      {-32, "Fil optaget af andet program"},
      {-17, "Diskfejl"},
      {-83, "Diskfejl"},
      {-86, "Forkert l|sen"},
      {-19, "Fejl ved programindl{sning"},
      // No message: the host's own number, never a remapped one.
      {-1, "Internal Error Code 01h"},
      {-6, "Internal Error Code 06h"},
      {-7, "Internal Error Code 07h"},
      {-9, "Internal Error Code 09h"},
      {-11, "Internal Error Code 0bh"},
      {-14, "Internal Error Code 0eh"},
      {-20, "Internal Error Code 14h"},
      {-31, "Internal Error Code 1fh"},
      {-80, "Internal Error Code 50h"},
      {-90, "Internal Error Code 5ah"},
      {-300, "Internal Error Code 12ch"},
      {-32768, "Internal Error Code 8000h"},
  };
  for (const Case& c : cases) {
    host.clear_output();
    EXPECT_EQ(report_error(c.code), c.code);
    EXPECT_EQ(host.writes(), Writes{c.text}) << c.code;  // one write, no line end
  }
}

// Zero and positive codes come back unchanged before any message is looked up; 32767 is the
// largest code there is.
TEST_F(Console, CodesThatAreNoFailurePrintNothing) {
  for (std::int16_t code : {0, 5, 32767}) {
    EXPECT_EQ(report_error(code), code);
  }
  EXPECT_TRUE(host.writes().empty());
  EXPECT_EQ(host.count(Request::Write), 0);
}

TEST_F(Console, ReportErrorLineEndsTheLineInASecondWrite) {
  report_error_line(-8);
  EXPECT_EQ(host.writes(), (Writes{"For lidt lager", "\r\n"}));
  host.clear_output();
  report_error_line(-90);
  EXPECT_EQ(host.writes(), (Writes{"Internal Error Code 5ah", "\r\n"}));
}

TEST_F(Console, SyntaxErrorHasNoLineEnd) {
  report_syntax_error();
  EXPECT_EQ(host.writes(), Writes{"Syntaks fejl"});
}

TEST_F(Console, PrintFormattedMakesOneWritePerMessage) {
  // The result is the number of characters after formatting, which is also the length given to the
  // host in field b.
  EXPECT_EQ(print_formatted("Copy:- "), 7);
  EXPECT_EQ(host.writes(), Writes{"Copy:- "});
  const auto& write = host.requests().back();
  EXPECT_EQ(write.kind, Request::Write);
  EXPECT_EQ(write.a, STDOUT_HANDLE);
  EXPECT_EQ(write.b, 7);

  host.clear_output();
  EXPECT_EQ(print_formatted("%8d", 3), 8);
  // The formatter puts a CR before each LF, so a text that already ends in CR LF goes out with two
  // CRs: 17 characters and 3 for the line end make 20.
  EXPECT_EQ(print_formatted(" Fil(er) kopieret\r\n"), 20);
  EXPECT_EQ(host.writes(), (Writes{"       3", " Fil(er) kopieret\r\r\n"}));
}

// A text that formats to nothing must not reach the host even as a write of length 0, so the
// requests are counted.
TEST_F(Console, AnEmptyResultMakesNoHostCall) {
  EXPECT_EQ(print_formatted("%s", ""), 0);
  EXPECT_EQ(print_formatted(""), 0);
  EXPECT_EQ(host.count(Request::Write), 0);
}

TEST_F(Console, TextsOfUpTo127CharactersAreOneWriteLongerOnesArePieces) {
  const std::string t127(127, 'a');
  EXPECT_EQ(print_formatted("%s", t127.c_str()), 127);
  EXPECT_EQ(host.writes(), Writes{t127});

  host.clear_output();
  const std::string t128 = std::string(127, 'b') + "c";
  EXPECT_EQ(print_formatted("%s", t128.c_str()), 128);
  EXPECT_EQ(host.writes(), (Writes{std::string(127, 'b'), "c"}));

  host.clear_output();
  std::string name(300, 'x');
  name[0] = 'd';
  // 300 characters and the line end, grown from two to three, make 303. They leave as 127, 127 and
  // 49, which is why three writes are expected below.
  EXPECT_EQ(print_formatted("%s\r\n", name.c_str()), 303);
  std::string joined;
  for (const std::string& piece : host.writes()) {
    EXPECT_LE(piece.size(), 127u);
    joined += piece;
  }
  EXPECT_EQ(host.writes().size(), 3u);
  EXPECT_EQ(joined, name + "\r\r\n");
}

TEST_F(Console, LineEndAndCharacterAreWrittenUnformatted) {
  print_newline();
  print_char('%');
  print_char(0x1E6);  // the low byte only
  print_char(0);
  // The NUL has to be built with a length, because a string made from a literal would end before
  // it and compare as empty.
  EXPECT_EQ(host.writes(), (Writes{"\r\n", "%", "\xE6", std::string(1, '\0')}));
}

// The bytes next to the letter ranges are the ones a wrong bound would change: @ and [ around the
// capitals, the backquote and { around the small letters. Bytes from 80h up stay as they are too,
// and the functions return the buffer they changed.
TEST_F(Console, CaseChangesTouchOnlyAsciiLetters) {
  char upper[] = "a.txt;Pw{|}\x80\xE6z@[`";
  EXPECT_EQ(str_upper(upper), upper);
  EXPECT_STREQ(upper, "A.TXT;PW{|}\x80\xE6Z@[`");
  char lower[] = "\\WORK\\NOTE.TXT{|}\xC6\xD8Z09-_";
  EXPECT_EQ(str_lower(lower), lower);
  EXPECT_STREQ(lower, "\\work\\note.txt{|}\xC6\xD8z09-_");
}

// The drive is shown, in a write of its own, only for a name that begins with the current
// separator; with '/' set, "\tmp" gets none. The name is changed to small letters in place, its
// password included, while the output stops before the first ';'.
TEST_F(Console, FileNamesAreShownInCapitalsAndKeptInSmallLetters) {
  struct Case {
    char sep;
    std::uint16_t drive;
    const char* name;
    Writes shown;
    const char* kept;
  };
  const Case cases[] = {
      {'\\', 2, "\\work\\a.txt", {"C:", "\\WORK\\A.TXT\r\r\n"}, "\\work\\a.txt"},
      {'\\', 2, "b:Note.TXT", {"B:NOTE.TXT\r\r\n"}, "b:note.txt"},
      {'\\', 0, "sub\\x.c", {"SUB\\X.C\r\r\n"}, "sub\\x.c"},
      {'/', 3, "/tmp/y", {"D:", "/TMP/Y\r\r\n"}, "/tmp/y"},
      {'/', 3, "\\tmp", {"\\TMP\r\r\n"}, "\\tmp"},
      // The password part is never shown, and is kept.
      {'\\', 2, "a.txt;Secret", {"A.TXT\r\r\n"}, "a.txt;secret"},
      {'\\', 2, "\\d\\f;pw;x", {"C:", "\\D\\F\r\r\n"}, "\\d\\f;pw;x"},
      {'\\', 2, ";pw", {"\r\r\n"}, ";pw"},
  };
  for (const Case& c : cases) {
    host.clear_output();
    path_sep = c.sep;
    current_drive = c.drive;
    // The function writes into the name, so it needs a modifiable copy and not the literal.
    std::string storage = c.name;
    print_file_name(storage.data());
    EXPECT_EQ(host.writes(), c.shown) << c.name;
    EXPECT_EQ(storage, c.kept);
    EXPECT_EQ(host.screen().find(';'), std::string::npos);
  }
}

TEST_F(Console, ConfirmFileAsksOnceAndHidesThePassword) {
  struct Case {
    const char* name;
    const char* keys;
    std::int16_t answer;
    Writes shown;
    const char* kept;
  };
  const Case cases[] = {
      {"a.txt", "j", 1, {"A.TXT (j/n) ? ", "j", "\r\n"}, "a.txt"},
      {"A.TXT", "n", 0, {"A.TXT (j/n) ? ", "n", "\r\n"}, "a.txt"},
      {"a.txt", "\r", 0, {"A.TXT (j/n) ? ", "\r\n"}, "a.txt"},
      {"c:\\x;Hemmelig", "Y", 1, {"C:\\X (j/n) ? ", "Y", "\r\n"}, "c:\\x;hemmelig"},
  };
  for (const Case& c : cases) {
    host.clear_output();
    host.feed_keys(c.keys);
    std::string storage = c.name;
    EXPECT_EQ(confirm_file(storage.data()), c.answer) << c.name;
    EXPECT_EQ(host.writes(), c.shown) << c.name;
    EXPECT_EQ(storage, c.kept);
    // The key is read with break checking.
    const auto& requests = host.requests();
    int key_reads = 0;
    // Clearing the output does not clear the requests, so from the second case on this loop also
    // meets the reads of earlier questions. Hence the check for at least one here and for exactly
    // four after the loop.
    for (const auto& r : requests) {
      if (r.kind == Request::Call) {
        ++key_reads;
        EXPECT_EQ(r.a, FN_KEY_WITH_BREAK);
      }
    }
    EXPECT_GE(key_reads, 1);
  }
  EXPECT_EQ(host.count(Request::Call), 4);  // exactly one key per question
}

// A key that means neither yes nor no gives the default answer. Control characters such as CR and
// ESC are not echoed, but the line is still ended. EAh and CEh are J and N with bit 7 set, once
// bit 5 is cleared from them, and must not pass for those letters.
TEST_F(Console, AskYesNoKeys) {
  struct Case {
    char key;
    std::int16_t default_answer;
    std::int16_t answer;
    Writes shown;
  };
  const Case cases[] = {
      {'j', 0, 1, {"j", "\r\n"}},
      {'J', 0, 1, {"J", "\r\n"}},
      {'y', 0, 1, {"y", "\r\n"}},
      {'Y', 1, 1, {"Y", "\r\n"}},
      {'n', 1, 0, {"n", "\r\n"}},
      {'N', 1, 0, {"N", "\r\n"}},
      {'x', 0, 0, {"x", "\r\n"}},
      {'x', 1, 1, {"x", "\r\n"}},
      {'\r', 0, 0, {"\r\n"}},
      {'\r', 1, 1, {"\r\n"}},
      {'\x1b', 0, 0, {"\r\n"}},
      {' ', 1, 1, {" ", "\r\n"}},
      // Bit 5 cleared from a byte above 7Fh never makes a J, Y or N.
      {'\xea', 0, 0, {"\xea", "\r\n"}},
      {'\xce', 1, 1, {"\xce", "\r\n"}},
  };
  for (const Case& c : cases) {
    host.clear_output();
    host.feed_keys(std::string(1, c.key));
    EXPECT_EQ(ask_yes_no(c.default_answer, 1), c.answer) << int(c.key);
    EXPECT_EQ(host.writes(), c.shown) << int(c.key);
  }
}

// The second argument is a flag: 0 reads without break checking, and any other value, here 7,
// reads with it. The function numbers are gathered in call order, so swapping the two would fail.
TEST_F(Console, AskYesNoWithoutBreakCheckReadsWithFunction07) {
  host.feed_keys("j");
  EXPECT_EQ(ask_yes_no(0, 0), 1);
  host.feed_keys("j");
  EXPECT_EQ(ask_yes_no(0, 7), 1);
  std::vector<std::int64_t> functions;
  for (const auto& r : host.requests()) {
    if (r.kind == Request::Call) functions.push_back(r.a);
  }
  EXPECT_EQ(functions, (std::vector<std::int64_t>{FN_KEY_NO_BREAK, FN_KEY_WITH_BREAK}));
}

}  // namespace
}  // namespace velta
