// The editing of one typed line over a template, the last line taken from
// the terminal, as a DOS console edits: typed characters overwrite the
// template's place (or leave it alone while inserting), keys copy or skip
// its characters, Esc starts the line again. It keeps the line and says what
// to echo; reading the keys is the console's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velta::host {

// The bytes a UTF-8 character that starts with lead has; 1 for a byte that
// starts none.
std::size_t utf8_length(unsigned char lead);

// The bytes of the character that starts at pos: a whole UTF-8 sequence, or
// one byte when the bytes there are none.
std::size_t character_length(std::string_view text, std::size_t pos);

class LineEditor {
 public:
  // limit: the most bytes the line may hold.
  LineEditor(std::string_view template_text, std::size_t limit);

  // Each returns what to echo.
  std::string type(std::string_view character);
  std::string backspace();
  std::string copy_one();   // F1, Right
  std::string copy_rest();  // F3
  // F2 c: the template copied up to its next c (the one after the
  // character at its place); nothing when there is none.
  std::string copy_up_to(std::string_view character);
  // F4 c: the template passed over up to its next c.
  std::string skip_up_to(std::string_view character);
  std::string skip_one();  // Delete: the template's next character passed over
  // F5: the line typed so far becomes the template, and editing starts
  // again over it.
  std::string new_template();
  std::string toggle_insert();
  std::string abandon();  // Esc

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  struct Typed {
    std::uint8_t bytes;          // of the line
    std::uint8_t columns;        // of the echo
    std::uint8_t template_step;  // template bytes passed over when it was typed
  };

  // Adds one character; false (and nothing changed) when it does not fit.
  bool add(std::string_view character, std::size_t template_step, std::string& echo);
  std::size_t template_step() const;
  // Where the template's next character after the one at its place is
  // character; npos when it holds none.
  std::size_t find_in_template(std::string_view character) const;
  void clear_line();

  std::string template_;
  std::size_t limit_;
  std::string text_;
  std::vector<Typed> typed_;
  std::size_t place_ = 0;  // in the template
  std::size_t column_ = 0;
  bool inserting_ = false;
};

}  // namespace velta::host
