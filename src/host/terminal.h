// Terminal modes for the host's own console input, always put back: by the
// destructor on every return and exception, by the signal handlers and at
// exit for every other way out.
#pragma once

#include <termios.h>

namespace velta::host {

enum class TerminalUse {
  LineEditing,  // bytes one at a time, no echo; Ctrl-C a break
  KeyWithBreak,
  KeyNoBreak,  // Ctrl-C is an ordinary key
};

class TerminalMode {
 public:
  // Changes fd's mode when fd is a terminal; does nothing otherwise.
  TerminalMode(int fd, TerminalUse use);
  ~TerminalMode();
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

 private:
  int fd_ = -1;
  struct termios before_ {};
};

// Puts the terminal back into the mode it had before the host changed it.
// Async-signal-safe.
void restore_terminal();
// Applies again the mode of the innermost TerminalMode (after a stop).
// Async-signal-safe.
void reapply_terminal();

}  // namespace velta::host
