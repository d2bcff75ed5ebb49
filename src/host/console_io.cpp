#include "host/console_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/errno_map.h"
#include "host/signals.h"
#include "host/terminal.h"

namespace velta::host {

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kEndMark = 0x1A;
constexpr unsigned char kCtrlD = 0x04;
constexpr unsigned char kEscape = 0x1B;
constexpr std::size_t kConLineMax = 125;
constexpr std::size_t kRegularChunk = 65536;

// UTF-8 of the three national letters, as typed on a Danish console.
constexpr unsigned char kUtf8Lead = 0xC3;
struct National {
  char stored;
  unsigned char second;  // the byte after kUtf8Lead
};
constexpr National kNational[] = {{'{', 0xA6}, {'|', 0xB8}, {'}', 0xA5}};

std::size_t rendered_size(unsigned char c) { return (c == '{' || c == '|' || c == '}') ? 2 : 1; }

}  // namespace

std::size_t write_whole(int fd, const char* data, std::size_t size, int& err,
                        const WakeupHook& wakeup) {
  std::size_t done = 0;
  err = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (wakeup) wakeup(true);
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      struct pollfd out {
        fd, POLLOUT, 0
      };
      ::poll(&out, 1, -1);
      continue;
    }
    err = n < 0 ? errno : EIO;
    break;
  }
  return done;
}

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

Console::Console(int in_fd, int out_fd, ConsoleCharset charset, WakeupHook wakeup)
    : in_fd_(in_fd), out_fd_(out_fd), charset_(charset), wakeup_(std::move(wakeup)) {
  in_terminal_ = ::isatty(in_fd_) == 1;
  struct stat st {};
  in_regular_ = ::fstat(in_fd_, &st) == 0 && S_ISREG(st.st_mode);
}

std::int32_t Console::write_out(const char* data, std::size_t size) {
  int err = 0;
  std::size_t written;
  if (charset_ == ConsoleCharset::Danish) {
    std::string out = render_danish(data, size);
    std::size_t bytes = write_whole(out_fd_, out.data(), out.size(), err, wakeup_);
    written = 0;
    std::size_t used = 0;
    while (written < size &&
           used + rendered_size(static_cast<unsigned char>(data[written])) <= bytes) {
      used += rendered_size(static_cast<unsigned char>(data[written]));
      ++written;
    }
  } else {
    written = write_whole(out_fd_, data, size, err, wakeup_);
  }
  if (written == 0 && size > 0) return -dos_error(err);
  return static_cast<std::int32_t>(written);
}

void Console::echo(const std::string& text) {
  int err = 0;
  write_whole(out_fd_, text.data(), text.size(), err, wakeup_);
}

int Console::next_byte(bool break_checked) {
  if (!pending_.empty()) {
    auto c = static_cast<unsigned char>(pending_.front());
    pending_.erase(0, 1);
    return c;
  }
  for (;;) {
    if (break_pending()) wakeup_(break_checked);
    struct pollfd fds[2] = {{in_fd_, POLLIN, 0}, {break_wakeup_fd(), POLLIN, 0}};
    int count = fds[1].fd >= 0 ? 2 : 1;
    int n = ::poll(fds, static_cast<nfds_t>(count), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (count == 2 && fds[1].revents != 0) {
      drain_break_pipe();
      continue;
    }
    if (fds[0].revents & POLLNVAL) return -1;
    if (fds[0].revents == 0) continue;
    unsigned char c;
    ssize_t r = ::read(in_fd_, &c, 1);
    if (r == 1) return c;
    // A terminal in the host's mode reads nothing, without waiting, when the
    // input went (a Ctrl-C flushes it); only a hang-up ends it.
    if (r == 0 && in_terminal_ && (fds[0].revents & POLLHUP) == 0) continue;
    if (r == 0) return -1;
    if (errno == EINTR || errno == EAGAIN) continue;
    return -1;
  }
}

void Console::unread(unsigned char byte) {
  // From a file the position itself goes back, so that whatever reads the
  // same input after this program finds the byte where it was.
  if (pending_.empty() && in_regular_ && ::lseek(in_fd_, -1, SEEK_CUR) >= 0) return;
  pending_.insert(pending_.begin(), static_cast<char>(byte));
}

void Console::edit_line(std::string& line, std::size_t limit, bool con) {
  bool danish = charset_ == ConsoleCharset::Danish;
  for (;;) {
    int c = next_byte(true);
    if (c < 0 || (c == kCtrlD && (con || line.empty()))) {
      // The end of input: an empty line for line input, the end mark for con.
      if (con) {
        line.push_back(static_cast<char>(kEndMark));
        echo("\r\n");
      } else {
        line.clear();
      }
      return;
    }
    if (c == kCR || c == kLF) {
      if (con) {
        line += "\r\n";
        echo("\r\n");
      } else {
        echo("\r");
      }
      return;
    }
    if (con && c == kEndMark) {
      line.push_back(static_cast<char>(kEndMark));
      echo("^Z\r\n");
      return;
    }
    if (c == 0x08 || c == 0x7F) {
      if (line.empty()) continue;
      if (danish) {
        // A character typed in UTF-8 goes as a whole.
        while (line.size() > 1 && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) {
          line.pop_back();
        }
      }
      line.pop_back();
      echo("\b \b");
      continue;
    }
    if (c == kEscape) {
      // The rest of a cursor key's sequence is no part of the line.
      struct pollfd more {
        in_fd_, POLLIN, 0
      };
      if (::poll(&more, 1, 20) == 1) {
        int intro = next_byte(true);
        if (intro == '[' || intro == 'O') {
          for (int k = 0; k < 16; ++k) {
            int b = next_byte(true);
            if (b < 0 || (b >= 0x40 && b <= 0x7E)) break;
          }
        }
      }
      continue;
    }
    if (c < 0x20 && c != '\t') continue;
    auto byte = static_cast<unsigned char>(c);
    if (danish && byte == kUtf8Lead) {
      int second = next_byte(true);
      for (const National& n : kNational) {
        if (second == n.second) {
          byte = static_cast<unsigned char>(n.stored);
          second = -1;
          break;
        }
      }
      if (second >= 0) {
        if (line.size() + 2 > limit) {
          echo("\a");
          continue;
        }
        line.push_back(static_cast<char>(kUtf8Lead));
        line.push_back(static_cast<char>(second));
        std::string typed{static_cast<char>(kUtf8Lead), static_cast<char>(second)};
        echo(typed);
        continue;
      }
    }
    if (line.size() >= limit) {
      echo("\a");
      continue;
    }
    line.push_back(static_cast<char>(byte));
    char stored = static_cast<char>(byte);
    echo(danish ? render_danish(&stored, 1) : std::string(1, stored));
  }
}

void Console::read_piped_line(LineBuffer& buffer, std::size_t limit) {
  std::string taken;
  bool any = false;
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
    if (taken.size() < limit) taken.push_back(static_cast<char>(c));
  }
  if (any) echo(taken + "\r");
  std::copy(taken.begin(), taken.end(), buffer.text);
  buffer.count = static_cast<std::uint8_t>(taken.size());
  if (taken.size() < LINE_TEXT_SIZE) buffer.text[taken.size()] = static_cast<char>(kCR);
}

void Console::read_line(LineBuffer& buffer) {
  std::size_t capacity = std::min<std::size_t>(buffer.capacity, LINE_TEXT_SIZE);
  std::size_t limit = capacity > 0 ? capacity - 1 : 0;
  if (!in_terminal_) {
    read_piped_line(buffer, limit);
    return;
  }
  std::string line;
  {
    TerminalMode mode(in_fd_, TerminalUse::LineEditing);
    edit_line(line, limit, false);
  }
  std::copy(line.begin(), line.end(), buffer.text);
  buffer.count = static_cast<std::uint8_t>(line.size());
  if (line.size() < LINE_TEXT_SIZE) buffer.text[line.size()] = static_cast<char>(kCR);
}

std::uint8_t Console::read_key(bool break_checked) {
  TerminalMode mode(in_fd_, break_checked ? TerminalUse::KeyWithBreak : TerminalUse::KeyNoBreak);
  int c = next_byte(break_checked);
  return c < 0 ? kCR : static_cast<std::uint8_t>(c);
}

std::size_t Console::read_con_regular(char* data, std::size_t count) {
  std::size_t want = std::min(count, kRegularChunk);
  ssize_t got;
  do {
    got = ::read(in_fd_, data, want);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    data[0] = static_cast<char>(kEndMark);
    return 1;
  }
  auto size = static_cast<std::size_t>(got);
  std::size_t keep = size;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' || static_cast<unsigned char>(data[i]) == kEndMark) {
      keep = i + 1;
      break;
    }
  }
  if (keep < size) ::lseek(in_fd_, -static_cast<off_t>(size - keep), SEEK_CUR);
  return keep;
}

std::size_t Console::read_con(char* data, std::size_t count) {
  if (count == 0) return 0;
  if (pending_.empty() && in_terminal_) {
    TerminalMode mode(in_fd_, TerminalUse::LineEditing);
    std::string line;
    edit_line(line, kConLineMax, true);
    pending_ = std::move(line);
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
    if (c == kLF || c == kEndMark) break;
  }
  return n;
}

}  // namespace velta::host
