#include "host/screen.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string_view>

#include "host/stdout_buffer.h"

namespace velta::host {

namespace {

constexpr std::size_t kDefaultColumns = 80;
// Back to the start of the line, and the line cleared from there.
constexpr std::string_view kEraseLine = "\r\x1b[K";

bool same_device(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

Screen::Screen(int out_fd, int err_fd, WakeupHook wakeup)
    : out_fd_(out_fd), err_fd_(err_fd), wakeup_(std::move(wakeup)) {
  out_terminal_ = ::isatty(out_fd_) == 1;
  err_terminal_ = ::isatty(err_fd_) == 1;
  same_terminal_ = err_terminal_ && (!out_terminal_ || same_device(out_fd_, err_fd_));
}

void Screen::track(const char* data, std::size_t size) {
  if (size == 0) return;
  const char last = data[size - 1];
  line_open_ = last != '\n';
  after_cr_ = last == '\r';
}

std::size_t Screen::write(int fd, const char* data, std::size_t size, int& err) {
  const bool shown = on_screen(fd);
  if (shown) erase_status();
  // Standard output may be held; anything else comes after what it holds.
  if (fd != out_fd_) flush_stdout(wakeup_);
  std::size_t written = write_stdout(fd, data, size, err, wakeup_);
  if (shown) track(data, written);
  return written;
}

std::size_t Screen::write_apart(int fd, const char* data, std::size_t size, int& err) {
  if (on_screen(fd) && line_open_) write(fd, "\r\n", 2, err);
  return write(fd, data, size, err);
}

void Screen::note(const std::string& line) {
  int err = 0;
  write_apart(err_fd_, line.data(), line.size(), err);
}

void Screen::show_break() {
  if (!out_terminal_ && !err_terminal_) return;
  // A terminal that echoes (not yet in the host's mode) has shown the ^C
  // itself, and only the line is ended; unless the status line stood there,
  // whose erasing takes that echo with it.
  struct termios mode {};
  const bool echoed = ::tcgetattr(line_fd(), &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  const bool covered = status_shown_;
  erase_status();
  int err = 0;
  if (echoed && !covered) {
    write(line_fd(), "\r\n", 2, err);
  } else {
    write(line_fd(), "^C\r\n", 4, err);
  }
}

void Screen::end() {
  erase_status();
  if (!line_open_ || !(out_terminal_ || err_terminal_)) return;
  int err = 0;
  if (after_cr_) {
    write(line_fd(), "\n", 1, err);
  } else {
    write(line_fd(), "\r\n", 2, err);
  }
}

std::size_t Screen::columns() const {
  struct winsize size {};
  if (::ioctl(err_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

void Screen::show_status(const std::string& text) {
  // A text that left its line open keeps it: the status line would cover it.
  if (!err_terminal_ || (same_terminal_ && line_open_)) return;
  std::string line = "\r" + text + "\x1b[K";
  int err = 0;
  // Written past the tracking: the status line is no text of the program's.
  write_whole(err_fd_, line.data(), line.size(), err, wakeup_);
  status_shown_ = true;
}

void Screen::erase_status() {
  if (!status_shown_) return;
  status_shown_ = false;
  int err = 0;
  write_whole(err_fd_, kEraseLine.data(), kEraseLine.size(), err, wakeup_);
}

}  // namespace velta::host
