#include "host/print_job.h"
#include "host/stdout_buffer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/signals.h"

extern char** environ;

namespace velta::host {

namespace {

constexpr int kFirstFreeFd = 3;

// Moves fd above the standard descriptors, keeping close-on-exec, so that
// the child's own 0, 1 and 2 are never the pipe by accident (a program
// started with a standard descriptor closed gets its pipes there).
int above_standard(int fd) {
  if (fd >= kFirstFreeFd) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool ends_word(char c) { return is_blank(c) || std::strchr(";&|<>()", c) != nullptr; }

// A word of the form NAME=value that the shell takes as an assignment.
bool is_assignment(std::string_view word) {
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    char c = word[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

void say_failure(const std::string& command, int status) {
  std::string name = print_command_name(command);
  flush_stdout();
  if (WIFEXITED(status)) {
    std::fprintf(stderr, "velta-copy: print command %s ended with exit status %d\n", name.c_str(),
                 WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "velta-copy: print command %s was ended by signal %d (%s)\n", name.c_str(),
                 WTERMSIG(status), ::strsignal(WTERMSIG(status)));
  }
}

// Bytes of the job still in the pipe, or 0 when that cannot be told.
int unread_in(int fd) {
  int unread = 0;
  return ::ioctl(fd, FIONREAD, &unread) == 0 ? unread : 0;
}

// Waits until the command has taken the whole job from the pipe, or has gone
// without it (no reader left): true in that case, when it stopped reading
// early, however fast it ended. A break that comes meanwhile closes the pipe
// first (fd becomes -1) and is then given to wakeup.
bool left_unread(int& fd, const WakeupHook& wakeup) {
  int pause_ms = 1;
  while (unread_in(fd) > 0) {
    struct pollfd fds[2] = {{fd, 0, 0}, {break_wakeup_fd(), POLLIN, 0}};
    const int count = fds[1].fd >= 0 ? 2 : 1;
    const int n = ::poll(fds, static_cast<nfds_t>(count), pause_ms);
    if (n > 0 && (fds[0].revents & POLLERR) != 0) return unread_in(fd) > 0;
    if ((n < 0 && errno == EINTR) || (count == 2 && fds[1].revents != 0)) {
      ::close(fd);
      fd = -1;
      if (wakeup) wakeup(true);
      return false;
    }
    if (pause_ms < 50) pause_ms *= 2;
  }
  return false;
}

}  // namespace

int start_print_job(const std::string& command, PrintJob& job) {
  // The command writes where the program's complaints go: what the program
  // said before comes first.
  flush_stdout();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  ends[0] = above_standard(ends[0]);
  int err = errno;
  ends[1] = above_standard(ends[1]);
  if (ends[1] < 0) err = errno;
  if (ends[0] < 0 || ends[1] < 0) {
    if (ends[0] >= 0) ::close(ends[0]);
    if (ends[1] >= 0) ::close(ends[1]);
    return err;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  // What the command says goes where the program's own complaints go, never
  // into its output.
  if (is_open(STDERR_FILENO)) {
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Nothing else of this program's reaches the command, whatever opened it.
  posix_spawn_file_actions_addclosefrom_np(&actions, kFirstFreeFd);
  // The program ignores SIGPIPE for itself; the command gets the default.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string line = command;
  char sh[] = "sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, line.data(), nullptr};
  pid_t pid = -1;
  err = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(ends[0]);
  if (err != 0) {
    ::close(ends[1]);
    return err;
  }
  job.pid = pid;
  job.fd = ends[1];
  return 0;
}

bool finish_print_job(PrintJob& job, const std::string& command, const WakeupHook& wakeup) {
  note_outside_moment();
  bool unread = false;
  if (job.fd >= 0) unread = left_unread(job.fd, wakeup) || job.cut;
  if (job.fd >= 0) ::close(job.fd);
  job.fd = -1;
  if (job.pid <= 0) return !unread && !job.cut;
  pid_t pid = job.pid;
  job.pid = -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
    // A break ends the program here; the command has its whole input.
    if (wakeup) wakeup(true);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    say_failure(command, status);
    return false;
  }
  if (unread) {
    std::fprintf(stderr, "velta-copy: print command %s ended before it had read the whole job\n",
                 print_command_name(command).c_str());
    return false;
  }
  return true;
}

std::string print_command_name(std::string_view command) {
  std::size_t at = 0;
  while (at < command.size()) {
    while (at < command.size() && is_blank(command[at])) ++at;
    std::size_t end = at;
    while (end < command.size() && !ends_word(command[end])) ++end;
    std::string_view word = command.substr(at, end - at);
    if (!is_assignment(word)) return std::string(word.empty() ? command : word);
    at = end;
  }
  return std::string(command);
}

}  // namespace velta::host
