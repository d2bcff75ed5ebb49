/*
 * Splits a command line into names once, then answers lookups against that list. record rebuilds
 * the names, the wildcard patterns and the destination's place and forgets the last search;
 * spelling compares a name with the list byte by byte after folding and lets the role choose among
 * equal spellings. Places are indexes into names_, so they hold until the next record.
 */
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
  searched_ = kNone;
  // The command counts a delimiter that follows another as a name of its
  // own: `a+b` is the append form only with two names and a '+' after the
  // first.
  char first_delimiter = '\0';
  bool after_delimiter = false;
  std::size_t empty_names = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (ends_name(text[i])) {
      if (static_cast<unsigned char>(text[i]) > ' ') {
        // `a,,b` gives two names and one empty one, three in all, so b at place 1 is the
        // destination.
        if (after_delimiter) ++empty_names;
        if (names_.size() == 1 && first_delimiter == '\0') first_delimiter = text[i];
        after_delimiter = true;
      }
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
    // A token of switches alone adds no name and leaves after_delimiter set: with '/' as the
    // switch character, `a,/v,b` counts an empty name as `a,,b` does.
    if (name.empty()) continue;
    std::size_t last = name.find_last_of(std::string{path_sep_, ':'});
    last = last == std::string::npos ? 0 : last + 1;
    if (name.find_first_of("*?", last) != std::string::npos) patterns_.push_back(name.substr(last));
    names_.push_back(std::move(name));
    after_delimiter = false;
  }
  const bool appends = names_.size() + empty_names == 2 && first_delimiter == '+';
  destination_ = appends || names_.empty() ? 0 : names_.size() - 1;
}

std::string TypedNames::spelling(std::string_view name, std::size_t begin, std::size_t end,
                                 Role role, std::size_t* typed_at) const {
  if (!known_ || begin >= end || end > name.size()) return {};
  std::size_t first = kNone;
  std::size_t taken = kNone;
  for (std::size_t at = 0; at < names_.size(); ++at) {
    const std::string& typed = names_[at];
    if (typed.size() < end || (typed.size() > end && typed[end] != path_sep_)) continue;
    bool same = true;
    // Starts at 0, not at begin, so the path before the component has to agree as well.
    for (std::size_t i = 0; i < end && same; ++i) {
      same = fold_char(static_cast<unsigned char>(typed[i])) ==
             fold_char(static_cast<unsigned char>(name[i]));
    }
    if (!same) continue;
    if (first == kNone) first = at;
    if (role == Role::Destination) {
      // Later matches replace earlier ones until the destination's own place is taken, which then
      // stays: with matches at 0 and 2 and destination 0, 0 is kept.
      if (taken != destination_) taken = at;
    } else if (role == Role::Found) {
      if (at == searched_) taken = at;
    } else if (taken == kNone && (searched_ == kNone || at > searched_)) {
      taken = at;
    }
  }
  if (taken == kNone) taken = first;
  if (taken == kNone) return {};
  if (typed_at != nullptr) *typed_at = taken;
  // The same offsets fit the typed text, because the two were compared byte for byte up to end.
  return names_[taken].substr(begin, end - begin);
}

}  // namespace velta::host
