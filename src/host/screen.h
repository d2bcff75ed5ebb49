// The terminal that the program's standard output and standard error show
// on: where its cursor stands after the host's writes, and the one status
// line (the progress of a long copy) that stands on it until anything else
// is written there. Every write of the host to standard output or error
// goes through here; in a pipe or a file the bytes go as they are.
#pragma once

#include <cstddef>
#include <string>

#include "host/fd_io.h"

namespace velta::host {

class Screen {
 public:
  Screen(int out_fd, int err_fd, WakeupHook wakeup);

  // Writes data whole to fd (standard output or error), the status line
  // erased first when fd shows on the terminal. As write_whole.
  std::size_t write(int fd, const char* data, std::size_t size, int& err);
  // As write, but on the terminal the text starts on a line of its own:
  // the host's notes and whatever the program writes to standard error.
  std::size_t write_apart(int fd, const char* data, std::size_t size, int& err);
  // A line of the host's own on standard error.
  void note(const std::string& line);
  // ^C and a line end where the user sees them: standard output on the
  // terminal, else standard error on it, else nowhere.
  void show_break();
  // Before the program exits: the status line gone, and the cursor at the
  // start of a line after a text that did not end its line.
  void end();

  // Whether a status line can be shown: standard error is a terminal.
  bool status_possible() const { return err_terminal_; }
  // The terminal's width in columns.
  std::size_t columns() const;
  // Shows text as the status line on standard error, in place of the last.
  void show_status(const std::string& text);
  void erase_status();

 private:
  bool on_screen(int fd) const {
    return (fd == out_fd_ && out_terminal_) || (fd == err_fd_ && same_terminal_);
  }
  void track(const char* data, std::size_t size);
  // The descriptor through which the host ends a line on the terminal.
  int line_fd() const { return out_terminal_ ? out_fd_ : err_fd_; }

  int out_fd_;
  int err_fd_;
  WakeupHook wakeup_;
  bool out_terminal_ = false;
  bool err_terminal_ = false;
  // Standard error shows on the terminal of standard output (or standard
  // output on none).
  bool same_terminal_ = false;
  // Where the cursor stands: after a text that left its line open, and
  // whether that text ended in a CR (the line needs an LF only).
  bool line_open_ = false;
  bool after_cr_ = false;
  bool status_shown_ = false;
};

}  // namespace velta::host
