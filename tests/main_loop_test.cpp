/*
 * Runs the whole program on a scripted TestHost and judges it by its exit code, its screen text
 * and the requests the host recorded. A test feeds lines or sets a break first, then calls run,
 * which hands the tail to startup and turns the ExitRequest that ends the program into a code. A
 * tail with text is one command; a blank tail leads to the prompt, which reads lines until a blank
 * one. The switch character, path separator, drive and copy state are globals that startup sets
 * afresh, while the status rule lasts until a test sets it back.
 */
#include "frame/main_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/host_settings.h"
#include "base/memory.h"
#include "engine/copy_state.h"
#include "frame/outcome.h"
#include "frame/startup.h"
#include "test_host.h"

namespace velta {
namespace {

using testing::ExitRequest;
using testing::Request;
using testing::TestHost;

// Twenty characters: 17 of text and 3 of line end. The tail mode test subtracts that 20 to show
// that nothing follows the count line on the screen.
constexpr const char* COUNT_LINE = " Fil(er) kopieret\r\r\n";

// Runs the program from its entry on the host; the exit code.
int run(TestHost& host, const std::string& tail) {
  // The program ends by an exception: ExitRequest unwinds through startup with the code, so a
  // normal return from startup is itself a failure.
  try {
    startup(host, tail.c_str());
  } catch (const ExitRequest& exit) {
    return exit.code;
  }
  ADD_FAILURE() << "startup returned";
  return -1;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Gives the FindFirst patterns in order. A command that fails in parsing searches for nothing, so
// the list also shows which commands got as far as copying.
std::vector<std::string> patterns_searched(const TestHost& host) {
  std::vector<std::string> patterns;
  for (const auto& r : host.requests()) {
    if (r.kind == Request::FindFirst) patterns.push_back(r.name);
  }
  return patterns;
}

TEST(MainLoop, TailModeRunsTheOneCommandAndEndsWithZero) {
  TestHost host;
  EXPECT_EQ(run(host, "  a.txt b.txt"), EXIT_OK);
  EXPECT_EQ(patterns_searched(host), std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(contains(host.screen(), PROMPT_TEXT));
  EXPECT_EQ(host.screen().rfind(COUNT_LINE), host.screen().size() - 20);
  // No line end is written before the command's own output.
  ASSERT_FALSE(host.writes().empty());
  EXPECT_NE(host.writes().front(), "\r\n");
  // Reading a line is a Call request, so a count of zero shows that the prompt never read.
  EXPECT_EQ(host.count(Request::Call), 0);
  EXPECT_EQ(host.break_flag(), 1);
}

TEST(MainLoop, ABlankTailStartsThePromptAndABlankLineEndsIt) {
  for (const char* tail : {"", " ", " \t  "}) {
    for (const char* line : {"", "   ", "\t \t"}) {
      TestHost host;
      host.feed_line(line);
      EXPECT_EQ(run(host, tail), EXIT_OK);
      // Nothing more is written after the line.
      EXPECT_EQ(host.writes(), std::vector<std::string>{PROMPT_TEXT});
      EXPECT_EQ(host.count(Request::Call), 1);
    }
  }
}

TEST(MainLoop, PromptModeRunsOneCommandPerLine) {
  TestHost host;
  host.feed_line("   x");
  host.feed_line("a=b");
  host.feed_line("c d");
  EXPECT_EQ(run(host, ""), EXIT_OK);
  // The leading blanks before x are dropped, and a=b leaves no pattern because it ends in a syntax
  // error.
  EXPECT_EQ(patterns_searched(host), (std::vector<std::string>{"x", "c"}));
  const std::string& screen = host.screen();
  // Each command starts on a line of its own; the prompt follows whatever a
  // command wrote last, on the same line after a message without line end.
  EXPECT_EQ(screen.find("Copy:-    x\r\r\n"), 0u);
  EXPECT_TRUE(contains(
      screen, std::string(COUNT_LINE) + "Copy:- a=b\r\r\nSyntaks fejl" + "Copy:- c d\r\r\n"));
  // Only three lines were fed. The fourth read comes back blank and ends the run, leaving just the
  // echoed carriage return after the prompt.
  EXPECT_TRUE(screen.ends_with(std::string(COUNT_LINE) + "Copy:- \r"));
  int line_reads = 0;
  for (const auto& r : host.requests()) {
    if (r.kind == Request::Call) {
      EXPECT_EQ(r.a, FN_READ_LINE);
      ++line_reads;
    }
  }
  EXPECT_EQ(line_reads, 4);
}

TEST(MainLoop, TheLongestLineReachesTheCommandWhole) {
  // 125 characters, the switch at the very end: it is seen only if nothing
  // of the line was lost.
  std::string line = "a b" + std::string(120, ' ') + "/q";
  ASSERT_EQ(line.size(), 125u);
  TestHost host;
  host.feed_line(line);
  EXPECT_EQ(run(host, ""), EXIT_OK);
  EXPECT_TRUE(contains(host.screen(), "\r\nFejl i parameter: '/q'Copy:- "));
}

TEST(MainLoop, TheTailIsCopiedUpToACarriageReturnOrItsLongestLength) {
  struct Case {
    std::string tail;
    bool switch_seen;
  };
  // The switch error tells how much of the tail arrived: it quotes /q only if both characters were
  // copied. In the last case 3 + 123 + 2 makes 128 characters, so the q is cut off and the message
  // can't appear.
  const Case cases[] = {
      {"a b /q", true},
      {"a b\r /q", false},
      {"a b" + std::string(122, ' ') + "/q", true},   // 127 characters: whole
      {"a b" + std::string(123, ' ') + "/q", false},  // the 128th is never taken
  };
  for (const Case& c : cases) {
    TestHost host;
    EXPECT_EQ(run(host, c.tail), EXIT_OK);
    EXPECT_EQ(contains(host.screen(), "Fejl i parameter: '/q'"), c.switch_seen) << c.tail;
  }
}

TEST(MainLoop, HostVersion) {
  struct Case {
    std::int32_t answer;
    bool runs;
  };
  // The low byte decides, not the whole number: 0x165F is refused though it is larger than 0x1460,
  // because 0x5F is below 0x60. -1, a host without a version, is refused although its low byte
  // would be 0xFF.
  const Case cases[] = {
      {0x145F, false}, {0x165F, false}, {0x0000, false}, {-1, false},
      {0x1460, true},  {0x1660, true},  {0x1461, true},  {0xFFFF, true},
  };
  for (const Case& c : cases) {
    TestHost host;
    host.set_host_version(c.answer);
    host.feed_line("");
    int code = run(host, "");
    if (c.runs) {
      EXPECT_EQ(code, EXIT_OK) << c.answer;
      EXPECT_EQ(host.writes(), std::vector<std::string>{PROMPT_TEXT});
    } else {
      EXPECT_EQ(code, 255) << c.answer;
      EXPECT_EQ(host.writes(), std::vector<std::string>{"Kr{ver VELTA 6.0\r\r\n"});
      // Nothing of the host was read or changed before the check.
      EXPECT_EQ(host.count(Request::SwitchChar), 0);
      EXPECT_EQ(host.count(Request::GetDrive), 0);
      EXPECT_EQ(host.count(Request::SetBreak), 0);
      EXPECT_EQ(host.break_flag(), 0);
    }
  }
}

TEST(MainLoop, SettingsComeFromTheHostAndStartFromTheirInitialValues) {
  // Values left over from an earlier run are cleared first.
  switch_char = '+';
  path_sep = '/';
  current_drive = 9;
  copy_state.files_copied = 77;
  copy_state.switches = SWITCH_V;

  TestHost host;
  host.set_drive(3);
  host.feed_line("");
  EXPECT_EQ(run(host, ""), EXIT_OK);
  EXPECT_EQ(switch_char, '/');
  EXPECT_EQ(path_sep, '\\');
  EXPECT_EQ(current_drive, 3);
  EXPECT_EQ(copy_state.files_copied, 0);
  EXPECT_EQ(copy_state.switches, 0);

  TestHost dash;
  // The path separator follows from the switch character: with / as the switch it is a backslash,
  // and with - it is /.
  dash.set_switch_char('-');
  EXPECT_EQ(run(dash, "a b -q"), EXIT_OK);
  EXPECT_EQ(switch_char, '-');
  EXPECT_EQ(path_sep, '/');
  EXPECT_TRUE(contains(dash.screen(), "Fejl i parameter: '-q'"));
}

TEST(MainLoop, StartupSetsTheBreakEntryAndShrinksTheBlockFirst) {
  TestHost host;
  host.feed_line("");
  EXPECT_EQ(run(host, ""), EXIT_OK);
  const auto& requests = host.requests();
  ASSERT_GE(requests.size(), 3u);
  // The order matters: the break entry is set before any other request, so a break during a later
  // one already has somewhere to go.
  EXPECT_EQ(requests[0].kind, Request::SetBreakEntry);
  EXPECT_EQ(requests[1].kind, Request::Resize);
  EXPECT_EQ(requests[1].a, keep_paragraphs);
  EXPECT_NE(host.break_entry(), nullptr);
  EXPECT_EQ(host.memory_paragraphs(), keep_paragraphs);
}

TEST(MainLoop, ABreakAtThePromptEndsWithOne) {
  TestHost host;
  host.feed_line("a b");
  // The first Call is the prompt's line read, so the fed line never becomes a command.
  host.break_at(Request::Call, 1);
  EXPECT_EQ(run(host, ""), EXIT_BREAK);
  EXPECT_EQ(host.writes(), std::vector<std::string>{PROMPT_TEXT});
  EXPECT_TRUE(patterns_searched(host).empty());

  // The same at the second prompt, after a command.
  TestHost later;
  later.feed_line("a b");
  // Call 2 is the read at the second prompt. The first command has finished by then, so its count
  // line stays on the screen.
  later.break_at(Request::Call, 2);
  EXPECT_EQ(run(later, ""), EXIT_BREAK);
  EXPECT_TRUE(later.screen().ends_with(std::string(COUNT_LINE) + PROMPT_TEXT));
}

TEST(MainLoop, ABreakDuringACommandEndsWithOneAndNoCountLine) {
  const Request points[] = {Request::FindFirst, Request::Resize, Request::GetVerify,
                            Request::Write};
  for (Request point : points) {
    for (const char* tail : {"a.txt b.txt", ""}) {
      TestHost host;
      // The line is read only when the tail is blank, so both rounds run the same command, once
      // from the tail and once from the prompt.
      host.feed_line("a.txt b.txt");
      // Resize 1 is start-up's; writes before the command are the prompt's.
      int nth = point == Request::Resize ? 2 : 1;
      // At the prompt, write 1 is the prompt text and write 2 the line end, so write 3 is the
      // first of the command's own. With a tail, the command's first write is write 1.
      if (point == Request::Write && *tail == '\0') nth = 3;  // prompt, line end
      host.break_at(point, nth);
      EXPECT_EQ(run(host, tail), EXIT_BREAK) << request_name(point) << " '" << tail << "'";
      EXPECT_FALSE(contains(host.screen(), "Fil(er) kopieret")) << request_name(point);
      EXPECT_EQ(host.count(Request::Exit), 1);
    }
  }
}

TEST(MainLoop, ABreakAtTheQuestionEndsWithOne) {
  // A question needs a found file; the test host finds one name.
  class OneFile : public TestHost {
   public:
    std::int16_t find_first(const char* pattern, std::uint16_t attrib,
                            FindRecord& record) override {
      // The base is called first so that the request is still recorded and a break set on it still
      // happens. Then its answer is replaced by one found file.
      TestHost::find_first(pattern, attrib, record);
      std::snprintf(record.found_name(), FIND_NAME_SIZE, "a.txt");
      return 0;
    }
  };
  OneFile host;
  // With a tail no line is read, so the first Call is the one that reads the answer to the
  // question.
  host.break_at(Request::Call, 1);
  EXPECT_EQ(run(host, "a.txt b.txt /c"), EXIT_BREAK);
  EXPECT_TRUE(contains(host.screen(), "A.TXT (j/n) ? "));
  EXPECT_FALSE(contains(host.screen(), "Fil(er) kopieret"));
}

TEST(MainLoop, TheStrictRuleEndsWithTwoAfterAFailedCommand) {
  struct Case {
    const char* tail;
    std::vector<std::string> lines;  // the prompt's, when the tail is blank
    int own;
    int strict;
  };
  // A failure is remembered past the commands after it: in the fourth case the blank line ends the
  // prompt normally, yet the strict code is still EXIT_FAILED. With only a blank line no command
  // ran, so both rules give EXIT_OK.
  const Case cases[] = {
      {"a b /q", {}, EXIT_OK, EXIT_FAILED},
      {"a=b", {}, EXIT_OK, EXIT_FAILED},
      // The test host finds nothing: no file copied.
      {"a.txt b.txt", {}, EXIT_OK, EXIT_FAILED},
      {"", {"a=b", ""}, EXIT_OK, EXIT_FAILED},
      {"", {""}, EXIT_OK, EXIT_OK},
  };
  for (StatusRule rule : {StatusRule::Own, StatusRule::Strict}) {
    // Set before the run and still in force during it, since startup leaves the rule as it finds
    // it.
    set_status_rule(rule);
    for (const Case& c : cases) {
      TestHost host;
      for (const std::string& line : c.lines) host.feed_line(line);
      EXPECT_EQ(run(host, c.tail), rule == StatusRule::Strict ? c.strict : c.own) << c.tail;
    }
    // A break keeps its own code.
    TestHost host;
    // The first write of this command is its syntax message, so the break comes when the command
    // has already failed; under both rules the break's code wins.
    host.break_at(Request::Write, 1);
    EXPECT_EQ(run(host, "a=b"), EXIT_BREAK);
  }
  // Put back by hand, because later tests in this process expect the program's own codes.
  set_status_rule(StatusRule::Own);
}

}  // namespace
}  // namespace velta
