#include "host/typed_names.h"

#include "host/dos_names.h"

namespace velta::host {

namespace {

bool ends_name(char c) {
  return c == '+' || c == '=' || c == ',' || static_cast<unsigned char>(c) <= ' ';
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

void TypedNames::record(std::string_view text) {
  known_ = true;
  names_.clear();
  patterns_.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (ends_name(text[i])) {
      ++i;
      continue;
    }
    std::string name;
    while (i < text.size() && !ends_name(text[i])) {
      // A switch and its letters are no part of the name they stand by.
      if (switch_char_ != '\0' && text[i] == switch_char_ && i + 1 < text.size() &&
          is_ascii_letter(text[i + 1])) {
        ++i;
        while (i < text.size() && is_ascii_letter(text[i])) ++i;
        continue;
      }
      name.push_back(text[i++]);
    }
    if (std::size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
    if (name.empty()) continue;
    std::size_t last = name.find_last_of(std::string{path_sep_, ':'});
    last = last == std::string::npos ? 0 : last + 1;
    if (name.find_first_of("*?", last) != std::string::npos) patterns_.push_back(name.substr(last));
    names_.push_back(std::move(name));
  }
}

std::string TypedNames::spelling(std::string_view name, std::size_t begin, std::size_t end,
                                 bool destination) const {
  if (!known_ || begin >= end || end > name.size()) return {};
  const std::string* found = nullptr;
  for (const std::string& typed : names_) {
    if (typed.size() < end || (typed.size() > end && typed[end] != path_sep_)) continue;
    bool same = true;
    for (std::size_t i = 0; i < end && same; ++i) {
      same = fold_char(static_cast<unsigned char>(typed[i])) ==
             fold_char(static_cast<unsigned char>(name[i]));
    }
    if (!same) continue;
    found = &typed;
    if (!destination) break;
  }
  return found == nullptr ? std::string() : found->substr(begin, end - begin);
}

}  // namespace velta::host
