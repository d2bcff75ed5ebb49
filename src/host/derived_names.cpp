#include "host/derived_names.h"

#include "host/case_fold.h"
#include "host/dos_names.h"

namespace velta::host {

namespace {

constexpr std::size_t kMaxHostName = 255;

// Where the name's extension field begins its '.', or the name's length.
std::size_t field_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// Each literal of the pattern is a character a new name may hold.
bool literals_allowed(std::string_view pattern) {
  for (unsigned char c : pattern) {
    if (c != '*' && c != '?' && c != '.' && !is_short_name_char(c)) return false;
  }
  return true;
}

}  // namespace

std::string lay_pattern(std::string_view t, std::string_view s) {
  const std::size_t dot = field_dot(s);
  // The end of the name's field that position p lies in: its '.' or its end.
  auto field_end = [&](std::size_t p) { return p <= dot ? dot : s.size(); };
  auto at_dot = [&](std::size_t p) { return p == dot && dot < s.size(); };
  std::string out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (j < t.size()) {
    if (t[j] == '.') i = field_end(i);
    if (at_dot(i)) {
      if (t[j] == '.') {
        out.push_back('.');
        ++i;
        ++j;
      } else {
        // The name's field is spent: only the pattern's literals remain.
        for (; j < t.size() && t[j] != '.'; ++j) {
          if (t[j] != '*' && t[j] != '?') out.push_back(t[j]);
        }
      }
    } else if (t[j] == '*') {
      const std::size_t end = field_end(i);
      out.append(s.substr(i, end - i));
      i = end;
      const std::size_t next = t.find('.', j + 1);
      j = next == std::string_view::npos ? t.size() : next;
    } else {
      const std::size_t taken = i < s.size() ? char_length(s, i) : 0;
      const std::size_t literal = char_length(t, j);
      if (t[j] == '?') {
        out.append(s.substr(i, taken));
      } else {
        out.append(t.substr(j, literal));
      }
      i += taken;
      j += literal;
    }
  }
  return out;
}

std::string linux_derivation(std::string_view component, std::string_view dos_name,
                             std::string_view host_name, const std::vector<std::string>& patterns) {
  if (dos_name.empty() || host_name.empty()) return {};
  const std::string asked = fold_key(component);
  for (const std::string& pattern : patterns) {
    if (fold_key(lay_pattern(fold_name(pattern), dos_name)) != asked) continue;
    if (!literals_allowed(pattern)) return {};
    std::string derived = lay_pattern(pattern, host_name);
    // As for any name: a final '.' ends an empty extension.
    if (derived.size() > 1 && derived.back() == '.') derived.pop_back();
    if (derived.empty() || derived.find_first_not_of('.') == std::string::npos ||
        derived.size() > kMaxHostName || derived.find('/') != std::string::npos) {
      return {};
    }
    return derived;
  }
  return {};
}

}  // namespace velta::host
