// The printer behind a print command, through the Linux host's requests:
// a job begins at the open and is done when the close returns.
#include <cstdlib>
#include <string>

#include "linux_host_fixture.h"

namespace velta::testing {
namespace {

using PrintTest = LinuxHostTest;

// The standard handles: 4 is the printer's.
constexpr std::int16_t kStandardPrinter = 4;
// Open for writing, sharing as compatibility mode does.
constexpr std::uint8_t kOpenWrite = 0x01;

// A print command that keeps each job in a file of its own, numbered.
void print_into_jobs(const std::string& dir) {
  std::filesystem::create_directory(dir);
  std::string command = "|n=$(ls '" + dir + "' | wc -l); cat > '" + dir + "/'$n";
  ::setenv("VELTA_PRN", command.c_str(), 1);
}

TEST_F(PrintTest, EachOpenAndCloseIsOneJobDoneAtTheClose) {
  print_into_jobs(path("jobs"));
  std::int16_t h = host().create("prn", 0);
  ASSERT_GE(h, 5);
  EXPECT_EQ(host().write(h, "one ", 4), 4);
  EXPECT_EQ(host().write(h, "two\x1a", 4), 4);
  EXPECT_EQ(host().write(h, "", 0), 0) << "a write of nothing is nothing to a printer";
  EXPECT_EQ(host().close(h), 0);
  // The close waited for the command: its job is there, whole.
  EXPECT_EQ(contents("jobs/0"), "one two\x1a");
  h = host().open("LPT1:", kOpenWrite);
  ASSERT_GE(h, 5);
  EXPECT_EQ(host().write(h, "three", 5), 5);
  EXPECT_EQ(host().close(h), 0);
  EXPECT_EQ(contents("jobs/1"), "three");
  EXPECT_FALSE(std::filesystem::exists(path("jobs/2")));
}

TEST_F(PrintTest, ReadingThePrinterStartsNoJob) {
  print_into_jobs(path("jobs"));
  std::int16_t h = host().open("prn", OPEN_READ_COMPAT);
  ASSERT_GE(h, 5);
  char buffer[8];
  EXPECT_EQ(host().read(h, buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 0x1A);
  EXPECT_EQ(host().close(h), 0);
  EXPECT_TRUE(std::filesystem::is_empty(path("jobs")));
}

TEST_F(PrintTest, TheStandardPrinterHandleIsOneJobUntilTheHostEnds) {
  print_into_jobs(path("jobs"));
  EXPECT_EQ(host().write(kStandardPrinter, "a", 1), 1);
  EXPECT_EQ(host().write(kStandardPrinter, "b", 1), 1);
  EXPECT_EQ(host().close(kStandardPrinter), 0) << "the standard handles stay open";
  EXPECT_EQ(host().write(kStandardPrinter, "c", 1), 1);
  host_.reset();
  EXPECT_EQ(contents("jobs/0"), "abc");
}

TEST_F(PrintTest, APrintCommandIsNotTheDevicePathItStandsIn) {
  // aux on the path the printer has without a command: not the printer.
  ::setenv("VELTA_PRN", "|cat >/dev/null", 1);
  ::setenv("VELTA_AUX", "/dev/lp0", 1);
  struct Case {
    const char* a;
    const char* b;
    int same;
  };
  const Case cases[] = {
      {"prn", "lpt1:", 1},
      {"prn", "aux", 0},
      {"prn", "nul", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host().same_file(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST_F(PrintTest, ACommandThatEndsMakesTheWritesFail) {
  ::setenv("VELTA_PRN", "|exec true", 1);
  std::int16_t h = host().create("prn", 0);
  ASSERT_GE(h, 5);
  // Until the command has gone, a write may still fill the pipe; after it,
  // every write fails. More than any pipe holds cannot all be taken.
  std::string block(0xFE00, 'x');
  bool failed = false;
  for (int i = 0; i < 64 && !failed; ++i) {
    std::uint16_t n = host().write(h, block.data(), static_cast<std::uint16_t>(block.size()));
    failed = n != block.size();
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(host().close(h), 0);
}

}  // namespace
}  // namespace velta::testing
