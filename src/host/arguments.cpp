/*
 * Rewrites the arguments in place with one reading and one writing position, so text after a
 * skipped part moves down without a second buffer.
 */
#include "host/arguments.h"

#include <cstring>

namespace velta::host {

namespace {

// Where a name ends, as the command's lexer reads it.
bool ends_name(char c) {
  return c == '+' || c == '=' || c == ',' || static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

void hide_passwords(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* const start = argv[i];
    const std::size_t length = std::strlen(start);
    char* out = start;
    for (const char* in = start; *in != '\0';) {
      const char c = *in++;
      *out++ = c;
      if (c != ';') continue;
      while (*in != '\0' && !ends_name(*in)) ++in;
    }
    // With a;pw+b the loop leaves a;+b, and the last 2 bytes become NUL.
    std::memset(out, 0, static_cast<std::size_t>(start + length - out));
  }
}

}  // namespace velta::host
