// Files past 2 and 4 GiB, made sparse so that only what is written costs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/copy_state.h"
#include "engine/transfer.h"
#include "engine_fixture.h"
#include "host/host.h"

namespace velta::testing {
namespace {

// Runs appends and a binary copy on sparse files whose lengths or contents lie around the 2 GiB
// and 4 GiB boundaries. A test lays out a few known pieces in a hole, drives the engine through
// the fixture, then reads back just those places and the length, which keeps the checks short. The
// constant is 64 bits wide because products such as 5 * GIB do not fit in an int.
constexpr std::int64_t GIB = std::int64_t{1} << 30;

class LargeFileTest : public EngineTest {
 protected:
  // A file of the given length, holes apart from the pieces written.
  void make_sparse(const std::string& name, std::int64_t length,
                   const std::vector<std::pair<std::int64_t, std::string>>& pieces) {
    int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Setting the length first leaves a hole that reads as zeros. The pieces then land inside it
    // and do not change the length.
    ASSERT_EQ(::ftruncate(fd, length), 0);
    for (const auto& [offset, bytes] : pieces)
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset),
                static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  std::string bytes_at(const std::string& name, std::int64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    int fd = ::open(path(name).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    ssize_t got = ::pread(fd, bytes.data(), count, offset);
    ::close(fd);
    // A read that meets the end of the file gives a shorter string and a failed one an empty
    // string, so missing bytes show up as a mismatch and not as padding zeros.
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
  }

  std::int64_t length_of(const std::string& name) {
    return static_cast<std::int64_t>(std::filesystem::file_size(path(name)));
  }

  // Writes are counted whatever their handle, so a stray write to another file would show as well.
  int writes() const {
    int count = 0;
    for (const RequestRecord& r : host_->requests())
      if (r.kind == Request::Write) ++count;
    return count;
  }
};

TEST_F(LargeFileTest, AnAppendPlaceBeyondTwoGibIsRefusedAndTheFileUntouched) {
  // Past 4 GiB, a position kept in 32 bits would wrap to a small one.
  const std::int64_t length = 4 * GIB + 200;
  make_sparse("big.txt", length, {{4 * GIB + 100, std::string("\x1A") + "tail"}});
  // In ASCII mode the append place is the mark at 4 GiB + 100, in binary mode the end at 4 GiB +
  // 200. Both lie beyond the limit.
  for (std::uint16_t ascii : {1, 0}) {
    SCOPED_TRACE(ascii);
    begin_command(ascii, 1);
    Name dst("big.txt");
    EXPECT_EQ(open_for_append(dst), -1);
    EXPECT_EQ(copy_state.dst_open, 0);
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(length_of("big.txt"), length);
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end.
    const std::string mark_and_tail("\0\x1Atail", 6);
    EXPECT_EQ(bytes_at("big.txt", 4 * GIB + 99, 6), mark_and_tail);
    // Offset 100 is where 4 GiB + 100 would land if cut to 32 bits, so a wrapped seek would leave
    // its bytes here.
    EXPECT_EQ(bytes_at("big.txt", 100, 4), std::string(4, '\0'));
  }
}

TEST_F(LargeFileTest, AnAppendPlaceAtTheLastSignedPositionStillWorks) {
  const std::int64_t length = 2 * GIB - 1;  // INT32_MAX bytes, no mark
  make_sparse("edge.txt", length, {{length - 3, "end"}});
  write_file("b.txt", "more");
  begin_command(1, 1);
  Name dst("edge.txt");
  Name src("b.txt");
  ASSERT_EQ(open_for_append(dst), 0);
  ASSERT_EQ(open_source(src), 0);
  ASSERT_EQ(transfer_source(src, dst), 0);
  finish_open_destination(dst);
  // The limit applies to where the append starts, not to where it ends: four bytes and the closing
  // mark carry the file past 2 GiB.
  EXPECT_EQ(length_of("edge.txt"), length + 5);
  EXPECT_EQ(bytes_at("edge.txt", length - 3, 8), "endmore\x1A");
}

TEST_F(LargeFileTest, AFiveGibBinaryCopyIsExact) {
  const std::int64_t length = 5 * GIB + 123;
  // The pieces straddle the places where a position could go wrong: "seam" has two bytes on each
  // side of the first block's end, and two others begin just below 2 and 4 GiB. The mark in the
  // first piece must not end a binary copy.
  const std::vector<std::pair<std::int64_t, std::string>> pieces = {
      {0, "start\x1A"},
      {60416 - 2, "seam"},
      {2 * GIB - 3, "past 2 GiB"},
      {4 * GIB - 4, "past 4 GiB"},
      {length - 5, "final"},
  };
  make_sparse("huge.bin", length, pieces);
  begin_command(0, 0);
  EXPECT_EQ(copy_file("huge.bin", "copy.bin"), 0);
  EXPECT_EQ(copy_state.files_copied, 1);
  EXPECT_EQ(host_->screen(), "");
  EXPECT_EQ(length_of("copy.bin"), length);
  for (const auto& [offset, bytes] : pieces)
    EXPECT_EQ(bytes_at("copy.bin", offset, bytes.size()), bytes) << offset;
  EXPECT_EQ(bytes_at("copy.bin", 3 * GIB, 4), std::string(4, '\0'));
  std::filesystem::remove(path("copy.bin"));
}

}  // namespace
}  // namespace velta::testing
