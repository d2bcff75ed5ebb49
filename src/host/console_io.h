// The console: standard output written whole, and the one input stream from
// standard input that line input, key input and the con device share. None
// of them takes more input than it returns, so a script can pipe commands and
// answers in one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/host.h"
#include "host/settings.h"

namespace velta::host {

// Called when a wait was woken by a signal. break_checked tells whether the
// request honours the break key; the callee decides whether to end the
// request (by throwing through it) or to let it go on waiting.
using WakeupHook = std::function<void(bool break_checked)>;

// Writes all of data to fd, going on after short writes and interruptions.
// Returns how many bytes were written; err holds errno when that is fewer.
std::size_t write_whole(int fd, const char* data, std::size_t size, int& err,
                        const WakeupHook& wakeup);

// The national letters of the stored texts as UTF-8: '{' '|' '}' as
// æ ø å. Every other byte as it is.
std::string render_danish(const char* data, std::size_t size);

class Console {
 public:
  Console(int in_fd, int out_fd, ConsoleCharset charset, WakeupHook wakeup);

  // Writes text to standard output as the console shows it. Returns the
  // count of text bytes written, or the negated DOS error when none.
  std::int32_t write_out(const char* data, std::size_t size);

  // Function 0Ah: one line into buffer, as its capacity allows.
  void read_line(LineBuffer& buffer);
  // Functions 07h and 08h: one byte, no echo; 0Dh at the end of input.
  std::uint8_t read_key(bool break_checked);
  // A read of con: at most one line, never past a 1Ah; one 1Ah at the end.
  std::size_t read_con(char* data, std::size_t count);

  bool input_is_terminal() const { return in_terminal_; }

 private:
  // The next byte of input, -1 at its end (or when it cannot be read).
  int next_byte(bool break_checked);
  void unread(unsigned char byte);
  void echo(const std::string& text);
  void edit_line(std::string& line, std::size_t limit, bool con);
  void read_piped_line(LineBuffer& buffer, std::size_t limit);
  std::size_t read_con_regular(char* data, std::size_t count);

  int in_fd_;
  int out_fd_;
  ConsoleCharset charset_;
  WakeupHook wakeup_;
  bool in_terminal_ = false;
  bool in_regular_ = false;
  std::string pending_;  // bytes taken from the input and not yet delivered
};

}  // namespace velta::host
