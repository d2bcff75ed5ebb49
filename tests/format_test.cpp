/*
 * Checks format_text by its visible output: the text, where the cursor ends up, and what is handed
 * on when the buffer fills. Most cases go through format(), whose buffer is large enough that
 * nothing may be handed on, so the buffer alone holds the result. The later tests give the engine
 * small buffers with collect as the callback. There the whole output is the collected pieces in
 * order, followed by what still lies between start and cursor.
 */
#include "output/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace velta {
namespace {

// Collects everything the engine hands on, so that a small buffer shows
// both the text and where it was cut.
struct Collector : OutBuffer {
  std::vector<std::string> pieces;
};

// The downcast holds because each OutBuffer built here is the base of a Collector. The text is
// copied before the cursor goes back to start, since the engine then writes over the same bytes.
void collect(OutBuffer& out) {
  auto& self = static_cast<Collector&>(out);
  self.pieces.emplace_back(out.start, out.cursor);
  out.cursor = out.start;
}

std::string format(const char* fmt, std::vector<ArgWord> args = {}) {
  char buffer[512];
  // A non-zero filling, so that the check for the closing NUL can't pass on a byte that was zero
  // beforehand.
  std::memset(buffer, 'Z', sizeof buffer);
  // The end pointer is the last byte of the array: 511 characters of text fit, and the NUL still
  // has a place.
  Collector out{{buffer, buffer, buffer + sizeof buffer - 1, &collect}, {}};
  format_text(out, fmt, args.data(), args.size());
  EXPECT_TRUE(out.pieces.empty());
  EXPECT_EQ(*out.cursor, '\0');  // the cursor is left on the closing NUL
  return std::string(buffer, out.cursor);
}

// The word carries the pointer itself, so the string must outlive the format_text call.
ArgWord str(const char* s) { return reinterpret_cast<ArgWord>(s); }
// Going through 16 bits keeps a negative value from being sign-extended: -5 becomes 0xFFFB, which
// %d must show as -5 again.
ArgWord word(int v) { return static_cast<ArgWord>(static_cast<std::uint16_t>(v)); }

struct Case {
  const char* format;
  std::vector<ArgWord> args;
  std::string expected;
};

TEST(FormatText, Conversions) {
  // An l takes two words for a number, low word first: 0xE0FF and 0x05F5 make 0x05F5E0FF,
  // 99999999. An unknown conversion prints its own character and still uses up a word, which is
  // why %% swallows the 7 and %d shows 8. A '-' counts as a flag only ahead of the '0', and it
  // then overrides zero filling.
  const std::vector<Case> cases = {
      {"%8d", {word(3)}, "       3"},
      {"%8d", {word(100)}, "     100"},
      {"%d", {word(0)}, "0"},
      {"%d", {word(32767)}, "32767"},
      {"%u", {word(65535)}, "65535"},
      {"%d|%d|%d", {word(9), word(10), word(1000)}, "9|10|1000"},
      {"Internal Error Code %02xh", {word(5)}, "Internal Error Code 05h"},
      {"Internal Error Code %02xh", {word(90)}, "Internal Error Code 5ah"},
      {"Internal Error Code %02xh", {word(0x123)}, "Internal Error Code 123h"},
      {"%02X", {word(90)}, "5A"},
      {"%x", {word(0)}, "0"},
      {"%X", {word(0)}, "0"},
      {"%x|%X", {word(0xBEEF), word(0xBEEF)}, "beef|BEEF"},
      {"%6s", {str("ab")}, "    ab"},
      {"%-6s", {str("ab")}, "ab    "},
      {"%06s", {str("ab")}, "0000ab"},
      {"%-06s", {str("ab")}, "ab    "},
      {"%.2s", {str("abcdef")}, "ab"},
      {"%5.2s", {str("abcdef")}, "   ab"},
      {"%.2d", {word(789)}, "78"},
      {"%.0s|%.s", {str("abc"), str("abc")}, "|"},
      {"%*s", {word(5), str("ab")}, "   ab"},
      {"%-*s", {word(5), str("ab")}, "ab   "},
      {"%.*s", {word(3), str("abcdef")}, "abc"},
      {"%*d", {word(-3), word(42)}, "42"},
      {"%08d", {word(42)}, "00000042"},
      {"%-8d", {word(42)}, "42      "},
      {"%3c", {word('x')}, "  x"},
      {"%03c", {word('x')}, "00x"},
      {"%%|%d", {word(7), word(8)}, "%|8"},
      {"%+%q", {word(1), word(2)}, "+q"},
      {"%0-8d", {word(42)}, "-8d"},
      {"%0*d", {word(5), word(6)}, "*d"},  // the '0' is the width, '*' the conversion
      {"%ld", {word(0xE0FF), word(0x05F5)}, "99999999"},
      {"%lX", {word(0x2A), word(1)}, "1002A"},
      {"%lx", {word(0), word(0x8000)}, "80000000"},
      {"%lu", {word(0xFFFF), word(0xFFFF)}, "4294967295"},
      {"%lu", {word(0xE100), word(0x05F5)}, "100000000"},
      {"%lc%ls", {word('k'), str("op")}, "kop"},
      {"%d", {word(-5)}, "-5"},
      {"%ld", {word(0), word(0x8000)}, "-2147483648"},
      {"%c:", {word('A' + 2)}, "C:"},
      {"Fejl i parameter: '%c%c'", {word('/'), word('q')}, "Fejl i parameter: '/q'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format(c.format, c.args), c.expected) << "format " << c.format;
  }
}

TEST(FormatText, ByteZeroUnderCOutputsNothingButCountsForTheFill) {
  EXPECT_EQ(format("[%c]", {word(0)}), "[]");
  EXPECT_EQ(format("[%5c]", {word(0)}), "[    ]");
  EXPECT_EQ(format("[%c]", {word(0x141)}), "[A]");  // only the low byte
}

// A CR already in front of the LF isn't recognised, so CR LF comes out as CR CR LF.
TEST(FormatText, LineFeedsBecomeCrLf) {
  EXPECT_EQ(format("a\nb"), "a\r\nb");
  EXPECT_EQ(format("Kr{ver VELTA 6.0\r\n"), "Kr{ver VELTA 6.0\r\r\n");
  EXPECT_EQ(format("%s\r\n", {str("NAME")}), "NAME\r\r\n");
  EXPECT_EQ(format("%s", {str("x\ny")}), "x\r\ny");
  EXPECT_EQ(format("%c", {word('\n')}), "\r\n");
  // An LF counts as one character for the fill although it comes out as two.
  EXPECT_EQ(format("%3s", {str("\n")}), "  \r\n");
  // Stored national letters pass unchanged.
  EXPECT_EQ(format("For mange }bne filer | {"), "For mange }bne filer | {");
}

TEST(FormatText, MissingArgumentsReadAsZero) {
  EXPECT_EQ(format("%d|%x|%s|%c.", {}), "0|0||.");
  EXPECT_EQ(format("%d %d", {word(4)}), "4 0");
}

TEST(FormatText, AFormatEndingInsideAConversionStopsAtItsNul) {
  const char* unfinished[] = {"ab%", "ab%-", "ab%08", "ab%.3", "ab%*", "ab%l", "ab%-*.*l"};
  for (const char* f : unfinished) {
    // The bytes behind the NUL would be read as the conversion otherwise.
    char text[16];
    // Reading on past the NUL would find a 'd' and print a number after "ab".
    std::memset(text, 'd', sizeof text);
    std::memcpy(text, f, std::strlen(f) + 1);
    EXPECT_EQ(format(text, {word(1), word(2), word(3)}), "ab") << f;
  }
}

TEST(FormatText, LongOutputIsHandedOnAsTheBufferFillsAndNeverPastIt) {
  // A buffer of 8 bytes of text and one for the NUL, with guard bytes around.
  char storage[20];
  std::memset(storage, '#', sizeof storage);
  char* start = storage + 4;
  Collector out{{start, start, start + 8, &collect}, {}};
  const char* long_text = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The width of 30 is below the string's 36 characters, so no fill is added; with the brackets
  // and CR LF the output is 40 characters.
  std::vector<ArgWord> args = {word(30), str(long_text)};
  format_text(out, "<%*s>\n", args.data(), args.size());

  std::string all;
  for (const std::string& piece : out.pieces) {
    EXPECT_EQ(piece.size(), 8u);
    all += piece;
  }
  all.append(out.start, out.cursor);
  EXPECT_EQ(all, std::string("<") + long_text + ">\r\n");
  EXPECT_EQ(*out.cursor, '\0');
  for (int i = 0; i < 4; ++i) EXPECT_EQ(storage[i], '#');
  // Index 12 is the NUL's place, so the rear guard starts at 13.
  for (int i = 13; i < 20; ++i) EXPECT_EQ(storage[i], '#');
}

// A full buffer is handed on only when a further character needs room, so the caller must fetch
// the remainder itself.
TEST(FormatText, ExactlyFullBufferIsNotHandedOn) {
  char storage[9];
  Collector out{{storage, storage, storage + 8, &collect}, {}};
  format_text(out, "12345678", nullptr, 0);
  EXPECT_TRUE(out.pieces.empty());
  EXPECT_EQ(std::string(storage), "12345678");
}

TEST(FormatText, WideFillIsHandedOnInPieces) {
  char storage[65];
  Collector out{{storage, storage, storage + 64, &collect}, {}};
  std::vector<ArgWord> args = {word(7)};
  // The first 0 is the flag and 1000 the width: 999 zeros and one digit pass through a 64-byte
  // buffer.
  format_text(out, "%01000d", args.data(), args.size());
  std::string all;
  for (const std::string& piece : out.pieces) all += piece;
  all.append(out.start, out.cursor);
  EXPECT_EQ(all, std::string(999, '0') + "7");
}

}  // namespace
}  // namespace velta
