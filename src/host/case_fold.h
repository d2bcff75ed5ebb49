// Case-blind comparison of host names: A-Z, and the letters of UTF-8 names
// by Unicode's simple case folding, from a table of this host's own, so that
// no locale of the process changes what a name matches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velta::host {

// The bytes of the character that starts at text[at]: a whole, valid UTF-8
// sequence, else 1 (an ASCII byte, or a byte that is no UTF-8).
std::size_t char_length(std::string_view text, std::size_t at);

// The case-blind form of a name: A-Z to a-z, UTF-8 letters of the Latin,
// Greek, Cyrillic and Armenian blocks to their simple case folding; every
// other byte, and every byte that is no UTF-8, as it is.
std::string fold_key(std::string_view name);

// Calls emit(byte) for each byte of fold_key(name), without building it.
template <class Emit>
void for_each_folded(std::string_view name, Emit emit);

bool fold_equal(std::string_view a, std::string_view b);
// Byte order of the case-blind forms: < 0, 0 or > 0.
int fold_compare(std::string_view a, std::string_view b);

// The simple case folding of one code point below U+0800 (two UTF-8 bytes
// at most, as the result is too).
char32_t fold_code_point(char32_t c);

template <class Emit>
void for_each_folded(std::string_view name, Emit emit) {
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      emit(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++i;
      continue;
    }
    const std::size_t length = char_length(name, i);
    if (length == 2) {
      const char32_t folded = fold_code_point(static_cast<char32_t>(
          (c & 0x1Fu) << 6 | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu)));
      if (folded < 0x80) {
        emit(static_cast<unsigned char>(folded));
      } else {
        emit(static_cast<unsigned char>(0xC0 | (folded >> 6)));
        emit(static_cast<unsigned char>(0x80 | (folded & 0x3F)));
      }
    } else {
      for (std::size_t k = 0; k < length; ++k) emit(static_cast<unsigned char>(name[i + k]));
    }
    i += length;
  }
}

}  // namespace velta::host
