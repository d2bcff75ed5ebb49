#include "host/linux_host.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/dos_time.h"
#include "host/drives.h"
#include "host/linux_host_impl.h"
#include "host/signals.h"
#include "host/stdout_buffer.h"
#include "host/terminal.h"

namespace velta {

namespace {

// The working directory is the default drive's current directory: outside
// every drive there is none, and the program is not run (a name without a
// drive would otherwise mean another directory than the one the user is in).
bool working_directory_on_a_drive(const host::Settings& settings, std::string& error) {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    error = std::string("the working directory cannot be found: ") + std::strerror(errno);
    return false;
  }
  if (host::drive_holding(settings, cwd) >= 0) return true;
  error = std::string("the working directory ") + cwd + " lies on no drive:";
  for (int d = 0; d < host::DRIVE_COUNT; ++d) {
    if (settings.drive_roots[d].empty()) continue;
    error +=
        std::string(" VELTA_DRIVE_") + static_cast<char>('A' + d) + "=" + settings.drive_roots[d];
  }
  error += " (change to a directory on a drive, or map one over it)";
  return false;
}

}  // namespace

std::unique_ptr<Host> create_linux_host(std::string& error, const char* command,
                                        ProgramSettings* program) {
  std::optional<host::Settings> settings = host::read_settings(host::process_environment(), error);
  if (!settings) return nullptr;
  if (program != nullptr) program->strict_status = settings->strict_status;
  if (!working_directory_on_a_drive(*settings, error)) return nullptr;
  // Large blocks (the listings' tables as they grow) go back to the system
  // when freed: the C library would otherwise raise this bound after the
  // first such free and keep every later one in the heap.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  host::install_signal_handlers();
  auto host = std::make_unique<host::LinuxHost>(std::move(*settings));
  if (command != nullptr) host->deliver_command(command);
  return host;
}

}  // namespace velta

namespace velta::host {

namespace {
constexpr std::size_t kStandardHandles = 5;
constexpr std::uint8_t kExitBreak = 1;
}  // namespace

LinuxHost::LinuxHost(Settings settings)
    : settings_(std::move(settings)),
      drives_(settings_, cache_),
      screen_(STDOUT_FILENO, STDERR_FILENO,
              [this](bool break_checked) { on_wakeup(break_checked); }),
      progress_(screen_, settings_.progress),
      console_(STDIN_FILENO, STDOUT_FILENO, screen_, settings_.console,
               [this](bool break_checked) { on_wakeup(break_checked); }),
      handles_(kStandardHandles) {
  handles_[0] = device_handle(HandleKind::Console, -1, -1, true, true);
  handles_[1] = device_handle(HandleKind::Console, -1, -1, true, true);
  handles_[1].own_text = true;
  handles_[2] = device_handle(HandleKind::StdErr, -1, STDERR_FILENO, true, true);
  handles_[3] = device_handle(HandleKind::Aux, -1, -1, true, true);
  handles_[4] = device_handle(HandleKind::Prn, -1, -1, false, true);
  // A terminal shows each line as it comes; anything else takes them in
  // a few writes.
  if (::isatty(STDOUT_FILENO) != 1) hold_stdout(STDOUT_FILENO);
}

LinuxHost::~LinuxHost() {
  for (std::size_t i = kStandardHandles; i < handles_.size(); ++i) {
    // A replacement still open was never finished: the old file stays.
    if (handles_[i].old_fd >= 0) {
      give_up_file(handles_[i]);
      handles_[i] = OpenHandle{};
    } else if (handles_[i].kind != HandleKind::Closed) {
      close(static_cast<std::int16_t>(i));
    }
  }
  for (std::size_t i = 3; i < kStandardHandles; ++i) {
    if (handles_[i].fd >= 0) ::close(handles_[i].fd);
    close_write_side(handles_[i]);
  }
}

void LinuxHost::check_break() {
  if (!break_pending()) return;
  if (break_on_) enter_break();
  // An ending signal before break checking is on: nothing is being written
  // yet, so the program ends at once. During a break's own work it waits
  // for the way out.
  if (ending_signal() != 0 && !in_break_) exit(kExitBreak);
}

void LinuxHost::on_wakeup(bool break_checked) {
  if (!break_checked || !break_pending()) return;
  if (in_break_ && !break_on_) {
    drain_break_pipe();
    return;
  }
  // Before break checking is on, the break key still ends the program, at
  // the console request that it interrupts.
  if (!break_on_) {
    take_break();
    if (ending_signal() == 0) screen_.show_break();
    exit(kExitBreak);
  }
  enter_break();
}

void LinuxHost::enter_break() {
  in_break_ = true;
  take_break();
  // Ctrl-C is shown as the system's console shows it, before anything of
  // the break handling is done; an ending signal (SIGTERM, a hang-up) is
  // no key of the user's.
  if (ending_signal() == 0) screen_.show_break();
  flush_stdout();
  if (break_entry_ != nullptr) break_entry_();
  // An entry that came back cannot resume the abandoned request.
  exit(kExitBreak);
}

std::uint16_t LinuxHost::get_drive() {
  check_break();
  return drives_.default_drive();
}

void LinuxHost::exit(std::uint8_t code) {
  cache_.let_go();
  screen_.end();
  restore_terminal();
  // What the break did is done: the program ends as the signal would have.
  end_by_signal();
  std::exit(code);
}

void LinuxHost::get_date(SysDate& date) {
  check_break();
  struct tm now = local_now();
  date.year = static_cast<std::uint16_t>(now.tm_year + 1900);
  date.month = static_cast<std::uint8_t>(now.tm_mon + 1);
  date.day = static_cast<std::uint8_t>(now.tm_mday);
}

void LinuxHost::get_time(SysTime& time) {
  check_break();
  struct tm now = local_now();
  time.hour = static_cast<std::uint8_t>(now.tm_hour);
  time.minute = static_cast<std::uint8_t>(now.tm_min);
  time.second = static_cast<std::uint8_t>(now.tm_sec > 59 ? 59 : now.tm_sec);
}

std::uint8_t LinuxHost::get_switch_char() {
  check_break();
  return settings_.switch_char;
}

void LinuxHost::set_verify(std::uint16_t flag) {
  check_break();
  verify_ = flag != 0 ? 1 : 0;
}

std::uint16_t LinuxHost::get_verify() {
  check_break();
  return verify_;
}

void LinuxHost::set_break(std::uint16_t flag) { break_on_ = flag != 0; }

std::uint16_t LinuxHost::call(std::uint16_t function, std::uintptr_t arg) {
  switch (function) {
    case FN_KEY_NO_BREAK:
      return console_.read_key(false);
    case FN_KEY_WITH_BREAK:
      check_break();
      return console_.read_key(true);
    case FN_READ_LINE:
      check_break();
      if (arg == 0) return 0;
      {
        LineBuffer& line = *reinterpret_cast<LineBuffer*>(arg);
        console_.read_line(line);
        // The command reads the line in small letters: its names as typed.
        drives_.record_command({line.text, std::min<std::size_t>(line.count, sizeof line.text)});
        return 0;
      }
    default:
      check_break();
      return 0;
  }
}

std::int32_t LinuxHost::host_version() {
  check_break();
  return settings_.host_version;
}

std::int16_t LinuxHost::resize_memory(std::uint16_t paragraphs) {
  check_break();
  if (static_cast<std::uint64_t>(paragraphs) * 16 > settings_.memory_bytes) {
    return -ERR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

void LinuxHost::set_break_entry(BreakEntry entry) { break_entry_ = entry; }

}  // namespace velta::host
