#include "command/names.h"

#include <cstring>

#include "base/host_settings.h"
#include "base/name_rules.h"
#include "command/lexer.h"
#include "host/host.h"

namespace velta {
namespace {

constexpr char ALL_FILES[] = "*.*";

// The length of a name held in a buffer of capacity bytes, or capacity when
// the buffer holds no NUL.
std::size_t length_within(const char* name, std::size_t capacity) {
  const void* nul = std::memchr(name, '\0', capacity);
  return nul == nullptr ? capacity : static_cast<std::size_t>(static_cast<const char*>(nul) - name);
}

// Where a name's next field begins: its next '.' or its end.
const char* field_end(const char* p) {
  while (*p != '\0' && *p != '.') ++p;
  return p;
}

// Collects the derived name. Without a target it only counts, so that the
// length of a result is known before any of it is written.
struct NameWriter {
  char* target;
  std::size_t length;
  void put(char c) {
    if (target != nullptr) target[length] = c;
    ++length;
  }
};

// Lays the template over the name's last component, character by character:
// a literal stands for one character of the name, '?' takes the name's
// character at that place, '*' the rest of the name's field, and '.' brings
// template and name to their next fields.
void lay_template(const char* t, const char* s, NameWriter& out) {
  while (*t != '\0') {
    if (*t == '.') s = field_end(s);
    if (*s == '.') {
      if (*t == '.') {
        out.put('.');
        ++s;
        ++t;
      } else {
        // The name's field is spent: only the template's literals remain.
        for (; *t != '\0' && *t != '.'; ++t) {
          if (*t != '*' && *t != '?') out.put(*t);
        }
      }
    } else if (*t == '*') {
      for (; *s != '\0' && *s != '.'; ++s) out.put(*s);
      t = field_end(t + 1);
    } else {
      if (*t == '?') {
        if (*s != '\0') out.put(*s);
      } else {
        out.put(*t);
      }
      if (*s != '\0') ++s;
      ++t;
    }
  }
}

}  // namespace

std::int16_t names_file(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length == 0) return 0;
  if (length == 1 && name[0] == path_sep) return 0;
  if (length == 2 && name[1] == ':') return 0;
  if (length == 3 && name[1] == ':' && name[2] == path_sep) return 0;
  if (has_wildcard(name)) return 0;
  if (name[length - 1] == path_sep) return 0;
  const std::int16_t attrib = sys_attributes(name, 0, 0);
  if (attrib == -ERR_FILE_NOT_FOUND) return 1;
  if (attrib < 0) return 0;
  return (attrib & ATTR_DIRECTORY) ? 0 : 1;
}

std::int16_t normalize(char* name, std::size_t capacity) {
  const std::size_t length = length_within(name, capacity);
  if (length == capacity) return -1;
  if (has_wildcard(name) || names_file(name) == 1) return 0;
  const bool needs_sep = length != 0 && name[length - 1] != path_sep && name[length - 1] != ':';
  const std::size_t added = (needs_sep ? 1 : 0) + sizeof ALL_FILES - 1;
  if (length + added + 1 > capacity) return -1;
  char* end = name + length;
  if (needs_sep) *end++ = path_sep;
  std::memcpy(end, ALL_FILES, sizeof ALL_FILES);
  return 0;
}

std::int16_t derive_name(char* pattern, const char* name, std::size_t capacity) {
  const std::size_t pattern_length = length_within(pattern, capacity);
  if (pattern_length == capacity) return -1;
  if (!has_wildcard(pattern)) return 0;
  const std::size_t name_length = std::strlen(name);
  if (name_length != 0 && name[name_length - 1] == path_sep) return 0;

  char* output = filename_part(pattern);
  const std::size_t template_length = std::strlen(output);
  if (template_length >= TEMPLATE_SIZE) return -1;
  char templ[TEMPLATE_SIZE];
  std::memcpy(templ, output, template_length + 1);

  const char* source = filename_part(name);
  NameWriter count{nullptr, 0};
  lay_template(templ, source, count);
  const std::size_t room = capacity - static_cast<std::size_t>(output - pattern);
  if (count.length + 1 > room) return -1;

  NameWriter write{output, 0};
  lay_template(templ, source, write);
  output[write.length] = '\0';
  return 0;
}

}  // namespace velta
