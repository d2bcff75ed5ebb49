#include "host/wildcard.h"

#include <array>
#include <string>

#include "host/case_fold.h"
#include "host/dos_names.h"

namespace velta::host {

namespace {

constexpr std::size_t kFieldsSize = SHORT_BASE_MAX + SHORT_EXT_MAX;
using Fields = std::array<unsigned char, kFieldsSize>;

// The fixed-width form of a name or pattern, folded: blanks where a field is
// short, '?' where a '*' stood. Characters beyond a field's width are
// dropped. A DOS name or pattern has one '.' at most.
Fields expand(std::string_view text) {
  Fields fields;
  fields.fill(' ');
  const std::string folded = fold_key(text);
  const std::string_view view = folded;
  std::size_t dot = view.find('.');
  std::string_view base = view.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : view.substr(dot + 1);
  auto fill = [&fields](std::string_view part, std::size_t start, std::size_t width) {
    for (std::size_t i = 0; i < part.size() && i < width; ++i) {
      unsigned char c = static_cast<unsigned char>(part[i]);
      if (c == '*') {
        for (std::size_t j = i; j < width; ++j) fields[start + j] = '?';
        return;
      }
      fields[start + i] = c;
    }
  };
  fill(base, 0, SHORT_BASE_MAX);
  fill(ext, SHORT_BASE_MAX, SHORT_EXT_MAX);
  return fields;
}

bool fields_match(const Fields& p, const Fields& n) {
  for (std::size_t i = 0; i < kFieldsSize; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

// One part against one part, both folded: '*' any run, '?' one character.
// The last '*' met is where a mismatch goes back to, one character further.
bool glob(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += char_length(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star;
      resume += char_length(name, resume);
      n = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The part before the last '.' and the part after it (empty when there is none).
std::pair<std::string_view, std::string_view> split_last_dot(std::string_view text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return {text, {}};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

}  // namespace

bool has_wildcards(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool dos_match(std::string_view pattern, std::string_view name) {
  return fields_match(expand(pattern), expand(name));
}

bool linux_name_match(std::string_view pattern, std::string_view name) {
  const std::string folded_pattern = fold_key(pattern);
  const std::string folded_name = fold_key(name);
  const auto [pattern_base, pattern_ext] = split_last_dot(folded_pattern);
  const auto [name_base, name_ext] = split_last_dot(folded_name);
  return glob(pattern_base, name_base) && glob(pattern_ext, name_ext);
}

bool has_text_after_star(std::string_view pattern) {
  bool after_star = false;
  bool in_extension = false;
  for (unsigned char c : pattern) {
    if (c == '.' && !in_extension) {
      in_extension = true;
      after_star = false;
    } else if (c == '*') {
      after_star = true;
    } else if (after_star && is_short_name_char(c)) {
      return true;
    }
  }
  return false;
}

bool entry_matches(std::string_view pattern, std::string_view host_name,
                   std::string_view dos_name) {
  if (has_text_after_star(pattern)) {
    return linux_name_match(pattern, host_name) ||
           (!dos_name.empty() && linux_name_match(pattern, dos_name));
  }
  return linux_name_match(pattern, host_name) ||
         (!dos_name.empty() && dos_match(pattern, dos_name));
}

}  // namespace velta::host
