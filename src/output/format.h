// The system's formatter: a small printf over 16-bit argument words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velta {

// One argument word. Numbers use its low 16 bits; for %s it holds the
// address of a NUL-terminated string.
using ArgWord = std::uintptr_t;

// Where format_text stores its characters. When cursor reaches end the text
// so far is handed to flush (if any) and the cursor goes back to start; the
// engine never stores past end. At the close a NUL is stored at cursor
// (end leaves room for it) and cursor is left pointing at it.
struct OutBuffer {
  char* start;
  char* cursor;
  char* end;  // last usable byte + 1, a byte for the NUL still behind it
  void (*flush)(OutBuffer& out);
};

// Arguments past arg_count read as 0.
void format_text(OutBuffer& out, const char* format, const ArgWord* args, std::size_t arg_count);

}  // namespace velta
