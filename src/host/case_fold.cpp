#include "host/case_fold.h"

namespace velta::host {

namespace {

bool continuation(std::string_view text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// Pairs of capital and small letter side by side: the capital at the even
// code point (even_upper) or at the odd one.
char32_t pair_fold(char32_t c, bool even_upper) {
  const bool upper = ((c & 1u) == 0) == even_upper;
  return upper ? c + 1 : c;
}

struct PairRange {
  char32_t first;
  char32_t last;
  bool even_upper;
};

// The blocks where capitals and small letters alternate.
constexpr PairRange kPairs[] = {
    {0x0100, 0x012F, true},  {0x0132, 0x0137, true},  {0x0139, 0x0148, false},
    {0x014A, 0x0177, true},  {0x0179, 0x017E, false}, {0x01CD, 0x01DC, false},
    {0x01DE, 0x01EF, true},  {0x01F8, 0x021F, true},  {0x0222, 0x0233, true},
    {0x0246, 0x024F, true},  {0x0370, 0x0373, true},  {0x0376, 0x0377, true},
    {0x03D8, 0x03EF, true},  {0x0460, 0x0481, true},  {0x048A, 0x04BF, true},
    {0x04C1, 0x04CE, false}, {0x04D0, 0x052F, true},
};

struct Single {
  char32_t from;
  char32_t to;
};

// Letters whose folding is no neighbour's.
constexpr Single kSingles[] = {
    {0x00B5, 0x03BC}, {0x0178, 0x00FF}, {0x017F, 0x0073}, {0x0345, 0x03B9}, {0x037F, 0x03F3},
    {0x0386, 0x03AC}, {0x038C, 0x03CC}, {0x038E, 0x03CD}, {0x038F, 0x03CE}, {0x03C2, 0x03C3},
    {0x03CF, 0x03D7}, {0x03D0, 0x03B2}, {0x03D1, 0x03B8}, {0x03D5, 0x03C6}, {0x03D6, 0x03C0},
    {0x03F0, 0x03BA}, {0x03F1, 0x03C1}, {0x03F4, 0x03B8}, {0x03F5, 0x03B5}, {0x03F7, 0x03F8},
    {0x03F9, 0x03F2}, {0x03FA, 0x03FB}, {0x03FD, 0x037B}, {0x03FE, 0x037C}, {0x03FF, 0x037D},
    {0x04C0, 0x04CF},
};

}  // namespace

std::size_t char_length(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0xC2 || c > 0xF4) return 1;
  if (c < 0xE0) return continuation(text, at + 1) ? 2 : 1;
  // The second byte's range excludes overlong forms and surrogates.
  const auto second = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c == 0xE0) low = 0xA0;
  if (c == 0xED) high = 0x9F;
  if (c == 0xF0) low = 0x90;
  if (c == 0xF4) high = 0x8F;
  if (second < low || second > high) return 1;
  const std::size_t length = c < 0xF0 ? 3 : 4;
  for (std::size_t k = 2; k < length; ++k) {
    if (!continuation(text, at + k)) return 1;
  }
  return length;
}

char32_t fold_code_point(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  // Latin-1: the capitals but the multiplication sign; Greek, Cyrillic and
  // Armenian capitals in runs.
  if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) return c + 0x20;
  if (c >= 0x0388 && c <= 0x038A) return c + 0x25;
  if ((c >= 0x0391 && c <= 0x03A1) || (c >= 0x03A3 && c <= 0x03AB)) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0531 && c <= 0x0556) return c + 0x30;
  for (const PairRange& range : kPairs) {
    if (c >= range.first && c <= range.last) return pair_fold(c, range.even_upper);
  }
  for (const Single& single : kSingles) {
    if (c == single.from) return single.to;
  }
  return c;
}

std::string fold_key(std::string_view name) {
  // Copied whole, and folded in place while it is plain ASCII, the common
  // case; from the first other byte on, a character at a time.
  std::string folded(name);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto c = static_cast<unsigned char>(folded[i]);
    if (c >= 0x80) {
      folded.resize(i);
      for_each_folded(name.substr(i),
                      [&folded](unsigned char b) { folded.push_back(static_cast<char>(b)); });
      break;
    }
    if (c >= 'A' && c <= 'Z') folded[i] = static_cast<char>(c + ('a' - 'A'));
  }
  return folded;
}

bool fold_equal(std::string_view a, std::string_view b) { return fold_compare(a, b) == 0; }

int fold_compare(std::string_view a, std::string_view b) {
  // Both plain ASCII, the common case: compared in place.
  std::size_t i = 0;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) break;
    const unsigned char fx = (x >= 'A' && x <= 'Z') ? x + ('a' - 'A') : x;
    const unsigned char fy = (y >= 'A' && y <= 'Z') ? y + ('a' - 'A') : y;
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  if (i == n) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  const std::string fa = fold_key(a.substr(i));
  const std::string fb = fold_key(b.substr(i));
  return fa.compare(fb) < 0 ? -1 : fa == fb ? 0 : 1;
}

}  // namespace velta::host
