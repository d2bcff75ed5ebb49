// Runs requests of the Linux host on command, for tests that need a real
// process: a terminal, pipes, signals. Each argument is one request; every
// answer is written to standard output in angle brackets.
//
//   line          function 0Ah with a capacity of 126
//   key7 | key8   functions 07h and 08h
//   con N         a read of N bytes from con
//   aux N         a read of N bytes from aux, until the end mark
//   say TEXT      TEXT to handle 1
//   break         break checking on, with an entry that ends the requests
//   pid           the process id, for a signal from outside
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/linux_host.h"

namespace {

struct BreakTaken {};

[[noreturn]] void on_break() { throw BreakTaken{}; }

std::string shown(const char* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '<' && c != '>') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

void report(velta::Host& host, const std::string& text) {
  std::string line = "<" + text + ">\r\n";
  host.write(velta::STDOUT_HANDLE, line.data(), static_cast<std::uint16_t>(line.size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::unique_ptr<velta::Host> host = velta::create_linux_host(error);
  if (!host) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 255;
  }
  try {
    for (int i = 1; i < argc; ++i) {
      std::string op = argv[i];
      if (op == "line") {
        velta::LineBuffer buffer{};
        buffer.capacity = 126;
        host->call(velta::FN_READ_LINE, reinterpret_cast<std::uintptr_t>(&buffer));
        report(*host, "LINE " + std::to_string(buffer.count) + " " +
                          shown(buffer.text, buffer.count) +
                          (buffer.text[buffer.count] == '\r' ? " CR" : " NOCR"));
      } else if (op == "key7" || op == "key8") {
        std::uint16_t key =
            host->call(op == "key7" ? velta::FN_KEY_NO_BREAK : velta::FN_KEY_WITH_BREAK, 0);
        char k = static_cast<char>(key & 0xFF);
        report(*host, "KEY " + shown(&k, 1));
      } else if ((op == "con" || op == "aux") && i + 1 < argc) {
        char buffer[512];
        int count = std::clamp(std::atoi(argv[++i]), 0, static_cast<int>(sizeof buffer));
        std::int16_t h = host->open(op.c_str(), velta::OPEN_READ_COMPAT);
        if (h < 0) {
          report(*host, "OPEN " + std::to_string(h));
          continue;
        }
        for (;;) {
          std::uint16_t n = host->read(h, buffer, static_cast<std::uint16_t>(count));
          if (velta::is_io_error(n)) {
            report(*host, "READ " + std::to_string(static_cast<std::int16_t>(n)));
            break;
          }
          report(*host, "READ " + shown(buffer, n));
          if (op == "con" || n == 0 || std::memchr(buffer, 0x1A, n) != nullptr) break;
        }
        host->close(h);
      } else if (op == "say" && i + 1 < argc) {
        std::string text = argv[++i];
        host->write(velta::STDOUT_HANDLE, text.data(), static_cast<std::uint16_t>(text.size()));
      } else if (op == "break") {
        host->set_break_entry(on_break);
        host->set_break(1);
      } else if (op == "pid") {
        report(*host, "PID " + std::to_string(::getpid()));
      } else {
        std::fprintf(stderr, "host_driver: unknown request %s\n", op.c_str());
        return 2;
      }
    }
  } catch (const BreakTaken&) {
    report(*host, "BREAK");
    host->exit(1);
  }
  host->exit(0);
}
