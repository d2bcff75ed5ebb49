// The console: standard output written whole, and the one input stream from
// standard input that line input, key input and the con device share. None
// of them takes more input than it returns, so a script can pipe commands and
// answers in one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/fd_io.h"
#include "host/host.h"
#include "host/screen.h"
#include "host/settings.h"
#include "host/terminal.h"

namespace velta::host {

// The national letters of the stored texts as UTF-8: '{' '|' '}' as
// æ ø å. Every other byte as it is.
std::string render_danish(const char* data, std::size_t size);

class Console {
 public:
  // Writes go to out_fd through screen, which also takes the host's notes.
  Console(int in_fd, int out_fd, Screen& screen, ConsoleCharset charset, WakeupHook wakeup);

  // The program's own text on its standard output handle, rendered as the
  // console setting says. Returns the count of text bytes written, or the
  // negated DOS error when none.
  std::int32_t write_out(const char* data, std::size_t size);
  // What a copy writes to the con device: the bytes as they are.
  std::int32_t write_device(const char* data, std::size_t size);

  // Function 0Ah: one line into buffer, as its capacity allows.
  void read_line(LineBuffer& buffer);
  // Functions 07h and 08h: one byte, no echo; 0Dh at the end of input.
  std::uint8_t read_key(bool break_checked);
  // A read of con: one line, up to and including its LF, or up to and
  // including its first 1Ah (the rest of that line is dropped); one 1Ah at
  // the end of input.
  std::size_t read_con(char* data, std::size_t count);

  bool input_is_terminal() const { return in_terminal_; }

 private:
  enum class Key {
    None,
    Escape,
    CopyOne,
    CopyUpTo,
    CopyRest,
    SkipUpTo,
    NewTemplate,
    Skip,
    Insert,
    CtrlZ
  };
  struct KeySequence {
    std::string_view after_escape;
    Key key;
  };
  // The keys of the editor as the common terminals send them.
  static const KeySequence kKeySequences[];

  // The next byte of input, -1 at its end (or when it cannot be read).
  int next_byte(bool break_checked);
  // The next byte when one comes within the time given; -2 when none does.
  int next_byte_soon();
  // Gives back the byte the last next_byte returned.
  void unread(unsigned char byte);
  void count_line_ends(unsigned char byte);
  void echo(const std::string& text);
  std::int32_t write_bytes(const char* data, std::size_t size);
  void enter_host_mode();
  Key read_escape();
  // The sequence after an Esc up to its last byte (ESC O x, ESC [ [ x, or
  // ESC [, parameters and a final byte); false when it was cut short or
  // broken off by a byte that cannot belong to it (kept for the line).
  bool read_sequence(std::string& sequence);
  static Key key_of(std::string_view sequence);
  // The character typed after F2 or F4; empty (and the byte kept for the
  // line) when the next key is none.
  std::string read_target();
  std::string read_character(unsigned char lead);
  // Whether Enter ended the line (else the end of input did).
  bool edit_line(std::string& line, std::size_t limit, bool con);
  void read_piped_line(LineBuffer& buffer, std::size_t limit);
  std::size_t read_con_regular(char* data, std::size_t count);
  void skip_rest_of_line();

  int in_fd_;
  int out_fd_;
  Screen& screen_;
  ConsoleCharset charset_;
  WakeupHook wakeup_;
  bool in_terminal_ = false;
  bool in_regular_ = false;
  std::string pending_;   // bytes taken from the input and given back
  std::string con_rest_;  // the part of a typed con line not yet read
  std::string template_;  // the last line taken from the terminal
  // The terminal in the host's mode from the first console input on, so
  // that keys typed ahead are neither echoed by the terminal nor taken as
  // job control before the host reads them.
  std::optional<TerminalMode> host_mode_;
  // Line ends read so far, for the number of a line that is skipped.
  std::size_t line_ends_ = 0;
  bool after_cr_ = false;
  std::size_t line_ends_before_ = 0;
  bool after_cr_before_ = false;
};

}  // namespace velta::host
