// The printer behind a print command, through the Linux host's requests:
// a job begins at the open and is done when the close returns.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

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
  // The job is not whole: the close says so.
  EXPECT_EQ(host().close(h), -ERR_GENERAL_FAILURE);
}

struct BreakTaken {};
void take_break() { throw BreakTaken{}; }

// The descriptors of this process that are pipes.
std::set<int> open_pipes() {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    fds.push_back(std::stoi(entry.path().filename().string()));
  std::set<int> pipes;
  for (int fd : fds) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (!error && target.string().rfind("pipe:", 0) == 0) pipes.insert(fd);
  }
  return pipes;
}

TEST_F(PrintTest, ABreakWhileTheCloseWaitsForTheCommandClosesItsPipeOnce) {
  // The command takes the job, breaks the program once the close waits for
  // it (asleep: nothing else blocks after the pipe is closed), and runs on
  // until the test ends it.
  const std::string pid_file = path("command.pid");
  const std::string command = "|echo $$ > '" + pid_file +
                              "'; cat >/dev/null; "
                              "until grep -q '^State:.S' /proc/$PPID/status; do :; done; "
                              "kill -INT $PPID; exec tail -f /dev/null";
  ::setenv("VELTA_PRN", command.c_str(), 1);
  host().set_break_entry(&take_break);
  host().set_break(1);
  const std::set<int> before = open_pipes();
  const std::int16_t h = host().create("prn", 0);
  ASSERT_GE(h, 5);
  std::set<int> job = open_pipes();
  for (int fd : before) job.erase(fd);
  ASSERT_EQ(job.size(), 1u) << "the write end of the job's pipe";
  const int job_fd = *job.begin();
  EXPECT_EQ(host().write(h, "page", 4), 4);
  EXPECT_THROW(host().close(h), BreakTaken);
  EXPECT_EQ(::fcntl(job_fd, F_GETFD), -1) << "the pipe was closed";
  int command_pid = 0;
  std::ifstream(pid_file) >> command_pid;
  ASSERT_GT(command_pid, 0);
  ::kill(command_pid, SIGTERM);

  // Another file is given the number the pipe had; the close that finishes
  // the abandoned job must leave it open.
  const int other = ::open(path("other").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::dup3(other, job_fd, O_CLOEXEC), job_fd);
  ::close(other);
  host().set_break(0);
  // The command was ended by a signal: the job failed.
  EXPECT_EQ(host().close(h), -ERR_GENERAL_FAILURE);
  EXPECT_EQ(::fcntl(job_fd, F_GETFD), FD_CLOEXEC) << "a descriptor of another file was closed";
  ::close(job_fd);
}

}  // namespace
}  // namespace velta::testing
