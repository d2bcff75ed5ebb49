#include "frame/hints.h"

#include <cstdint>
#include <vector>

#include "base/host_settings.h"
#include "host/host.h"

namespace velta {

namespace {

constexpr std::int16_t STDERR_HANDLE = 2;

constexpr const char* HELP_WORDS[] = {"/?", "-?", "/h", "-h", "/help", "-help", "--help"};

constexpr const char* SWITCH_LETTERS = "vszcab";

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '+' || c == ',' || c == '='; }

std::vector<std::string> words_of(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  for (char c : command) {
    if (is_separator(c)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return text;
}

bool starts_with(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// Whether every part of the word after a / is switch letters (a.txt/v/s).
bool only_switches(const std::string& word) {
  std::size_t slash = word.find('/');
  while (slash != std::string::npos) {
    const std::size_t next = word.find('/', slash + 1);
    const std::string part =
        lower(word.substr(slash + 1, next == std::string::npos ? next : next - slash - 1));
    if (part.find_first_not_of(SWITCH_LETTERS) != std::string::npos) return false;
    slash = next;
  }
  return true;
}

// A word the way a Linux user writes a path: relative to . or .., two
// directory levels or more (/home/ole, a/b/c), or a directory and a file
// name with its extension (breve/brev.txt). A name with switches glued to
// it (a.txt/v/s) is none of these.
bool looks_like_linux_path(const std::string& word) {
  if (starts_with(word, "./") || starts_with(word, "../")) return true;
  if (only_switches(word)) return false;
  const std::size_t first = word.find('/');
  if (first == std::string::npos) return false;
  const std::size_t second = word.find('/', first + 1);
  if (second != std::string::npos && second > first + 1) return true;
  return first > 0 && word.find('.', first + 1) != std::string::npos;
}

// The user's own text, shown back without any control character in it: a
// command may hold an escape sequence that the terminal would obey.
std::string printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

}  // namespace

std::string linux_habit_hint(const std::string& command, char switch_character) {
  const std::vector<std::string> words = words_of(command);
  if (words.size() == 1) {
    for (const char* help : HELP_WORDS) {
      if (lower(words.front()) == help) {
        return "velta-copy: hint: for help, run velta-copy --help, or man velta-copy\n";
      }
    }
  }
  if (switch_character != '/') return {};
  for (const std::string& word : words) {
    if (!looks_like_linux_path(word)) continue;
    std::string dos = word;
    for (char& c : dos) {
      if (c == '/') c = '\\';
    }
    return "velta-copy: hint: / starts a switch: for " + printable(word) + " write " +
           printable(dos) + " (or set VELTA_SWITCHAR=- to separate directories with /)\n";
  }
  return {};
}

void show_hint(const std::string& command) {
  const std::string hint = linux_habit_hint(command, switch_char);
  // A hint names at most a command's 127 characters: one write holds it.
  if (!hint.empty()) {
    sys_write(STDERR_HANDLE, hint.data(), static_cast<std::uint16_t>(hint.size()));
  }
}

}  // namespace velta
