// Appending to the user's own file: a+b, and a join whose first source is its
// destination.
#include <cstdint>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "engine/checks.h"
#include "engine/copy_state.h"
#include "engine/transfer.h"
#include "engine_fixture.h"
#include "file_size_limit.h"
#include "host/host.h"
#include "test_host.h"

namespace velta::testing {
namespace {

constexpr std::size_t BLOCK = 60416;
const std::string MARK(1, static_cast<char>(EOF_MARK));

class AppendTest : public EngineTest {
 protected:
  // The join as the per-source loop carries it out when the destination is
  // its first source. dst_failed at the end, or -2 when the append could not
  // begin.
  int join_onto(const std::string& destination, std::initializer_list<const char*> later) {
    Name dst(destination);
    Name first(destination);
    if (open_source(first) != 0) return -2;
    EXPECT_EQ(same_file(first, dst, 0), 1);
    if (open_for_append(dst) != 0) return -2;
    for (const char* source : later) {
      Name src(source);
      if (open_source(src) != 0) continue;
      if (same_file(src, dst, 1) == 1) continue;
      if (transfer_source(src, dst) == -1 && copy_state.dst_failed != 0) break;
    }
    finish_open_destination(dst);
    return copy_state.dst_failed;
  }
};

TEST_F(AppendTest, AsciiWritesOverTheFirstMarkAndBinaryAtTheEnd) {
  const std::string long_text = pattern_bytes(BLOCK + 4000);
  const struct {
    const char* what;
    std::uint16_t ascii;
    std::string original;
    std::string expected;
  } cases[] = {
      {"ascii, mark inside", 1, "abc\x1Axyz\x1A", "abcHELLO" + MARK},
      {"ascii, tail longer than the text", 1, "abc\x1A" + std::string(20, 'z'),
       "abcHELLO" + MARK + std::string(15, 'z')},
      {"ascii, no mark", 1, "abc", "abcHELLO" + MARK},
      {"ascii, mark first", 1, MARK + "old", "HELLO" + MARK},
      {"ascii, empty", 1, "", "HELLO" + MARK},
      {"ascii, mark in the second block", 1, long_text + MARK + "old", long_text + "HELLO" + MARK},
      {"ascii, a whole block and no mark", 1, long_text.substr(0, BLOCK),
       long_text.substr(0, BLOCK) + "HELLO" + MARK},
      {"binary", 0, "abc\x1Axyz", "abc\x1AxyzHELLO"},
      {"binary, empty", 0, "", "HELLO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("a.txt", c.original);
    write_file("b.txt", "HELLO");
    begin_command(c.ascii, 1);
    EXPECT_EQ(join_onto("a.txt", {"b.txt"}), 0);
    EXPECT_EQ(read_file("a.txt"), c.expected);
    EXPECT_EQ(read_file("b.txt"), "HELLO");
    EXPECT_EQ(copy_state.files_copied, 1);
    EXPECT_EQ(copy_state.dst_open, 0);
    EXPECT_EQ(host_->screen(), "");
  }
}

TEST_F(AppendTest, TheScanLeavesNoBlockBehind) {
  // The destination was opened as the first source, which loaded its first
  // block; the scan reuses the buffer, so the next transfer must read its own
  // source rather than write that block again.
  write_file("a.txt", pattern_bytes(100) + MARK + "old");
  write_file("b.txt", "HELLO");
  begin_command(1, 1);
  Name dst("a.txt");
  Name first("a.txt");
  ASSERT_EQ(open_source(first), 0);
  ASSERT_EQ(copy_state.buf_loaded, 1);
  ASSERT_EQ(same_file(first, dst, 0), 1);
  ASSERT_EQ(open_for_append(dst), 0);
  EXPECT_EQ(copy_state.src_date, 0x1665);  // the test host's clock
  EXPECT_EQ(copy_state.src_time, 0x6DBD);
  EXPECT_EQ(copy_state.buf_loaded, 0);
  Name later("b.txt");
  EXPECT_EQ(transfer_source(later, dst), 0);
  finish_open_destination(dst);
  EXPECT_EQ(read_file("a.txt"), pattern_bytes(100) + "HELLO" + MARK);
}

TEST_F(AppendTest, AShortWritePutsTheFileBackAsItWas) {
  const std::string later = pattern_bytes(2 * BLOCK + 500);
  const std::string marks_inside = std::string("bin\x1A\x00\xFF\x1A", 7) + later.substr(0, 70000);
  // A binary source of more than a block goes by the kernel copy; with that
  // refused, through the buffer.
  const struct {
    const char* what;
    std::uint16_t ascii;
    std::string original;
    Request failing;
    int nth;
    std::int64_t result;
  } cases[] = {
      {"ascii, mark at the end, second block short", 1, "line one\r\n" + MARK, Request::Write, 2,
       100},
      {"ascii, no mark, first block short", 1, "line one\r\n", Request::Write, 1, 7},
      {"ascii, only a mark, write error", 1, MARK, Request::Write, 1, -ERR_FAIL_ON_INT24},
      {"binary, marks inside, second block short", 0, marks_inside, Request::Write, 2, 0},
      {"binary, empty, third write short", 0, "", Request::Write, 3, 1},
      // What followed the first mark is the user's too: written over, and put back.
      {"ascii, a tail after the mark, first block short", 1, "line1\r\n\x1AOLDTAIL-OLDTAIL",
       Request::Write, 1, 3},
      {"ascii, a tail after the mark, second block short", 1, "x\x1A" + pattern_bytes(100, 3),
       Request::Write, 2, 100},
      {"ascii, the tail runs on past the block that holds the mark", 1,
       pattern_bytes(BLOCK - 3) + MARK + pattern_bytes(5000, 1), Request::Write, 1, 10},
      {"ascii, a tail longer than is kept, written over less", 1,
       "ab" + MARK + pattern_bytes(APPEND_TAIL_SIZE + 1000, 2), Request::Write, 1, 10},
      {"ascii, a tail of whole blocks, written over less than is kept", 1,
       pattern_bytes(100) + MARK + pattern_bytes(2 * BLOCK, 4), Request::Write, 1, 50},
      {"binary, kernel copy short", 0, marks_inside, Request::CopyRange, 1, 1000},
      {"binary, kernel copy of nothing", 0, "", Request::CopyRange, 1, 0},
      {"binary, kernel copy error", 0, marks_inside, Request::CopyRange, 1, -ERR_FAIL_ON_INT24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("a.txt", c.original);
    write_file("b.txt", later);
    new_record();
    host_->fail(c.failing, c.nth, c.result);
    if (c.failing == Request::Write) host_->fail(Request::CopyRange, 0, -ERR_INVALID_FUNCTION);
    begin_command(c.ascii, 1);
    EXPECT_NE(join_onto("a.txt", {"b.txt"}), 0);
    EXPECT_EQ(host_->screen(), "\r\r\nDisk fuld\r\r\n");
    EXPECT_EQ(copy_state.files_copied, 0);
    EXPECT_EQ(copy_state.dst_open, 0);
    EXPECT_EQ(copy_state.src_open, 0);
    ASSERT_TRUE(exists("a.txt"));
    EXPECT_EQ(read_file("a.txt"), c.original);
    EXPECT_EQ(host_->count(Request::Delete), 0);
  }
}

// In both modes: in ASCII mode the writes meet the limit, in binary mode
// from file to file the kernel copy does.
TEST_F(AppendTest, AtARealLimitAnAppendedFileStaysAndACreatedOneGoes) {
  const struct {
    std::uint16_t ascii;
    const char* appended;
    const char* later;
    const char* created;
    std::string original;
  } cases[] = {
      {1, "a.txt", "b.txt", "new.txt", "kept text\r\n" + MARK},
      {0, "a.dat", "b.dat", "new.dat", pattern_bytes(5000, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appended);
    const std::string later = pattern_bytes(3 * BLOCK);
    write_file(c.appended, c.original);
    write_file(c.later, later);
    new_record();
    {
      FileSizeLimit limit(BLOCK + 1000);
      begin_command(c.ascii, 1);
      EXPECT_NE(join_onto(c.appended, {c.later}), 0);
      begin_command(c.ascii, 0);
      EXPECT_EQ(copy_file(c.later, c.created), -1);
    }
    if (c.ascii == 0) {
      EXPECT_GT(host_->count(Request::CopyRange), 0);
    }
    EXPECT_EQ(host_->screen(), "\r\r\nDisk fuld\r\r\n\r\r\nDisk fuld\r\r\n");
    EXPECT_EQ(read_file(c.appended), c.original);
    EXPECT_FALSE(exists(c.created));
    EXPECT_EQ(read_file(c.later), later);
  }
}

TEST_F(AppendTest, AFailureAfterTheOpenLeavesTheFileUntouched) {
  const std::string short_file = "abc\x1Axyz";
  // The mark near the end of a full block: what follows it is read on.
  const std::string long_tail = pattern_bytes(BLOCK - 3) + MARK + pattern_bytes(APPEND_TAIL_SIZE);
  const struct {
    const char* what;
    std::uint16_t ascii;
    std::string original;
    Request kind;
    int nth;
    std::int64_t result;
    bool reported;
  } cases[] = {
      // The first read is the source's own, before the file is opened to append.
      {"read error while looking for the mark", 1, short_file, Request::Read, 2, -ERR_FAIL_ON_INT24,
       true},
      {"seek to the mark fails", 1, short_file, Request::Seek, 1, -ERR_INVALID_FUNCTION, false},
      {"seek to the end fails", 0, short_file, Request::Seek, 1, -ERR_INVALID_FUNCTION, false},
      {"read error while keeping what follows the mark", 1, long_tail, Request::Read, 3,
       -ERR_FAIL_ON_INT24, true},
      {"the length after the mark cannot be had", 1, long_tail, Request::Seek, 1,
       -ERR_INVALID_FUNCTION, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& original = c.original;
    write_file("a.txt", original);
    write_file("b.txt", "HELLO");
    new_record();
    host_->fail(c.kind, c.nth, c.result);
    begin_command(c.ascii, 1);
    EXPECT_EQ(join_onto("a.txt", {"b.txt"}), -2);
    EXPECT_EQ(copy_state.dst_open, 0);
    EXPECT_EQ(host_->screen().empty(), !c.reported);
    EXPECT_EQ(read_file("a.txt"), original);
    // Renewed before the open, as for every append.
    EXPECT_EQ(stamp_of("a.txt").first, 0x1665);
    for (const RequestRecord& r : host_->requests()) {
      EXPECT_FALSE(r.kind == Request::Write && r.a != STDOUT_HANDLE);
    }
  }
}

TEST_F(AppendTest, AnAppendTargetThatCannotBeOpened) {
  write_file("a.txt", "abc");
  host_->fail(Request::Open, 0, -ERR_ACCESS_DENIED);
  begin_command(1, 1);
  Name dst("a.txt");
  EXPECT_EQ(open_for_append(dst), -1);
  EXPECT_EQ(copy_state.dst_open, 0);
  EXPECT_NE(host_->screen(), "");
  EXPECT_EQ(read_file("a.txt"), "abc");
}

TEST_F(AppendTest, AJoinedDestinationMetAgainLaterIsNotCopiedIntoItself) {
  write_file("a.txt", "first");
  write_file("b.txt", "second");
  begin_command(1, 1);
  Name dst("all.txt");
  for (const char* source : {"a.txt", "all.txt", ".\\all.txt", "b.txt"}) {
    Name src(source);
    // Being written, the destination is refused before it is opened, as the
    // per-source loop does: the host would not let it be read.
    if (copy_state.dst_open == 1 && same_file(src, dst, 1) == 1) continue;
    ASSERT_EQ(open_source(src), 0) << source;
    if (same_file(src, dst, 1) == 1) continue;
    ASSERT_EQ(transfer_source(src, dst), 0) << source;
  }
  EXPECT_EQ(copy_state.src_open, 0);
  finish_open_destination(dst);
  EXPECT_EQ(read_file("all.txt"), "firstsecond" + MARK);
  EXPECT_EQ(host_->screen(),
            "Content of destination lost before copy\r\r\n"
            "Content of destination lost before copy\r\r\n");
}

}  // namespace
}  // namespace velta::testing
