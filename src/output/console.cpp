// The console writer: every byte the program shows leaves through
// console_write, each message in one host write.
#include "output/console.h"

#include <cstring>

#include "base/host_settings.h"
#include "host/host.h"

namespace velta {

namespace {

constexpr const char* ANSWER_KEYS = "JNYN";

// The formats of the texts that report nothing; the prompt's and the count
// line's are the frame's and the driver's.
constexpr const char* PLAIN_FORMATS[] = {
    "Copy:- ", "%c:", "%s\r\n", "%s (j/n) ? ", "%8d", "%8ld", " Fil(er) kopieret\r\n"};

std::uint32_t reports = 0;

bool is_report(const char* format) {
  for (const char* plain : PLAIN_FORMATS) {
    if (std::strcmp(format, plain) == 0) return false;
  }
  return true;
}

// The print buffer and what has already been handed on of a text that did
// not fit in it.
struct PrintBuffer : OutBuffer {
  std::size_t flushed;
};

void flush_print_buffer(OutBuffer& out) {
  auto& print = static_cast<PrintBuffer&>(out);
  std::size_t length = static_cast<std::size_t>(out.cursor - out.start);
  if (length != 0) console_write(static_cast<std::uint16_t>(length), out.start);
  print.flushed += length;
  out.cursor = out.start;
}

// The part of a name before its password, which is never shown. The
// password's separator is put back by restore_password.
char* hide_password(char* name) {
  char* separator = std::strchr(name, list_sep);
  if (separator != nullptr) *separator = '\0';
  return separator;
}

void restore_password(char* separator) {
  if (separator != nullptr) *separator = list_sep;
}

}  // namespace

void console_write(std::uint16_t length, const char* text) {
  // A failed or short write to standard output is neither reported nor
  // repeated.
  sys_write(STDOUT_HANDLE, text, length);
}

int print_formatted_words(const char* format, const ArgWord* args, std::size_t count) {
  if (is_report(format)) ++reports;
  char buffer[PRINT_BUFFER_SIZE];
  PrintBuffer out{{buffer, buffer, buffer + PRINT_BUFFER_SIZE - 1, &flush_print_buffer}, 0};
  format_text(out, format, args, count);
  std::size_t length = static_cast<std::size_t>(out.cursor - out.start);
  if (length != 0) console_write(static_cast<std::uint16_t>(length), out.start);
  return static_cast<int>(out.flushed + length);
}

std::uint32_t reports_shown() { return reports; }

void print_newline() { console_write(2, "\r\n"); }

void print_char(std::uint16_t c) {
  const char byte = static_cast<char>(c & 0xFF);
  console_write(1, &byte);
}

char* str_upper(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 0x20);
  }
  return text;
}

char* str_lower(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 0x20);
  }
  return text;
}

void print_file_name(char* name) {
  str_upper(name);
  char* separator = hide_password(name);
  if (name[0] == path_sep) print_formatted("%c:", 'A' + current_drive);
  print_formatted("%s\r\n", name);
  restore_password(separator);
  str_lower(name);
}

std::int16_t confirm_file(char* name) {
  str_upper(name);
  char* separator = hide_password(name);
  print_formatted("%s (j/n) ? ", name);
  restore_password(separator);
  // The answer is taken with the name already whole again: a break at the
  // question leaves nothing behind in it but the case.
  std::int16_t answer = ask_yes_no(0, 1);
  str_lower(name);
  return answer;
}

std::int16_t ask_yes_no(std::int16_t default_answer, std::int16_t break_check) {
  const std::uint16_t function = break_check != 0 ? FN_KEY_WITH_BREAK : FN_KEY_NO_BREAK;
  auto key = static_cast<std::uint8_t>(sys_call(function, 0) & 0xFF);
  if (key >= 0x20) print_char(key);
  print_newline();
  key = static_cast<std::uint8_t>(key & 0xDF);
  if (key == static_cast<std::uint8_t>(ANSWER_KEYS[0]) ||
      key == static_cast<std::uint8_t>(ANSWER_KEYS[2])) {
    return 1;
  }
  if (key == static_cast<std::uint8_t>(ANSWER_KEYS[1]) ||
      key == static_cast<std::uint8_t>(ANSWER_KEYS[3])) {
    return 0;
  }
  return default_answer;
}

}  // namespace velta
