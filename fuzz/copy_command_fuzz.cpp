// The copy command on arbitrary texts of up to 127 bytes, through the Linux
// host, over a small tree of real files in a temporary directory: drive C:
// and drive D:, prn and aux behind files of their own, standard input and
// output on /dev/null so that con and the question never wait.
//
// Built with VELTA_FUZZ_FAULTS, the first two bytes of an input choose one
// host request of the command and what strikes it (an error, a short count
// or the break), and the switch character; the rest is the command.
//
// After every run: no handle open, no open flag left, the verify flag and
// the memory block given back (unless a break abandoned the command). A run
// that changed the tree has it laid out afresh.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/host_settings.h"
#include "base/memory.h"
#include "command/driver.h"
#include "command/lexer.h"
#include "engine/copy_state.h"
#include "frame/main_loop.h"
#include "fresh_program.h"
#include "host/host.h"
#include "host/linux_host.h"
#include "test_host.h"

namespace velta::fuzzing {
namespace {

namespace fs = std::filesystem;
using testing::Request;
using testing::TestHost;

enum class FaultKind : std::uint8_t { None, Error, ShortCount, Break };

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "copy_command_fuzz: %s\n", what);
  std::abort();
}

void enter_break() { break_resume(0x100); }

std::string bytes_of(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed + i / 7) & 0xFF);
  return bytes;
}

// The tree, and a cheap way to see what a run changed in it: every file
// with its size, its times and its inode. Only what changed is laid out
// again (the file with a password costs a slow hash to make).
class Tree {
 public:
  Tree() {
    char pattern[] = "/tmp/velta-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) fail("no temporary directory");
    top_ = pattern;
    c_ = top_ / "c";
    d_ = top_ / "d";
    ::setenv("VELTA_DRIVE_C", c_.c_str(), 1);
    ::setenv("VELTA_DRIVE_D", d_.c_str(), 1);
    ::setenv("VELTA_PRN", (top_ / "prn.out").c_str(), 1);
    ::setenv("VELTA_AUX", (top_ / "aux.in").c_str(), 1);
    ::setenv("VELTA_CONSOLE", "raw", 1);
    ::unsetenv("VELTA_MEMORY");
    ::unsetenv("VELTA_HOST_VERSION");
    files_ = {
        {c_ / "a.txt", "alpha\r\n", 0644},
        {c_ / "b.txt", std::string("bravo\r\n\x1a after the mark"), 0644},
        {c_ / "c.bin", bytes_of(61000, 3), 0644},  // more than one block
        {c_ / "x.a", "xa\r\n", 0644},
        {c_ / "x.b", "xb\r\n", 0644},
        {c_ / "longer name.text", "long\r\n", 0644},  // reached by its alias
        {c_ / ".hidden", "hidden\r\n", 0644},
        {c_ / "ro.txt", "read-only\r\n", 0444},
        {c_ / "dir" / "old.txt", "old\r\n", 0644},
        {c_ / "pw.txt", "guarded\r\n", 0644},  // carries the password "secret"
        {d_ / "d.txt", "on d\r\n", 0644},
        {top_ / "prn.out", "spool\r\n", 0644},
        {top_ / "aux.in", std::string("aux\r\n\x1a"), 0644},
    };
    directories_ = {c_, d_, c_ / "dir", c_ / "dir" / "sub"};
    for (const fs::path& dir : directories_) fs::create_directories(dir);
    if (::chdir(c_.c_str()) != 0) fail("no chdir");
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0) fail("no /dev/null");
    ::close(null_fd);
    for (File& file : files_) lay_out(file);
  }

  ~Tree() {
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  void restore_if_changed() {
    for (const fs::path& root : {c_, d_}) {
      std::vector<fs::path> extra;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!expected(entry.path())) extra.push_back(entry.path());
      }
      for (const fs::path& path : extra) fs::remove_all(path);
    }
    for (const fs::path& dir : directories_) fs::create_directories(dir);
    for (File& file : files_) {
      if (state_of(file.path) == file.state) continue;
      // Whatever a command says, the host never lets it touch this one.
      if (file.mode == 0444) fail("a read-only file was changed");
      lay_out(file);
    }
  }

 private:
  struct State {
    std::int64_t size = -1;
    std::int64_t mtime = 0;
    std::int64_t ctime = 0;
    ino_t inode = 0;
    bool operator==(const State&) const = default;
  };
  struct File {
    fs::path path;
    std::string bytes;
    mode_t mode;
    State state{};
  };

  static State state_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec, st.st_ino};
  }

  bool expected(const fs::path& path) const {
    for (const fs::path& dir : directories_)
      if (dir == path) return true;
    for (const File& file : files_)
      if (file.path == path) return true;
    return false;
  }

  void lay_out(File& file) {
    std::error_code ignored;
    fs::remove_all(file.path, ignored);
    if (file.path.filename() == "pw.txt") {
      // Made as the host makes a file that carries a password.
      std::string error;
      std::unique_ptr<Host> host = create_linux_host(error);
      if (host == nullptr) fail(error.c_str());
      const std::int16_t handle = host->create("pw.txt;secret", 0);
      if (handle < 0) fail("no file with a password");
      host->write(handle, file.bytes.data(), static_cast<std::uint16_t>(file.bytes.size()));
      host->close(handle);
    } else {
      std::ofstream(file.path, std::ios::binary | std::ios::trunc)
          .write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
      ::chmod(file.path.c_str(), file.mode);
    }
    file.state = state_of(file.path);
  }

  fs::path top_;
  fs::path c_;
  fs::path d_;
  std::vector<File> files_;
  std::vector<fs::path> directories_;
};

struct Fault {
  int number = 0;  // among the command's requests, 1 = the first
  FaultKind kind = FaultKind::None;
  std::int16_t error = 0;
  char switch_char = '/';
};

#ifdef VELTA_FUZZ_FAULTS
constexpr std::int16_t kErrors[] = {
    -ERR_FILE_NOT_FOUND,    -ERR_PATH_NOT_FOUND,    -ERR_TOO_MANY_OPEN_FILES, -ERR_ACCESS_DENIED,
    -ERR_INVALID_HANDLE,    -ERR_NOT_ENOUGH_MEMORY, -ERR_INVALID_DRIVE,       -ERR_NO_MORE_FILES,
    -ERR_SHARING_VIOLATION, -ERR_FAIL_ON_INT24,     -ERR_INVALID_PASSWORD,    -ERR_GENERAL_FAILURE,
    -ERR_INVALID_FUNCTION,
};
constexpr int kErrorCount = sizeof kErrors / sizeof kErrors[0];

Fault choose_fault(std::uint8_t number, std::uint8_t what) {
  Fault fault;
  fault.number = number % 96 + 1;  // commands here make fewer requests than that
  const int choice = (what & 0x7F) % (kErrorCount + 2);
  if (choice < kErrorCount) {
    fault.kind = FaultKind::Error;
    fault.error = kErrors[choice];
  } else {
    fault.kind = choice == kErrorCount ? FaultKind::ShortCount : FaultKind::Break;
  }
  if ((what & 0x80) != 0) fault.switch_char = '-';
  return fault;
}
#endif

void run_command(char* text, const Fault& fault) {
  if (fault.switch_char == '/') {
    ::unsetenv("VELTA_SWITCHAR");
  } else {
    ::setenv("VELTA_SWITCHAR", "-", 1);
  }
  testing::FreshProgram program({.break_entry = &enter_break, .pass_everything_on = true});
  if (!program.ready()) fail(program.error().c_str());
  TestHost& host = program.host();
  Host& linux_host = program.linux_host();
  const int number = static_cast<int>(host.requests().size()) + fault.number;
  if (fault.kind == FaultKind::Error) host.fail_request(number, fault.error);
  if (fault.kind == FaultKind::ShortCount) host.short_count_at_request(number);
  if (fault.kind == FaultKind::Break) host.break_at_request(number);

  bool broken = false;
  try {
    copy_command(text);
  } catch (const BreakUnwind&) {
    broken = true;
  }

  if (!broken) {
    // A handle whose close (or the finish of a copy, which ends in its
    // close) failed stays with the host; a failed shrink leaves the block
    // as it was.
    const testing::RequestRecord* struck =
        host.struck() != 0 ? &host.requests()[static_cast<std::size_t>(host.struck() - 1)]
                           : nullptr;
    std::set<std::int16_t> open = host.open_handles();
    if (struck != nullptr &&
        (struck->kind == Request::Close || struck->kind == Request::FinishCopy))
      open.erase(static_cast<std::int16_t>(struck->a));
    if (!open.empty()) fail("a handle was left open");
    if (copy_state.dst_open != 0 || copy_state.src_open != 0) fail("an open flag was left set");
    if (linux_host.get_verify() != 0) fail("the verify flag was not restored");
    const bool resize_failed = struck != nullptr && struck->kind == Request::Resize;
    if (!resize_failed && host.memory_paragraphs() != keep_paragraphs)
      fail("the memory block was not shrunk");
  }
  // What the end of the process would close.
  for (std::int16_t handle : host.open_handles()) linux_host.close(handle);
  linux_host.set_verify(0);
}

}  // namespace
}  // namespace velta::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velta::fuzzing;
  static Tree tree;
  Fault fault;
#ifdef VELTA_FUZZ_FAULTS
  if (size < 2) return 0;
  fault = choose_fault(data[0], data[1]);
  data += 2;
  size -= 2;
#endif
  // A command text as the tail brings it: at most 127 bytes, up to a NUL,
  // with at least one that is no blank.
  char text[128];
  std::size_t length = size < sizeof text - 1 ? size : sizeof text - 1;
  std::memcpy(text, data, length);
  text[length] = '\0';
  if (*velta::skip_blanks(text) == '\0') return 0;
  run_command(text, fault);
  tree.restore_if_changed();
  return 0;
}
