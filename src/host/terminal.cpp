#include "host/terminal.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace velta::host {

namespace {

// What the signal handlers need, kept where they can reach it safely.
volatile sig_atomic_t g_active = 0;
int g_fd = -1;
struct termios g_original {};
struct termios g_applied {};

void restore_at_exit() { restore_terminal(); }

// A signal during the drain must not leave the mode half changed.
int set_mode(int fd, const struct termios& mode) {
  int result;
  do {
    result = ::tcsetattr(fd, TCSADRAIN, &mode);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

TerminalMode::TerminalMode(int fd, TerminalUse use) {
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &before_) != 0) return;
  static bool registered = false;
  if (!registered) {
    std::atexit(restore_at_exit);
    registered = true;
  }
  struct termios mode = before_;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  if (use == TerminalUse::KeyNoBreak) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  } else {
    mode.c_lflag |= ISIG;
  }
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  // A read never waits: the host waits in poll, beside the break pipe, and a
  // read finds nothing when a Ctrl-C flushed the input after poll saw it.
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  // Ctrl-Z is a byte of the input here, not a job-control key.
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (g_active == 0) {
    g_original = before_;
    g_fd = fd;
  }
  g_applied = mode;
  g_active = g_active + 1;
  if (set_mode(fd, mode) != 0) {
    g_active = g_active - 1;
    return;
  }
  fd_ = fd;
}

TerminalMode::~TerminalMode() {
  if (fd_ < 0) return;
  set_mode(fd_, before_);
  g_applied = before_;
  g_active = g_active - 1;
}

void restore_terminal() {
  if (g_active > 0 && g_fd >= 0) ::tcsetattr(g_fd, TCSANOW, &g_original);
}

void reapply_terminal() {
  if (g_active > 0 && g_fd >= 0) ::tcsetattr(g_fd, TCSANOW, &g_applied);
}

}  // namespace velta::host
