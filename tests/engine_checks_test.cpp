// Device names, the end mark, the self-copy test and the date renewal.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/host_settings.h"
#include "engine/checks.h"
#include "engine/copy_state.h"
#include "engine_fixture.h"
#include "host/host.h"
#include "test_host.h"

namespace velta::testing {
namespace {

// The pure checks need no files: the test host alone answers.
class StandaloneChecks : public ::testing::Test {
 protected:
  // copy_state and current_drive are globals shared by the whole program, so they are set again
  // before each test. Drive 1 makes a name without a drive letter equal to the same name behind
  // "b:", which the same_file table relies on.
  void SetUp() override {
    set_host(&host_);
    copy_state = {};
    current_drive = 1;  // B:
  }
  // The global host pointer is cleared before host_ is destroyed with the fixture, so it is not
  // left pointing at a dead object.
  void TearDown() override { set_host(nullptr); }
  TestHost host_;
};

// A trailing colon is cut in the caller's own buffer: "con:" goes in and "con" is left there. A
// caller that still needs the text as typed has to keep its own copy.
TEST_F(StandaloneChecks, DeviceNamesInTableOrderLoseTheirColon) {
  const struct {
    const char* name;
    const char* after;
    std::uint16_t kind;
  } cases[] = {
      {"con", "con", DEV_CON},     {"con:", "con", DEV_CON},   {"prn", "prn", DEV_PRN},
      {"prn:", "prn", DEV_PRN},    {"lpt1", "lpt1", DEV_LPT1}, {"lpt1:", "lpt1", DEV_LPT1},
      {"aux", "aux", DEV_AUX},     {"aux:", "aux", DEV_AUX},   {"com1", "com1", DEV_COM1},
      {"com1:", "com1", DEV_COM1}, {"nul", "nul", DEV_NUL},    {"nul:", "nul", DEV_NUL},
  };
  for (const auto& c : cases) {
    Name name(c.name);
    // 99 is a filler, so the check on the kind below passes because the call stored one and not
    // because an earlier case left it there.
    copy_state.device_kind = 99;
    EXPECT_EQ(is_device_name(name), 1) << c.name;
    EXPECT_STREQ(name, c.after);
    EXPECT_EQ(copy_state.device_kind, c.kind) << c.name;
    // The shortened name is still the same device.
    copy_state.device_kind = 99;
    EXPECT_EQ(is_device_name(name), 1) << c.name;
    EXPECT_EQ(copy_state.device_kind, c.kind) << c.name;
  }
}

// Near misses, mostly wrong in one respect: a drive or path in front, an extension, a second
// colon, a trailing blank, a number not in the table. "CON" is refused too, so the match is case
// sensitive and a caller has to lower the name first.
TEST_F(StandaloneChecks, OnlyWholeDeviceNamesCount) {
  for (const char* text : {"lpt2", "com2", "a:con", "con.txt", "conx", "co", "con::", "nul:x", "",
                           ":", "CON", "\\con", "lpt1 "}) {
    Name name(text);
    copy_state.device_kind = 99;
    // A refusal must leave no trace: the text keeps its colon ("con::" stays as it is) and the
    // filler 99 survives in device_kind.
    EXPECT_EQ(is_device_name(name), 0) << text;
    EXPECT_STREQ(name, text);
    EXPECT_EQ(copy_state.device_kind, 99) << text;
  }
}

TEST_F(StandaloneChecks, FindsTheFirstMarkWithinTheCountOnly) {
  std::vector<std::uint8_t> block(60416, 'a');
  const std::uint8_t* start = block.data();
  EXPECT_EQ(find_eof_mark(start, 0), nullptr);
  EXPECT_EQ(find_eof_mark(start, 60416), nullptr);
  // The mark sits at the last index, 60415. A count of 60416 reaches it, while a count of 60415
  // ends at index 60414.
  block[60415] = EOF_MARK;
  EXPECT_EQ(find_eof_mark(start, 60416), start + 60415);
  EXPECT_EQ(find_eof_mark(start, 60415), nullptr);  // just past the count
  // With two marks side by side and a third at the end of the block, the lowest address has to
  // win, since everything after the first mark is no longer text.
  block[300] = EOF_MARK;
  block[301] = EOF_MARK;
  EXPECT_EQ(find_eof_mark(start, 60416), start + 300);
  block[0] = EOF_MARK;
  EXPECT_EQ(find_eof_mark(start, 1), start);
  // The mark is now at index 0, yet a count of 0 finds nothing: the count is tested before the
  // first byte is looked at.
  EXPECT_EQ(find_eof_mark(start, 0), nullptr);
}

// One trailing '.' is cut from both names in place, then the names are compared with the current
// drive standing in for a missing letter. So "b:x." against "x" becomes "b:x" against "x", which
// is the same file on B:, while "x.." against "x." becomes "x." against "x" and differs.
TEST_F(StandaloneChecks, SameFileByTextAndDriveLetter) {
  // current drive B:, and no host behind the test host: only the text decides.
  const struct {
    const char* source;
    const char* destination;
    int same;
    const char* source_after;
    const char* destination_after;
  } cases[] = {
      {"x.txt", "x.txt", 1, "x.txt", "x.txt"},
      {"b:x.txt", "x.txt", 1, "b:x.txt", "x.txt"},
      {"x.txt", "b:x.txt", 1, "x.txt", "b:x.txt"},
      {"a:x.txt", "x.txt", 0, "a:x.txt", "x.txt"},
      {"a:x.txt", "b:x.txt", 0, "a:x.txt", "b:x.txt"},
      {"x.txt.", "x.txt", 1, "x.txt", "x.txt"},
      {"x.", "x.", 1, "x", "x"},
      {"x..", "x.", 0, "x.", "x"},  // only one '.' goes
      {"b:x.", "x", 1, "b:x", "x"},
      {"x.txt", "x.tx", 0, "x.txt", "x.tx"},
      {"x.txt", "x.txtx", 0, "x.txt", "x.txtx"},
      {"\\d\\x.txt", "x.txt", 0, "\\d\\x.txt", "x.txt"},  // the text alone decides here
      {"b:", "b:", 1, "b:", "b:"},
      {"b:", "a:", 0, "b:", "a:"},
      {"", "", 1, "", ""},
      {".", "", 1, "", ""},
  };
  for (const auto& c : cases) {
    Name source(c.source);
    Name destination(c.destination);
    // With a report argument of 0 even a match stays silent, which the check on writes after the
    // loop confirms for the whole table.
    EXPECT_EQ(same_file(source, destination, 0), c.same) << c.source << " " << c.destination;
    EXPECT_STREQ(source, c.source_after);
    EXPECT_STREQ(destination, c.destination_after);
  }
  EXPECT_TRUE(host_.writes().empty());
}

// The report argument decides whether a message appears, and combining decides which one. Closing
// the source depends on neither: it happens in all four cases.
TEST_F(StandaloneChecks, SameFileReportsAndClosesTheSource) {
  const struct {
    std::int16_t report;
    std::uint16_t combining;
    const char* shown;
  } cases[] = {
      {1, 0, "Fil kan ikke kopieres til sig selv\r\r\n"},
      {1, 1, "Content of destination lost before copy\r\r\n"},
      {0, 0, ""},
      {0, 1, ""},
  };
  for (const auto& c : cases) {
    host_.clear_output();
    copy_state.combining = c.combining;
    copy_state.src_open = 1;
    copy_state.src_handle = 7;
    // The record of requests grows over the cases, so the count is taken before the call and
    // exactly one more close is expected after it.
    int closes = host_.count(Request::Close);
    Name a("a.txt");
    Name b("a.txt");
    EXPECT_EQ(same_file(a, b, c.report), 1);
    EXPECT_EQ(host_.screen(), c.shown);
    EXPECT_EQ(copy_state.src_open, 0);
    ASSERT_EQ(host_.count(Request::Close), closes + 1);
    // Handle 7 was put into the state by hand, so finding it in the last request shows that the
    // close used src_handle.
    EXPECT_EQ(host_.requests().back().a, 7);
  }
  // Different names leave the source open and say nothing.
  host_.clear_output();
  copy_state.src_open = 1;
  Name a("a.txt");
  Name b("b.txt");
  EXPECT_EQ(same_file(a, b, 1), 0);
  EXPECT_EQ(copy_state.src_open, 1);
  EXPECT_EQ(host_.screen(), "");
}

// The date word is (year - 1980) << 9 | month << 5 | day, and the time word is hour << 11 | minute
// << 5 | second / 2. For 5 March 1991 that is 0x1600 + 0x60 + 5 = 0x1665; for 13:45:59 it is
// 0x6800 + 0x5A0 + 29 = 0x6DBD, the odd second being lost.
TEST_F(StandaloneChecks, StampNowPacksTheClock) {
  const struct {
    SysDate date;
    SysTime time;
    std::uint16_t date_word;
    std::uint16_t time_word;
  } cases[] = {
      {{1991, 3, 5}, {13, 45, 59}, 0x1665, 0x6DBD},
      {{1980, 1, 1}, {0, 0, 0}, 0x0021, 0x0000},
      {{2107, 12, 31}, {23, 59, 58}, 0xFF9F, 0xBF7D},
      {{2108, 1, 1}, {0, 0, 1}, 0x0021, 0x0000},  // the year field wraps at 128
  };
  for (const auto& c : cases) {
    host_.set_clock(c.date, c.time);
    // No file behind the test host: the open fails, the words are packed all the same.
    EXPECT_EQ(stamp_now("none.txt"), -1);
    EXPECT_EQ(copy_state.src_date, c.date_word);
    EXPECT_EQ(copy_state.src_time, c.time_word);
  }
  // Without a handle no stamp may be requested, so the failed open has to end the work.
  EXPECT_EQ(host_.count(Request::FileTime), 0);
  EXPECT_NE(host_.screen(), "");  // the open's failure was reported
}

// Drive D: is pointed at the test's own directory, so "c:a.txt" and "d:a.txt" differ as text but
// reach one file. The variable is set in this hook because the host reads the environment
// afterwards.
class SameFileOnDisk : public EngineTest {
  void extra_settings() override { setenv("VELTA_DRIVE_D", dir_.c_str(), 1); }
};

TEST_F(SameFileOnDisk, AnotherSpellingOfTheSameFileIsCaught) {
  // Longer than a block, so that the source is still open after its first.
  const std::string original = pattern_bytes(70000);
  write_file("a.txt", original);
  write_file("other.txt", "other");
  // The hard link shares the file itself and the symbolic link leads to it by name. Neither can be
  // recognised from the text of the names.
  ASSERT_EQ(::link(path("a.txt").c_str(), path("hard.txt").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", path("soft.txt").c_str()), 0);
  const struct {
    const char* destination;
    int same;
  } cases[] = {
      {".\\a.txt", 1}, {"c:a.txt", 1}, {"d:a.txt", 1},   {"d:\\a.txt", 1}, {"hard.txt", 1},
      {"soft.txt", 1}, {"a.txt.", 1},  {"other.txt", 0}, {"new.txt", 0},   {"d:new.txt", 0},
  };
  for (const auto& c : cases) {
    // A match closes the source, so every case starts from a fresh state and opens it again.
    begin_command(0, 0);
    Name source("a.txt");
    ASSERT_EQ(open_source(source), 0);
    host_->clear_output();
    Name destination(c.destination);
    EXPECT_EQ(same_file(source, destination, 1), c.same) << c.destination;
    if (c.same == 1) {
      EXPECT_EQ(host_->screen(), "Fil kan ikke kopieres til sig selv\r\r\n") << c.destination;
      EXPECT_EQ(copy_state.src_open, 0);
    } else {
      EXPECT_EQ(host_->screen(), "");
      ASSERT_EQ(copy_state.src_open, 1);
      // When the files differ the source stays open for the transfer. None follows here, and the
      // fixture's TearDown expects no open handles, so the test closes it.
      sys_close(copy_state.src_handle);
      copy_state.src_open = 0;
    }
  }
  EXPECT_EQ(read_file("a.txt"), original);
}

TEST_F(SameFileOnDisk, CopyOntoItselfUnderAnotherNameKeepsEveryByte) {
  std::string content = pattern_bytes(150000);
  write_file("a.txt", content);
  for (const char* destination : {".\\a.txt", "d:a.txt", "A.TXT"}) {
    begin_command(0, 0);
    host_->clear_output();
    EXPECT_EQ(copy_file("a.txt", destination), -3) << destination;
    EXPECT_EQ(host_->screen(), "Fil kan ikke kopieres til sig selv\r\r\n");
    EXPECT_EQ(copy_state.files_copied, 0);
  }
  // The match has to be found before the destination is created: creating a file over the source
  // would empty it before it was copied.
  EXPECT_EQ(host_->count(Request::Create), 0);
  EXPECT_EQ(read_file("a.txt"), content);
}

TEST_F(EngineTest, StampNowGivesTheFileTheCurrentDateAndTime) {
  write_file("a.txt", "text");
  // A stamp unlike the clock's is set first, so that the later match can only come from stamp_now.
  set_stamp("a.txt", 0x2000, 0x1000);
  EXPECT_EQ(stamp_now("a.txt"), 0);  // the test host's clock: 13:45:59 on 5 March 1991
  EXPECT_EQ(copy_state.src_date, 0x1665);
  EXPECT_EQ(copy_state.src_time, 0x6DBD);
  auto [date, time] = stamp_of("a.txt");
  EXPECT_EQ(date, 0x1665);
  EXPECT_EQ(time, 0x6DBD);
  EXPECT_EQ(read_file("a.txt"), "text");
  EXPECT_EQ(host_->screen(), "");
}

TEST_F(EngineTest, StampNowReportsAFileItCannotOpen) {
  host_->set_clock({2001, 2, 3}, {4, 5, 6});
  EXPECT_EQ(stamp_now("missing.txt"), -1);
  EXPECT_FALSE(exists("missing.txt"));
  // The words are packed from the clock although the open fails. Second 6 is stored as 3, in units
  // of two seconds.
  EXPECT_EQ(copy_state.src_date, ((2001 - 1980) << 9) | (2 << 5) | 3);
  EXPECT_EQ(copy_state.src_time, (4 << 11) | (5 << 5) | 3);
  EXPECT_NE(host_->screen(), "");
  EXPECT_EQ(host_->screen().substr(host_->screen().size() - 2), "\r\n");
}

}  // namespace
}  // namespace velta::testing
