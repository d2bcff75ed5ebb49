// Everything the system shows goes through here, to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "output/format.h"

namespace velta {

constexpr std::size_t PRINT_BUFFER_SIZE = 128;

void console_write(std::uint16_t length, const char* text);

// The bytes written. One host write for any text of up to 127 characters.
int print_formatted_words(const char* format, const ArgWord* args, std::size_t count);

// How many reports the program has shown: every text but the prompt, a
// file's name, the question and the count line tells of something that
// failed or was refused.
std::uint32_t reports_shown();

template <class T>
ArgWord to_arg_word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<ArgWord>(value);
  } else {
    return static_cast<ArgWord>(static_cast<std::uint16_t>(value));
  }
}

template <class... Args>
int print_formatted(const char* format, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    return print_formatted_words(format, nullptr, 0);
  } else {
    const ArgWord words[] = {to_arg_word(args)...};
    return print_formatted_words(format, words, sizeof...(Args));
  }
}

void print_newline();
char* str_upper(char* text);
char* str_lower(char* text);
void print_char(std::uint16_t c);
std::int16_t report_error(std::int16_t code);
void report_error_line(std::int16_t code);
void report_syntax_error();
void print_file_name(char* name);
std::int16_t confirm_file(char* name);
std::int16_t ask_yes_no(std::int16_t default_answer, std::int16_t break_check);

}  // namespace velta
