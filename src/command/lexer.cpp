#include "command/lexer.h"

#include <cstring>

#include "base/host_settings.h"
#include "output/console.h"

namespace velta {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_delimiter(char c) { return c == '+' || c == '=' || c == ','; }

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// A host that named the NUL as its switch character must not make the end of
// the text look like a switch.
bool is_switch_char(char c) { return c != '\0' && c == switch_char; }

// Where a name of a list stops: at a delimiter, or at a blank, the NUL or
// any other control character.
bool ends_name(char c) {
  return is_delimiter(c) || static_cast<unsigned char>(c) <= static_cast<unsigned char>(' ');
}

// A switch after a name belongs to the name as its switch character and the
// one character after it; a switch character that ends the text has no such
// character, and the step must not pass the NUL.
template <class Char>
Char* past_switch(Char* p) {
  return p[1] == '\0' ? p + 1 : p + 2;
}

// p holds the switch character or the previous letter of its group, p[1] the
// letter just recognised. The letter must not be cut off from the letters
// that follow it: when the group goes on, the letter's place takes a switch
// character so that the next letter starts a group of its own.
void remove_switch(char* p) {
  const char after = p[2];
  const bool group_goes_on = after != '\0' && !is_blank(after);
  if (p[0] == switch_char) p[0] = ' ';
  if (group_goes_on && after != switch_char) {
    p[1] = switch_char;
  } else {
    p[1] = ' ';
  }
}

}  // namespace

char char_lower(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 'A' && byte <= 'Z') return static_cast<char>(byte + ('a' - 'A'));
  return c;
}

char* skip_blanks(char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

void remove_blanks(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (!is_blank(*in)) *out++ = *in;
  }
  *out = '\0';
}

const char* filename_part(const char* name) {
  const char* part = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == ':' || *p == path_sep) part = p + 1;
  }
  return part;
}

char* filename_part(char* name) {
  return const_cast<char*>(filename_part(static_cast<const char*>(name)));
}

std::int16_t parse_switches(std::int16_t mode, std::uint16_t* bits, const char* letters,
                            char* text) {
  *bits = 0;
  bool in_group = false;
  const std::size_t letter_count = std::strlen(letters);
  for (char* p = text; *p != '\0'; ++p) {
    const char c = char_lower(*p);
    if (!is_letter(c)) in_group = false;
    if (in_group) {
      std::size_t k = letter_count;
      while (k > 0 && letters[k - 1] != c) --k;
      if (k > 0) {
        // A set of more than 16 letters has no bit for the later ones.
        if (k <= 16) *bits |= static_cast<std::uint16_t>(1u << (k - 1));
        remove_switch(p - 1);
      } else if (mode == 0) {
        print_formatted("Fejl i parameter: '%c%c'", static_cast<unsigned char>(switch_char),
                        static_cast<unsigned char>(*p));
        return -1;
      }
    }
    if (*p == switch_char) in_group = true;
  }
  return 0;
}

char* next_name(char* list, char* delimiter) {
  char* end = list;
  while (!ends_name(*end)) ++end;
  char* p = skip_blanks(end);
  while (is_switch_char(*p)) {
    end = past_switch(p);
    p = skip_blanks(end);
  }
  if (is_delimiter(*p)) {
    *delimiter = *p;
    *end = '\0';
    return skip_blanks(p + 1);
  }
  if (*p == '\0') {
    *delimiter = '\0';
    *end = '\0';
    return p;
  }
  *delimiter = ' ';
  *end = '\0';
  return p;
}

char* find_destination(char* list, std::uint8_t* count) {
  *count = 0;
  char* last = list;
  char* p = list;
  while (*p != '\0') {
    last = p;
    // The text holds at most 127 characters; a longer one must not let the
    // count wrap round to a small number of names.
    if (*count < UINT8_MAX) ++*count;
    while (!is_delimiter(*p) && !is_blank(*p) && *p != '\0') ++p;
    p = skip_blanks(p);
    while (is_switch_char(*p)) p = skip_blanks(past_switch(p));
    if (is_delimiter(*p)) p = skip_blanks(p + 1);
  }
  return last;
}

}  // namespace velta
