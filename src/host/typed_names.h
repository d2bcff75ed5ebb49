// The names of the command as the user typed them. The command takes its
// text in small letters; the host, which read the text (the program's tail,
// or a line at the prompt), keeps it, so that a name handed back in small
// letters reaches the file that was typed, and a new file gets the spelling
// typed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velta::host {

class TypedNames {
 public:
  TypedNames(char path_sep, char switch_char) : path_sep_(path_sep), switch_char_(switch_char) {}

  // The text of a command the host delivered. Its names are what the lexer
  // takes from it: the text between blanks and the delimiters + = and ,,
  // switches and password parts left out.
  void record(std::string_view text);
  // Whether a command was delivered: before one, no spelling is known.
  bool known() const { return known_; }

  // The spelling typed for the component name[begin, end) of a name that a
  // request gives (its password part cut off): from a name of the text
  // whose text up to that component's end is the same but for the case of
  // A-Z, ending there or at a separator. Empty when no name of the text
  // types it, or no command is known. Of several spellings, the first
  // typed, or for a destination the last (the destination stands after its
  // sources).
  std::string spelling(std::string_view name, std::size_t begin, std::size_t end,
                       bool destination) const;

  // The last components of the text's names that hold wildcards, as typed.
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  char path_sep_;
  char switch_char_;
  bool known_ = false;
  std::vector<std::string> names_;
  std::vector<std::string> patterns_;
};

}  // namespace velta::host
