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

  // Whose name a request gives, for the choice between two spellings of it.
  enum class Role {
    Destination,  // where a copy goes
    Found,        // the file that the last source's search found
    Source,       // a source not yet searched (its search, or a '+' source)
  };

  // The spelling typed for the component name[begin, end) of a name that a
  // request gives (its password part cut off): from a name of the text
  // whose text up to that component's end is the same but for the case of
  // A-Z, ending there or at a separator. Empty when no name of the text
  // types it, or no command is known. Of several spellings, a destination
  // takes the destination's (the last name, or the first of `a+b`, which
  // appends to a), else the last; the found file the one its search took;
  // a source the first typed after that one (sources come in the order
  // typed); else the first. typed_at receives the place of the name taken.
  std::string spelling(std::string_view name, std::size_t begin, std::size_t end, Role role,
                       std::size_t* typed_at = nullptr) const;
  // A source's search took the name of the text at typed_at.
  void source_searched(std::size_t typed_at) { searched_ = typed_at; }

  // The last components of the text's names that hold wildcards, as typed.
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  char path_sep_;
  char switch_char_;
  bool known_ = false;
  std::vector<std::string> names_;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t destination_ = 0;   // the place of the destination in names_
  std::size_t searched_ = kNone;  // the place the last source's search took
  std::vector<std::string> patterns_;
};

}  // namespace velta::host
