/*
 * Turns each editing key into a change of the held line and a string for the terminal that shows
 * it. Typing and copying both end in add, which appends one character to text_, moves place_ on in
 * the template and column_ on the screen, and pushes the three amounts onto typed_. Backspace pops
 * that record to undo exactly one character. Offsets into the template count bytes but move by
 * whole characters, as character_length finds them.
 */
#include "host/line_editor.h"

namespace velta::host {

namespace {

constexpr char kEndMark = 0x1A;
constexpr char kTab = '\t';
constexpr std::size_t kTabStop = 8;
constexpr const char* kBell = "\a";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// C0, C1 and F5 to FF start no valid UTF-8 sequence and, like stray continuation bytes, count as
// one byte.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

std::size_t character_length(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  std::size_t length = utf8_length(static_cast<unsigned char>(text[pos]));
  // A sequence cut off by the end counts as one byte, so a walk over the text still moves on and
  // stays in bounds.
  if (pos + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (!continuation(static_cast<unsigned char>(text[pos + i]))) return 1;
  }
  return length;
}

LineEditor::LineEditor(std::string_view template_text, std::size_t limit)
    : template_(template_text), limit_(limit) {}

std::size_t LineEditor::template_step() const { return character_length(template_, place_); }

bool LineEditor::add(std::string_view character, std::size_t step, std::string& echo) {
  if (character.empty()) return true;
  // Checked before any member or the echo changes, and in bytes: with limit_ 5 and 4 bytes held, a
  // two-byte character is refused.
  if (text_.size() + character.size() > limit_) return false;
  std::size_t columns = 1;
  if (character[0] == kEndMark) {
    echo += "^Z";
    columns = 2;
  } else if (character[0] == kTab) {
    // Spaces, so that Backspace knows how far to go back.
    columns = kTabStop - column_ % kTabStop;
    // At column_ 5 this gives 3 spaces, at column_ 8 a full 8.
    echo.append(columns, ' ');
  } else {
    echo += character;
  }
  text_ += character;
  typed_.push_back({static_cast<std::uint8_t>(character.size()), static_cast<std::uint8_t>(columns),
                    static_cast<std::uint8_t>(step)});
  column_ += columns;
  place_ += step;
  return true;
}

std::string LineEditor::type(std::string_view character) {
  std::string echo;
  // Past the template's end the step is 0 too, so overwriting simply appends.
  if (!add(character, inserting_ ? 0 : template_step(), echo)) return kBell;
  return echo;
}

std::string LineEditor::backspace() {
  if (typed_.empty()) return {};
  Typed last = typed_.back();
  typed_.pop_back();
  text_.resize(text_.size() - last.bytes);
  place_ -= last.template_step;
  column_ -= last.columns;
  std::string echo;
  for (std::size_t i = 0; i < last.columns; ++i) echo += "\b \b";
  return echo;
}

std::string LineEditor::copy_one() {
  std::size_t step = template_step();
  if (step == 0) return {};
  std::string echo;
  if (!add(std::string_view(template_).substr(place_, step), step, echo)) return kBell;
  return echo;
}

std::string LineEditor::copy_rest() {
  std::string echo;
  while (std::size_t step = template_step()) {
    if (!add(std::string_view(template_).substr(place_, step), step, echo)) {
      echo += kBell;
      break;
    }
  }
  return echo;
}

std::size_t LineEditor::find_in_template(std::string_view character) const {
  if (character.empty()) return std::string_view::npos;
  // Starting one character on lets a repeated key reach the next match: in "abcabc" at place_ 0,
  // "a" is found at 3.
  std::size_t pos = place_ + template_step();
  while (pos < template_.size()) {
    if (std::string_view(template_).substr(pos, character.size()) == character) return pos;
    pos += character_length(template_, pos);
  }
  return std::string_view::npos;
}

std::string LineEditor::copy_up_to(std::string_view character) {
  const std::size_t end = find_in_template(character);
  if (end == std::string_view::npos) return {};
  std::string echo;
  while (place_ < end) {
    const std::size_t step = template_step();
    if (!add(std::string_view(template_).substr(place_, step), step, echo)) {
      echo += kBell;
      break;
    }
  }
  return echo;
}

std::string LineEditor::skip_up_to(std::string_view character) {
  const std::size_t end = find_in_template(character);
  if (end != std::string_view::npos) place_ = end;
  return {};
}

std::string LineEditor::new_template() {
  // Must come before clear_line, which empties text_.
  template_ = text_;
  clear_line();
  return "@\r\n";
}

std::string LineEditor::skip_one() {
  place_ += template_step();
  return {};
}

std::string LineEditor::toggle_insert() {
  inserting_ = !inserting_;
  return {};
}

// template_ stays, so the same template can be copied again after Esc.
void LineEditor::clear_line() {
  text_.clear();
  typed_.clear();
  place_ = 0;
  column_ = 0;
  inserting_ = false;
}

std::string LineEditor::abandon() {
  clear_line();
  return "\\\r\n";
}

}  // namespace velta::host
