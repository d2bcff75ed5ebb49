// Binary copies from file to file by the host's kernel copy: which copies
// take it, what a refusal, a short count or an error of it leave, and that
// the bytes are those of the buffer loop whatever happens.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "temp_tree.h"

namespace velta::testing {
namespace {
constexpr std::size_t BLOCK = 60416;
}
}  // namespace velta::testing

namespace velta::testing {
namespace {

TEST_F(EngineTest, BinaryCopiesFromFileToFileGoThroughTheKernel) {
  const struct {
    const char* what;
    std::uint16_t ascii;
    std::uint16_t switches;
    std::size_t length;
    const char* destination;
    bool kernel;
  } cases[] = {
      {"binary, three blocks and a bit", 0, 0, 3 * BLOCK + 77, "dst.dat", true},
      {"binary, one whole block", 0, 0, BLOCK, "dst.dat", true},
      {"binary, verified", 0, SWITCH_V, 2 * BLOCK + 5, "dst.dat", true},
      {"binary, less than a block: read whole at once", 0, 0, 100, "dst.dat", false},
      {"ascii", 1, 0, 3 * BLOCK, "dst.dat", false},
      {"switch z changes the bytes", 0, SWITCH_Z, 3 * BLOCK, "dst.dat", false},
      {"a device destination", 0, 0, 3 * BLOCK, "nul", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = pattern_bytes(c.length);
    write_file("src.dat", source);
    std::filesystem::remove(path("dst.dat"));
    new_record();
    if ((c.switches & SWITCH_V) != 0) sys_set_verify(1);
    begin_command(c.ascii, 0, c.switches);
    EXPECT_EQ(copy_file("src.dat", c.destination), 0);
    sys_set_verify(0);
    EXPECT_EQ(host_->count(Request::CopyRange) > 0, c.kernel);
    EXPECT_EQ(copy_state.files_copied, 1);
    if (c.kernel) {
      EXPECT_EQ(read_file("dst.dat"), source);
      // The block read at the open goes again, from the file's start; the
      // last request finds the end.
      EXPECT_EQ(host_->count(Request::Read), 1);
      EXPECT_EQ(host_->count(Request::CopyRange), 2);
    }
    EXPECT_EQ(host_->screen(), "");
  }
}

TEST_F(EngineTest, ARefusedKernelCopyLeavesTheRestOfThatFileToTheBuffer) {
  // More than one piece of the kernel copy, so that it can be refused after
  // one; the second source is tried again.
  const std::string first = pattern_bytes((8u << 20) + 2 * BLOCK + 9, 1);
  const std::string second = pattern_bytes(2 * BLOCK + 3, 2);
  write_file("one.dat", first);
  write_file("two.dat", second);
  const struct {
    const char* what;
    int refused;  // the copy request refused
    int copies;   // copy requests in all
  } cases[] = {
      {"at once", 1, 3},
      {"after the first piece", 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path("all.dat"));
    new_record();
    host_->fail(Request::CopyRange, c.refused, -ERR_INVALID_FUNCTION);
    begin_command(0, 1);
    Name dst("all.dat");
    for (const char* source : {"one.dat", "two.dat"}) {
      Name src(source);
      ASSERT_EQ(open_source(src), 0);
      EXPECT_EQ(transfer_source(src, dst), 0);
    }
    finish_open_destination(dst);
    EXPECT_EQ(read_file("all.dat"), first + second);
    EXPECT_EQ(host_->count(Request::CopyRange), c.copies);
    EXPECT_EQ(host_->screen(), "");
  }
}

TEST_F(EngineTest, AKernelCopyThatFallsShortLosesTheDestination) {
  const std::string source = pattern_bytes(3 * BLOCK + 10);
  const struct {
    const char* what;
    int nth;
    std::int64_t result;
  } cases[] = {
      {"nothing written", 1, 0},
      {"part written", 1, BLOCK + 7},
      {"an error", 1, -ERR_FAIL_ON_INT24},
      {"an error where the end was due", 2, -ERR_FAIL_ON_INT24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("src.dat", source);
    new_record();
    host_->fail(Request::CopyRange, c.nth, c.result);
    begin_command(0, 0);
    expect_copy_lost_to_full_disk(source);
  }
}

// Drive D: on another file system (a tmpfs), where an older kernel refuses
// the copy: either way the bytes arrive.
class OtherFileSystem : public EngineTest {
 protected:
  void extra_settings() override {
    other_tree_ = std::make_unique<TempTree>("velta-kernel", "/dev/shm");
    other_ = other_tree_->path();
    if (!other_.empty()) ::setenv("VELTA_DRIVE_D", other_.c_str(), 1);
  }
  void TearDown() override {
    EngineTest::TearDown();
    other_tree_.reset();
  }
  std::unique_ptr<TempTree> other_tree_;
  std::string other_;
};

TEST_F(OtherFileSystem, ACopyToAnotherFileSystemIsExact) {
  if (other_.empty()) GTEST_SKIP() << "no /dev/shm";
  const std::string source = pattern_bytes(4 * BLOCK + 1);
  write_file("src.dat", source);
  begin_command(0, 0);
  EXPECT_EQ(copy_file("src.dat", "d:dst.dat"), 0);
  EXPECT_EQ(host_->screen(), "");
  std::ifstream in(other_ + "/dst.dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            source);
}

}  // namespace
}  // namespace velta::testing
