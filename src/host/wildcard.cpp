#include "host/wildcard.h"

#include <array>

#include "host/dos_names.h"

namespace velta::host {

namespace {

constexpr std::size_t kFieldsSize = SHORT_BASE_MAX + SHORT_EXT_MAX;
using Fields = std::array<unsigned char, kFieldsSize>;

// The fixed-width form of a name or pattern: blanks where a field is short,
// '?' where a '*' stood. Characters beyond a field's width are dropped. A
// DOS name or pattern has one '.' at most; a Linux name's extension follows
// its last one.
Fields expand(std::string_view text, bool last_dot = false) {
  Fields fields;
  fields.fill(' ');
  std::size_t dot = last_dot ? text.rfind('.') : text.find('.');
  std::string_view base = text.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  auto fill = [&fields](std::string_view part, std::size_t start, std::size_t width) {
    for (std::size_t i = 0; i < part.size() && i < width; ++i) {
      unsigned char c = static_cast<unsigned char>(part[i]);
      if (c == '*') {
        for (std::size_t j = i; j < width; ++j) fields[start + j] = '?';
        return;
      }
      fields[start + i] = fold_char(c);
    }
  };
  fill(base, 0, SHORT_BASE_MAX);
  fill(ext, SHORT_BASE_MAX, SHORT_EXT_MAX);
  return fields;
}

}  // namespace

bool has_wildcards(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

namespace {

bool fields_match(const Fields& p, const Fields& n) {
  for (std::size_t i = 0; i < kFieldsSize; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

}  // namespace

bool dos_match(std::string_view pattern, std::string_view name) {
  return fields_match(expand(pattern), expand(name));
}

bool linux_name_match(std::string_view pattern, std::string_view host_name) {
  return fields_match(expand(pattern), expand(host_name, true));
}

}  // namespace velta::host
