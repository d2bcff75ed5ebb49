/*
 * Measures text in terminal columns by cutting it into characters, decoding each to its code point
 * and looking that up in a table of wide ranges.
 */
#include "host/display_width.h"

#include "host/line_editor.h"

namespace velta::host {

namespace {

struct Range {
  char32_t first;
  // Inclusive: 0x115F is still wide, 0x1160 is not.
  char32_t last;
};

// The blocks of wide and fullwidth characters: Hangul, the CJK scripts and
// symbols, kana, the fullwidth forms and the emoji.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

char32_t decode(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  // A lone byte stays below 0x1100, where the first wide range starts, so it takes one column
  // whatever its value.
  if (character.size() == 1) return lead;
  // The mask strips the length marker from the lead byte: for E4 B8 AD it is 0x0F, leaving 4, and
  // the later bytes bring six bits each, giving 0x4E2D.
  char32_t value = lead & (0xFF >> (character.size() + 1));
  for (std::size_t i = 1; i < character.size(); ++i) {
    value = (value << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
  }
  return value;
}

bool is_wide(char32_t c) {
  for (const Range& r : kWide) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = character_length(text, at);
    // Code points outside the table count one, even a combining mark such as U+0301.
    width += is_wide(decode(text.substr(at, length))) ? 2 : 1;
    at += length;
  }
  return width;
}

}  // namespace velta::host
