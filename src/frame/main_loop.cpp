// The top of the program: the host check, the one command of the tail or a
// command per line at the prompt, and every way out of the process.
#include "frame/main_loop.h"

#include <string>

#include "base/host_settings.h"
#include "command/driver.h"
#include "command/lexer.h"
#include "frame/hints.h"
#include "frame/outcome.h"
#include "host/host.h"
#include "output/console.h"

namespace velta {

namespace {

// The one line buffer of the prompt, for the whole run.
LineBuffer line_buffer;

// One command, its outcome noted for the exit code, and a hint on standard
// error when it failed the way a Linux habit makes it fail.
void run_command(char* command) {
  const std::string typed = command;
  const std::uint32_t reports_before = reports_shown();
  copy_command(command);
  const bool failed = command_failed(reports_before);
  note_command(failed);
  if (failed) show_hint(typed);
}

[[noreturn]] void prompt_loop() {
  for (;;) {
    print_formatted(PROMPT_TEXT);
    sys_call(FN_READ_LINE, reinterpret_cast<std::uintptr_t>(&line_buffer));
    // The count comes from the host: the closing carriage return must stand
    // inside the text, whatever it says.
    std::size_t count = line_buffer.count;
    if (count > LINE_CAPACITY - 1u) count = LINE_CAPACITY - 1u;
    line_buffer.text[count] = '\0';
    char* command = skip_blanks(line_buffer.text);
    if (*command == '\0') sys_exit(session_exit_code());
    print_newline();
    run_command(command);
  }
}

}  // namespace

void init_program() {
  // Nothing of the host is read or changed before it is known to be one the
  // program can run on.
  if (sys_host_version() < HOST_VERSION_MIN) {
    print_formatted("Kr{ver VELTA 6.0\r\n");
    sys_exit(EXIT_WRONG_HOST);
  }
  switch_char = static_cast<char>(sys_get_switch_char());
  if (switch_char != '/') path_sep = '/';
  current_drive = sys_get_drive();
  sys_set_break(1);
}

void run_commands(char* tail) {
  line_buffer.capacity = LINE_CAPACITY;
  line_buffer.count = 0;
  // The resume point of a break: whatever runs when it arrives is abandoned
  // where it stands and the process ends here. Breaks are only checked once
  // init_program has switched checking on, but one that came earlier would
  // end the program the same way.
  try {
    init_program();
    char* command = skip_blanks(tail);
    if (*command != '\0') {
      run_command(command);
      sys_exit(session_exit_code());
    }
    prompt_loop();
  } catch (const BreakUnwind&) {
  }
  sys_exit(EXIT_BREAK);
}

void break_resume(std::uint16_t /*code*/) {
  // What is done on the way out (the destination being written removed or
  // put back) is done to its end: no further break is taken from here on.
  sys_set_break(0);
  throw BreakUnwind{};
}

}  // namespace velta
