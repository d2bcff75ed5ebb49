// Sharing modes between opens of one file: within this process, between
// processes (through the share_holder helper), in a race, and after a crash.
#include "host/sharing.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "on_each_file_system.h"

extern char** environ;

namespace velta::host {

namespace {

const std::string kHolder = std::string(VELTA_TEST_BIN_DIR) + "/share_holder";

struct Mode {
  const char* access;  // r, w, rw or c, as share_holder takes it
  std::uint8_t sharing;
};

Access access_of(const std::string& name) {
  if (name == "r") return Access::Read;
  if (name == "rw") return Access::ReadWrite;
  return Access::Write;  // w, and c: a create is write access
}

int open_flags(const std::string& name) {
  if (name == "r") return O_RDONLY;
  if (name == "w") return O_WRONLY;
  return O_RDWR;
}

std::string describe(Mode mode) {
  return std::string(mode.access) + "/" + std::to_string(mode.sharing);
}

// A share_holder process with a pipe on its standard input and output.
struct Holder {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
  std::string pending;

  std::string read_line() {
    for (;;) {
      size_t newline = pending.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        return line;
      }
      char buffer[256];
      ssize_t n = ::read(from_child, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "<eof>";
      pending.append(buffer, static_cast<size_t>(n));
    }
  }

  // Lets the holder close the file and waits for it to end.
  int release() {
    if (to_child >= 0) ::close(to_child);
    to_child = -1;
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
    if (from_child >= 0) ::close(from_child);
    from_child = -1;
    return status;
  }

  void kill_now() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
  }

  ~Holder() {
    kill_now();
    if (to_child >= 0) ::close(to_child);
    if (from_child >= 0) ::close(from_child);
  }
};

// Starts share_holder with stdin and stdout on the given pipe ends.
pid_t spawn_holder(const std::vector<std::string>& args, int stdin_fd, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kHolder.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawn(&pid, kHolder.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Starts a holder of path in the mode and returns its first answer.
std::string start_holder(Holder& holder, const std::string& path, const std::string& access,
                         std::uint8_t sharing) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return "<pipe>";
  holder.pid = spawn_holder({path, access, std::to_string(sharing)}, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  holder.to_child = in[1];
  holder.from_child = out[0];
  if (holder.pid < 0) return "<spawn>";
  return holder.read_line();
}

class Sharing : public testing::OnEachFileSystem {
 protected:
  Sharing() : OnEachFileSystem("velta-share") {}
  void SetUp() override {
    OnEachFileSystem::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    path_ = dir_ + "/file.txt";
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "data\n", 5), 5);
    ::close(fd);
  }

  // An open of the file through share_open; -1 when refused.
  int open_shared(Mode mode) {
    int fd = ::open(path_.c_str(), open_flags(mode.access) | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd < 0) return -1;
    if (share_open(fd, access_of(mode.access), mode.sharing) == 0) return fd;
    ::close(fd);
    return -1;
  }

  std::string path_;
};

INSTANTIATE_TEST_SUITE_P(FileSystems, Sharing, ::testing::ValuesIn(testing::kFileSystems),
                         testing::file_system_name);

// The sharing values of the three open modes the copy uses and the others.
constexpr std::uint8_t C = SHARE_COMPAT;
constexpr std::uint8_t DA = SHARE_DENY_ALL;
constexpr std::uint8_t DW = SHARE_DENY_WRITE;
constexpr std::uint8_t DR = SHARE_DENY_READ;
constexpr std::uint8_t DN = SHARE_DENY_NONE;

struct MatrixCase {
  Mode holder;
  Mode requester;
  bool granted;
};

// r/0 is OPEN_READ_COMPAT, r/2 OPEN_READ_DENY_WRITE, rw/1 OPEN_RW_EXCLUSIVE
// and c/0 (or w/0) a create.
const MatrixCase kMatrix[] = {
    // A source opened deny-write keeps writers and creates out, not readers.
    {{"r", DW}, {"c", C}, false},
    {{"r", DW}, {"w", C}, false},
    {{"r", DW}, {"rw", DN}, false},
    {{"r", DW}, {"r", DW}, true},
    {{"r", DW}, {"r", C}, true},
    {{"r", DW}, {"rw", DA}, false},
    // Deny-write is refused while another open has write access; the
    // compatibility retry of a source then gets through.
    {{"c", C}, {"r", DW}, false},
    {{"w", C}, {"r", DW}, false},
    {{"rw", DN}, {"r", DW}, false},
    {{"w", C}, {"r", C}, true},
    {{"w", C}, {"w", C}, true},
    {{"c", C}, {"c", C}, true},
    {{"r", C}, {"r", DW}, true},
    // Exclusive is refused while any other open exists, and refuses all.
    {{"r", C}, {"rw", DA}, false},
    {{"w", C}, {"rw", DA}, false},
    {{"r", DN}, {"rw", DA}, false},
    {{"rw", DA}, {"r", C}, false},
    {{"rw", DA}, {"r", DW}, false},
    {{"rw", DA}, {"c", C}, false},
    {{"rw", DA}, {"r", DN}, false},
    {{"rw", DA}, {"rw", DA}, false},
    {{"r", DA}, {"r", C}, false},
    // Deny read and deny none.
    {{"r", DR}, {"r", C}, false},
    {{"r", DR}, {"w", C}, true},
    {{"r", DR}, {"r", DN}, false},
    {{"w", DR}, {"w", DN}, true},
    {{"r", DN}, {"r", DR}, false},
    {{"w", DN}, {"r", DR}, true},
    {{"rw", DN}, {"rw", DN}, true},
    {{"w", DW}, {"r", C}, true},
    {{"w", DW}, {"w", C}, false},
    {{"w", DW}, {"r", DW}, false},
};

TEST_P(Sharing, MatrixWithinOneProcess) {
  for (const MatrixCase& c : kMatrix) {
    SCOPED_TRACE(describe(c.holder) + " then " + describe(c.requester));
    int held = open_shared(c.holder);
    ASSERT_GE(held, 0);
    int second = open_shared(c.requester);
    EXPECT_EQ(second >= 0, c.granted);
    if (second >= 0) ::close(second);
    ::close(held);
    // With the holder gone the requester always gets in.
    int alone = open_shared(c.requester);
    EXPECT_GE(alone, 0);
    if (alone >= 0) ::close(alone);
  }
}

TEST_P(Sharing, MatrixBetweenProcesses) {
  for (const MatrixCase& c : kMatrix) {
    SCOPED_TRACE(describe(c.holder) + " then " + describe(c.requester));
    Holder holder;
    ASSERT_EQ(start_holder(holder, path_, c.holder.access, c.holder.sharing), "granted");
    // The requester both in this process and in one of its own.
    int second = open_shared(c.requester);
    EXPECT_EQ(second >= 0, c.granted);
    if (second >= 0) ::close(second);
    Holder other;
    EXPECT_EQ(start_holder(other, path_, c.requester.access, c.requester.sharing),
              c.granted ? "granted" : "refused");
    other.release();
    holder.release();
  }
}

TEST_P(Sharing, ThirdOpenMeetsBothOthers) {
  // Two writers of their own slots (opened for writing alone), then a reader
  // that denies writing: either writer is enough to refuse it.
  int first = open_shared({"w", C});
  int second = open_shared({"w", C});
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_LT(open_shared({"r", DW}), 0);
  ::close(first);
  EXPECT_LT(open_shared({"r", DW}), 0);
  ::close(second);
  int third = open_shared({"r", DW});
  EXPECT_GE(third, 0);
  ::close(third);
}

TEST_P(Sharing, UnknownSharingValueIsRefused) {
  for (std::uint8_t sharing : {5, 6, 7}) {
    EXPECT_LT(open_shared({"r", sharing}), 0) << int(sharing);
  }
}

TEST_P(Sharing, LocksStandBeyondTheDataAndGoWithACrash) {
  Holder holder;
  ASSERT_EQ(start_holder(holder, path_, "rw", DA), "granted");
  int fd = ::open(path_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The data itself stays free for a program that locks it.
  struct flock data {};
  data.l_type = F_WRLCK;
  data.l_whence = SEEK_SET;
  data.l_start = 0;
  data.l_len = off_t{1} << 40;
  EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &data), 0) << std::strerror(errno);
  // The holder's locks really are there, beyond all data.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = off_t{1} << 62;
  probe.l_len = 0;
  ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0) << std::strerror(errno);
  EXPECT_EQ(probe.l_type, F_RDLCK);
  EXPECT_GE(probe.l_start, off_t{1} << 62);
  ::close(fd);

  EXPECT_LT(open_shared({"r", C}), 0);
  holder.kill_now();  // a holder that dies leaves nothing behind
  int after = open_shared({"rw", DA});
  EXPECT_GE(after, 0);
  ::close(after);
}

TEST_P(Sharing, ProbeSeesEveryHolderAndClaimsTheFile) {
  int probe = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(probe, 0);
  {
    Holder holder;
    ASSERT_EQ(start_holder(holder, path_, "r", DN), "granted");
    EXPECT_EQ(share_probe_unused(probe), -1);
    holder.release();
  }
  int own = open_shared({"w", C});
  EXPECT_EQ(share_probe_unused(probe), -1);  // an open of this process counts
  ::close(own);

  EXPECT_EQ(share_probe_unused(probe), 0);
  // Until the probing descriptor is closed no open gets in, in this process
  // or another, so the delete that follows cannot pull the file from under it.
  EXPECT_LT(open_shared({"r", DN}), 0);
  Holder late;
  EXPECT_EQ(start_holder(late, path_, "c", C), "refused");
  late.release();
  ::close(probe);
  int after = open_shared({"r", DN});
  EXPECT_GE(after, 0);
  ::close(after);

  Holder other_probe;
  EXPECT_EQ(start_holder(other_probe, path_, "probe", 0), "unused");
}

TEST_P(Sharing, CreateIsRefusedBeforeItEmptiesTheFile) {
  Holder source;
  ASSERT_EQ(start_holder(source, path_, "r", DW), "granted");
  Holder create;
  EXPECT_EQ(start_holder(create, path_, "c", C), "refused");
  create.release();
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
}

// Many processes try to open at once, in groups of one mode each; per round
// each group's count of grants goes to check.
void race(const std::string& path, const std::vector<Mode>& groups,
          void (*check)(const std::vector<int>& granted, int per_group)) {
  // As many as can spin side by side, and at least two.
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  const int processes = cpus > 13 ? 12 : (cpus > 3 ? static_cast<int>(cpus) - 1 : 2);
  const int per_group = std::max(1, processes / static_cast<int>(groups.size()));
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    std::vector<pid_t> pids;
    std::vector<Holder> lines(groups.size());  // only their line readers: one pipe a group
    for (std::size_t g = 0; g < groups.size(); ++g) {
      int out[2];
      ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
      for (int i = 0; i < per_group; ++i) {
        pid_t pid = spawn_holder(
            {path, groups[g].access, std::to_string(groups[g].sharing), "race"}, in[0], out[1]);
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
      }
      ::close(out[1]);
      lines[g].from_child = out[0];
      int ready = 0;
      while (ready < per_group && lines[g].read_line() == "ready") ++ready;
      ASSERT_EQ(ready, per_group);
    }
    ::close(in[0]);
    // Every holder spins until the same moment, then opens.
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char record[32];
    std::snprintf(record, sizeof record, "%019lld\n",
                  now.tv_sec * 1000000000LL + now.tv_nsec + 20000000LL);
    std::string starts;
    for (std::size_t i = 0; i < pids.size(); ++i) starts += record;
    ASSERT_EQ(::write(in[1], starts.data(), starts.size()), static_cast<ssize_t>(starts.size()));
    std::vector<int> granted(groups.size(), 0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      int answered = 0;
      for (int i = 0; i < per_group; ++i) {
        std::string answer = lines[g].read_line();
        if (answer == "granted") ++granted[g];
        if (answer == "granted" || answer == "refused") ++answered;
      }
      EXPECT_EQ(answered, per_group);
    }
    check(granted, per_group);
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    ::close(in[1]);
  }
}

void one_winner(const std::vector<int>& granted, int) { EXPECT_EQ(granted[0], 1); }

TEST_P(Sharing, RaceOfExclusiveOpensHasOneWinner) { race(path_, {{"rw", DA}}, one_winner); }

TEST_P(Sharing, RaceOfReadersDenyingAllHasOneWinner) {
  // Opened for reading alone, these take their states before they look.
  race(path_, {{"r", DA}}, one_winner);
}

TEST_P(Sharing, RaceOfSourcesAndWritersNeverGrantsBoth) {
  // Sources that deny writing, taking their states before they look, against
  // writers that look in the gate first: one side or the other gets in,
  // never both.
  race(path_, {{"r", DW}, {"w", C}}, [](const std::vector<int>& granted, int) {
    EXPECT_TRUE(granted[0] == 0 || granted[1] == 0)
        << granted[0] << " sources, " << granted[1] << " writers";
    EXPECT_GT(granted[0] + granted[1], 0);
  });
}

}  // namespace
}  // namespace velta::host
