#include "host/console_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/errno_map.h"
#include "host/line_editor.h"
#include "host/signals.h"
#include "host/stdout_buffer.h"

namespace velta::host {

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kEndMark = 0x1A;
constexpr unsigned char kCtrlD = 0x04;
constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7F;
constexpr std::size_t kConLineMax = 125;
constexpr std::size_t kRegularChunk = 65536;
// How long the bytes of one key's sequence may lag behind its first: a
// terminal sends them in one write, a person types the next key later.
constexpr int kSequenceMillis = 50;
// The longest sequence looked at; a longer one is no key of the editor.
constexpr std::size_t kSequenceMax = 16;

// UTF-8 of the three national letters, as the console shows them.
constexpr unsigned char kUtf8Lead = 0xC3;
struct National {
  char stored;
  unsigned char second;  // the byte after kUtf8Lead
};
constexpr National kNational[] = {{'{', 0xA6}, {'|', 0xB8}, {'}', 0xA5}};

// A line taken, at most LINE_TEXT_SIZE - 1 bytes, into the buffer of
// function 0Ah: its count, its text and the CR after it.
void fill_line(LineBuffer& buffer, const std::string& line) {
  const std::size_t size = std::min(line.size(), LINE_TEXT_SIZE - 1);
  std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(size), buffer.text);
  buffer.count = static_cast<std::uint8_t>(size);
  buffer.text[size] = static_cast<char>(kCR);
}

// A line of Ctrl-Z alone, blanks aside: a DOS user's end of the input.
bool ends_input(const std::string& line) {
  const std::size_t mark = line.find_first_not_of(" \t");
  return mark != std::string::npos && static_cast<unsigned char>(line[mark]) == kEndMark &&
         line.find_first_not_of(" \t", mark + 1) == std::string::npos;
}

std::size_t rendered_size(unsigned char c) { return (c == '{' || c == '|' || c == '}') ? 2 : 1; }

}  // namespace

std::string render_danish(const char* data, std::size_t size) {
  std::string out;
  out.reserve(size + size / 8);
  for (std::size_t i = 0; i < size; ++i) {
    char c = data[i];
    bool national = false;
    for (const National& n : kNational) {
      if (c == n.stored) {
        out.push_back(static_cast<char>(kUtf8Lead));
        out.push_back(static_cast<char>(n.second));
        national = true;
        break;
      }
    }
    if (!national) out.push_back(c);
  }
  return out;
}

Console::Console(int in_fd, int out_fd, Screen& screen, ConsoleCharset charset, WakeupHook wakeup)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      screen_(screen),
      charset_(charset),
      wakeup_(std::move(wakeup)) {
  in_terminal_ = ::isatty(in_fd_) == 1;
  struct stat st {};
  in_regular_ = ::fstat(in_fd_, &st) == 0 && S_ISREG(st.st_mode);
}

std::int32_t Console::write_bytes(const char* data, std::size_t size) {
  int err = 0;
  std::size_t written = screen_.write(out_fd_, data, size, err);
  if (written == 0 && size > 0) return -dos_error(err != 0 ? err : EIO);
  return static_cast<std::int32_t>(written);
}

std::int32_t Console::write_out(const char* data, std::size_t size) {
  if (charset_ != ConsoleCharset::Danish) return write_bytes(data, size);
  std::string out = render_danish(data, size);
  std::int32_t bytes = write_bytes(out.data(), out.size());
  if (bytes < 0) return bytes;
  // The count is of the text given, not of the bytes it became.
  std::size_t written = 0;
  std::size_t used = 0;
  while (written < size && used + rendered_size(static_cast<unsigned char>(data[written])) <=
                               static_cast<std::size_t>(bytes)) {
    used += rendered_size(static_cast<unsigned char>(data[written]));
    ++written;
  }
  return static_cast<std::int32_t>(written);
}

std::int32_t Console::write_device(const char* data, std::size_t size) {
  return write_bytes(data, size);
}

void Console::echo(const std::string& text) {
  if (text.empty()) return;
  int err = 0;
  screen_.write(out_fd_, text.data(), text.size(), err);
}

void Console::enter_host_mode() {
  if (in_terminal_ && !host_mode_) host_mode_.emplace(in_fd_, TerminalUse::LineEditing);
}

void Console::count_line_ends(unsigned char byte) {
  line_ends_before_ = line_ends_;
  after_cr_before_ = after_cr_;
  // CR LF is one line end, as are a CR and an LF alone.
  if (byte == kCR || (byte == kLF && !after_cr_)) ++line_ends_;
  after_cr_ = byte == kCR;
}

int Console::next_byte(bool break_checked) {
  if (!pending_.empty()) {
    auto c = static_cast<unsigned char>(pending_.front());
    pending_.erase(0, 1);
    count_line_ends(c);
    return c;
  }
  for (;;) {
    if (break_pending()) wakeup_(break_checked);
    short revents = 0;
    const Wait wait = wait_readable(in_fd_, -1, &revents);
    if (wait == Wait::Failed) return -1;
    if (wait != Wait::Ready) continue;
    if (revents & POLLNVAL) return -1;
    unsigned char c;
    ssize_t r = ::read(in_fd_, &c, 1);
    if (r == 1) {
      count_line_ends(c);
      return c;
    }
    // A terminal in the host's mode reads nothing, without waiting, when the
    // input went (a Ctrl-C flushes it); only a hang-up ends it.
    if (r == 0 && in_terminal_ && (revents & POLLHUP) == 0) continue;
    if (r == 0) return -1;
    if (errno == EINTR || errno == EAGAIN) continue;
    return -1;
  }
}

int Console::next_byte_soon() {
  if (pending_.empty()) {
    short revents = 0;
    // A break or anything else that ends the wait early: no byte came, and
    // the next blocking read deals with it.
    if (wait_readable(in_fd_, kSequenceMillis, &revents) != Wait::Ready ||
        (revents & POLLIN) == 0) {
      return -2;
    }
  }
  return next_byte(true);
}

void Console::unread(unsigned char byte) {
  line_ends_ = line_ends_before_;
  after_cr_ = after_cr_before_;
  // From a file the position itself goes back, so that whatever reads the
  // same input after this program finds the byte where it was.
  if (pending_.empty() && in_regular_ && ::lseek(in_fd_, -1, SEEK_CUR) >= 0) return;
  pending_.insert(pending_.begin(), static_cast<char>(byte));
}

// xterm, VT220 and the Linux console, the bytes after the Esc.
const Console::KeySequence Console::kKeySequences[] = {
    {"OP", Key::CopyOne},       {"[11~", Key::CopyOne},    {"[[A", Key::CopyOne},   // F1
    {"[C", Key::CopyOne},                                                           // Right
    {"OQ", Key::CopyUpTo},      {"[12~", Key::CopyUpTo},   {"[[B", Key::CopyUpTo},  // F2
    {"OR", Key::CopyRest},      {"[13~", Key::CopyRest},   {"[[C", Key::CopyRest},  // F3
    {"OS", Key::SkipUpTo},      {"[14~", Key::SkipUpTo},   {"[[D", Key::SkipUpTo},  // F4
    {"[15~", Key::NewTemplate}, {"[[E", Key::NewTemplate},                          // F5
    {"[17~", Key::CtrlZ},                                                           // F6
    {"[2~", Key::Insert},                                                           // Insert
    {"[3~", Key::Skip},                                                             // Delete
};

Console::Key Console::key_of(std::string_view sequence) {
  for (const KeySequence& k : kKeySequences) {
    if (k.after_escape == sequence) return k.key;
  }
  return Key::None;
}

bool Console::read_sequence(std::string& sequence) {
  auto printable = [](int b) { return b >= 0x20 && b <= 0x7E; };
  for (;;) {
    int b = next_byte_soon();
    if (b < 0) return false;
    if (!printable(b)) {
      unread(static_cast<unsigned char>(b));
      return false;
    }
    sequence.push_back(static_cast<char>(b));
    // ESC O and ESC [ [ take one byte more; ESC [ goes on to a final byte.
    if (sequence.size() < 2 || sequence == "[[") continue;
    if (sequence[0] == 'O' || sequence.rfind("[[", 0) == 0) return true;
    if (b >= 0x40 && b <= 0x7E) return true;
    if (sequence.size() > kSequenceMax) return false;
  }
}

// After an Esc: the rest of a key's sequence, when it came with it. A
// sequence that is no key of the editor, complete or cut, is dropped; a byte
// that cannot belong to one, and every byte that came only later, is left
// for the line.
Console::Key Console::read_escape() {
  int intro = next_byte_soon();
  if (intro < 0) return Key::Escape;
  if (intro != '[' && intro != 'O') {
    unread(static_cast<unsigned char>(intro));
    return Key::Escape;
  }
  std::string sequence(1, static_cast<char>(intro));
  if (!read_sequence(sequence)) return Key::None;
  return key_of(sequence);
}

std::string Console::read_target() {
  int c = next_byte(true);
  if (c < 0) return {};
  if (c < 0x20 || c == kDelete) {
    unread(static_cast<unsigned char>(c));
    return {};
  }
  return read_character(static_cast<unsigned char>(c));
}

// The rest of a UTF-8 character whose first byte was typed: its bytes come
// together. Whatever is no continuation of it is left for the line.
std::string Console::read_character(unsigned char lead) {
  std::string character(1, static_cast<char>(lead));
  std::size_t length = utf8_length(lead);
  while (character.size() < length) {
    int b = next_byte_soon();
    if (b < 0) break;
    if ((b & 0xC0) != 0x80) {
      unread(static_cast<unsigned char>(b));
      break;
    }
    character.push_back(static_cast<char>(b));
  }
  return character;
}

bool Console::edit_line(std::string& line, std::size_t limit, bool con) {
  LineEditor editor(template_, limit);
  for (;;) {
    int c = next_byte(true);
    if (c < 0 || (c == kCtrlD && (con || editor.empty()))) {
      // The end of input: an empty line for line input, the end mark for con.
      if (con) {
        template_ = editor.text();
        line = editor.text();
        line.push_back(static_cast<char>(kEndMark));
        echo("\r\n");
      } else {
        line.clear();
      }
      return false;
    }
    if (c == kCR || c == kLF) {
      template_ = editor.text();
      line = editor.text();
      if (con) {
        line += "\r\n";
        echo("\r\n");
      } else {
        echo("\r");
      }
      return true;
    }
    if (c == kBackspace || c == kDelete) {
      echo(editor.backspace());
      continue;
    }
    if (c == kEscape) {
      switch (read_escape()) {
        case Key::Escape:
          echo(editor.abandon());
          break;
        case Key::CopyOne:
          echo(editor.copy_one());
          break;
        case Key::CopyRest:
          echo(editor.copy_rest());
          break;
        case Key::CopyUpTo:
          echo(editor.copy_up_to(read_target()));
          break;
        case Key::SkipUpTo:
          echo(editor.skip_up_to(read_target()));
          break;
        case Key::NewTemplate:
          echo(editor.new_template());
          break;
        case Key::Skip:
          echo(editor.skip_one());
          break;
        case Key::Insert:
          echo(editor.toggle_insert());
          break;
        case Key::CtrlZ:
          echo(editor.type(std::string(1, static_cast<char>(kEndMark))));
          break;
        case Key::None:
          break;
      }
      continue;
    }
    if (c < 0x20 && c != '\t' && c != kEndMark) continue;
    echo(editor.type(read_character(static_cast<unsigned char>(c))));
  }
}

void Console::read_piped_line(LineBuffer& buffer, std::size_t limit) {
  std::string taken;
  for (;;) {
    std::size_t number = line_ends_ + 1;
    bool any = false;
    bool too_long = false;
    taken.clear();
    for (;;) {
      int c = next_byte(true);
      if (c < 0) break;
      any = true;
      if (c == kCR) {
        int after = next_byte(true);
        if (after >= 0 && after != kLF) unread(static_cast<unsigned char>(after));
        break;
      }
      if (c == kLF) break;
      if (taken.size() < limit) {
        taken.push_back(static_cast<char>(c));
      } else {
        too_long = true;
      }
    }
    if (!too_long) {
      if (any) echo(taken + "\r");
      break;
    }
    // A cut line could name what the user never gave: none of it is taken.
    std::string note = "velta-copy: line " + std::to_string(number) +
                       " of the input is longer than " + std::to_string(limit) +
                       " characters and is skipped\n";
    screen_.note(note);
  }
  if (ends_input(taken)) taken.clear();
  fill_line(buffer, taken);
}

void Console::read_line(LineBuffer& buffer) {
  flush_stdout(wakeup_);
  std::size_t capacity = std::min<std::size_t>(buffer.capacity, LINE_TEXT_SIZE);
  std::size_t limit = capacity > 0 ? capacity - 1 : 0;
  if (!in_terminal_) {
    read_piped_line(buffer, limit);
    return;
  }
  enter_host_mode();
  std::string line;
  edit_line(line, limit, false);
  if (ends_input(line)) line.clear();
  fill_line(buffer, line);
}

std::uint8_t Console::read_key(bool break_checked) {
  flush_stdout(wakeup_);
  enter_host_mode();
  TerminalMode mode(in_fd_, break_checked ? TerminalUse::KeyWithBreak : TerminalUse::KeyNoBreak);
  int c = next_byte(break_checked);
  // Answers piped one per line: their line ends are no answers.
  while (!in_terminal_ && (c == kCR || c == kLF)) c = next_byte(break_checked);
  return c < 0 ? kCR : static_cast<std::uint8_t>(c);
}

void Console::skip_rest_of_line() {
  for (;;) {
    int c = next_byte(true);
    if (c < 0 || c == kLF) return;
    if (c == kCR) {
      int after = next_byte(true);
      if (after >= 0 && after != kLF) unread(static_cast<unsigned char>(after));
      return;
    }
  }
}

std::size_t Console::read_con_regular(char* data, std::size_t count) {
  std::size_t want = std::min(count, kRegularChunk);
  ssize_t got;
  note_outside_moment();
  do {
    got = ::read(in_fd_, data, want);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    data[0] = static_cast<char>(kEndMark);
    return 1;
  }
  auto size = static_cast<std::size_t>(got);
  std::size_t keep = size;
  bool marked = false;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' || static_cast<unsigned char>(data[i]) == kEndMark) {
      keep = i + 1;
      marked = data[i] != '\n';
      break;
    }
  }
  if (keep < size) ::lseek(in_fd_, -static_cast<off_t>(size - keep), SEEK_CUR);
  for (std::size_t i = 0; i < keep; ++i) count_line_ends(static_cast<unsigned char>(data[i]));
  if (marked) skip_rest_of_line();
  return keep;
}

std::size_t Console::read_con(char* data, std::size_t count) {
  flush_stdout(wakeup_);
  if (count == 0) return 0;
  if (in_terminal_) {
    if (con_rest_.empty()) {
      enter_host_mode();
      edit_line(con_rest_, kConLineMax, true);
      // Up to the first end mark; what was typed after it is gone.
      std::size_t mark = con_rest_.find(static_cast<char>(kEndMark));
      if (mark != std::string::npos) con_rest_.resize(mark + 1);
    }
    std::size_t n = std::min(count, con_rest_.size());
    std::copy(con_rest_.begin(), con_rest_.begin() + static_cast<std::ptrdiff_t>(n), data);
    con_rest_.erase(0, n);
    return n;
  }
  if (pending_.empty() && in_regular_) return read_con_regular(data, count);
  std::size_t n = 0;
  while (n < count) {
    int c = next_byte(true);
    if (c < 0) {
      if (n == 0) data[n++] = static_cast<char>(kEndMark);
      break;
    }
    data[n++] = static_cast<char>(c);
    if (c == kLF) break;
    if (c == kEndMark) {
      skip_rest_of_line();
      break;
    }
  }
  return n;
}

}  // namespace velta::host
