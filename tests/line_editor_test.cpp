/*
 * Plays scripts of keys into a LineEditor over a template and compares the resulting line and its
 * echo, the exact bytes that show it on the screen. Each key's method returns its own piece of
 * echo, and edit() joins them in key order, so a case pins down both what a key changes and how it
 * looks. Other tests cover the limit, which counts bytes and not characters, and character_length,
 * which edit() itself uses to walk a script, so a fault there upsets the other tests too.
 */
#include "host/line_editor.h"

#include <gtest/gtest.h>

#include <string>

namespace velta::host {
namespace {

// Keys in a script: '1' F1, '2' F2 and the character after it, '3' F3, '4'
// F4 and the character after it, '5' F5, '#' Delete, '^' Insert, '<'
// Backspace, '!' Esc; any other character is typed. A UTF-8 character is
// typed whole.
struct Result {
  std::string text;
  std::string echo;
};

Result edit(const std::string& template_text, const std::string& keys, std::size_t limit = 125) {
  LineEditor editor(template_text, limit);
  Result result;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t length = character_length(keys, i);
    switch (keys[i]) {
      case '1':
        result.echo += editor.copy_one();
        break;
      case '2':
      case '4': {
        // F2 and F4 use up the next character of the script as well, so length grows by its bytes:
        // '2' and a two-byte letter move i by 3. At the script's end the target is empty, since
        // character_length gives 0 there.
        const std::size_t at = i + 1;
        const std::string target = keys.substr(at, character_length(keys, at));
        result.echo += keys[i] == '2' ? editor.copy_up_to(target) : editor.skip_up_to(target);
        length += target.size();
        break;
      }
      case '3':
        result.echo += editor.copy_rest();
        break;
      case '5':
        result.echo += editor.new_template();
        break;
      case '#':
        result.echo += editor.skip_one();
        break;
      case '^':
        result.echo += editor.toggle_insert();
        break;
      case '<':
        result.echo += editor.backspace();
        break;
      case '!':
        result.echo += editor.abandon();
        break;
      default:
        result.echo += editor.type(keys.substr(i, length));
    }
    i += length;
  }
  result.text = editor.text();
  return result;
}

TEST(LineEditorTest, KeysOverTheTemplate) {
  struct Case {
    const char* name;
    const char* template_text;
    const char* keys;
    const char* text;
    const char* echo;
  };
  // The template's place decides most results. Typing over moves it and inserting does not: after
  // F4 to the '.' of "kapitel.txt", x typed over it leaves "txt" for F3, but x inserted leaves
  // ".txt". Backspace returns a place only if the erased character had moved it. The echo erases
  // by column, one "\b \b" each: ^Z takes two, and a tab after "ab" runs from column 2 to 8 and
  // takes six.
  const Case cases[] = {
      {"F3 copies the rest", "a.txt b.txt", "3", "a.txt b.txt", "a.txt b.txt"},
      {"F1 twice, then typing overwrites", "a.txt b.txt", "11xt c.txt", "a.xt c.txt", "a.xt c.txt"},
      {"typing moves along the template", "a.txt b.txt", "A.3", "A.txt b.txt", "A.txt b.txt"},
      {"inserting leaves the template's place", "a.txt c.txt", "1111111^o3", "a.txt co.txt",
       "a.txt co.txt"},
      {"Insert again overwrites", "abcd", "1^X^Y3", "aXYcd", "aXYcd"},
      {"Delete skips one", "a.txt bb.txt", "111111#3", "a.txt b.txt", "a.txt b.txt"},
      {"Backspace gives the template's place back", "a.txt c.txt", "1111111111<3", "a.txt c.txt",
       "a.txt c.tx\b \bxt"},
      {"Backspace over an inserted letter", "abc", "1^X<3", "abc", "aX\b \bbc"},
      {"Esc starts again over the same template", "a.txt b.txt", "x.txt y!3", "a.txt b.txt",
       "x.txt y\\\r\na.txt b.txt"},
      {"F1 past the template's end does nothing", "ab", "1111", "ab", "ab"},
      {"no template", "", "13#x", "x", "x"},
      {"a UTF-8 letter is one character for F1", "\xc3\xb8z", "1", "\xc3\xb8", "\xc3\xb8"},
      {"and for Delete", "\xc3\xb8z", "#3", "z", "z"},
      {"and for typing over it", "\xc3\xa6x", "q3", "qx", "qx"},
      {"Backspace takes it whole", "", "a\xc3\xa5\xe2\x82\xac<", "a\xc3\xa5",
       "a\xc3\xa5\xe2\x82\xac\b \b"},
      {"Ctrl-Z is shown as ^Z and erased as two", "", "a\x1a<", "a", "a^Z\b \b\b \b"},
      {"a tab is spaces to the next stop", "", "ab\t<", "ab",
       "ab      \b \b\b \b\b \b\b \b\b \b\b \b"},
      {"F2 copies up to the character", "a.txt b.txt", "2 ", "a.txt", "a.txt"},
      {"F2 looks past the character at the place", "abcabc", "2a", "abc", "abc"},
      {"F2 again goes on to the next one", "a.b.c.d", "2.2.3", "a.b.c.d", "a.b.c.d"},
      {"F2 with a character not there copies nothing", "a.txt", "2q3", "a.txt", "a.txt"},
      {"F2 over a UTF-8 template",
       "\xc3\xa6"
       "ble.\xc3\xb8l",
       "2\xc3\xb8",
       "\xc3\xa6"
       "ble.",
       "\xc3\xa6"
       "ble."},
      {"F4 skips up to the character", "a.txt b.txt", "4b3", "b.txt", "b.txt"},
      {"F4 then typing overwrites from there", "kapitel.txt", "4.x3", "xtxt", "xtxt"},
      {"F4 then inserting", "kapitel.txt", "4.^x3", "x.txt", "x.txt"},
      {"F4 with a character not there skips nothing", "a.txt", "4q3", "a.txt", "a.txt"},
      {"F5 makes the line typed the template", "a.txt b.txt", "1x5113", "ax", "ax@\r\nax"},
      {"F5 after Insert starts over without it", "ab", "^x5y3", "y", "x@\r\ny"},
  };
  for (const Case& c : cases) {
    Result r = edit(c.template_text, c.keys);
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.echo, c.echo) << c.name;
  }
}

TEST(LineEditorTest, TheLimitRingsTheBellAndTakesWhatFits) {
  std::string long_template(125, 'x');
  // The two inserted letters leave the template's place at its start, so F3 has 125 characters to
  // copy and room for 123. It copies those and rings once, not once for each character left over.
  Result r = edit(long_template, "^zz3");
  EXPECT_EQ(r.text, "zz" + std::string(123, 'x'));
  EXPECT_EQ(r.echo, "zz" + std::string(123, 'x') + "\a");
  // A letter of two bytes does not go into one byte's room.
  r = edit("", "abcd\xc3\xb8", 5);
  EXPECT_EQ(r.text, "abcd");
  EXPECT_EQ(r.echo, "abcd\a");
  r = edit("abcd\xc3\xb8", "3", 5);
  EXPECT_EQ(r.text, "abcd");
  EXPECT_EQ(r.echo, "abcd\a");
  // Four F1 keys copy "abcd"; the fifth finds a letter of two bytes and one byte of room, and
  // gives only the bell, never half a letter.
  r = edit("abcd\xc3\xb8", "11111", 5);
  EXPECT_EQ(r.echo, "abcd\a");
}

TEST(LineEditorTest, F2StopsAtTheLimit) {
  // Eight characters stand before the '.', but F2 copies the four that fit and then rings.
  Result r = edit("abcdefgh.", "2.", 4);
  EXPECT_EQ(r.text, "abcd");
  EXPECT_EQ(r.echo, "abcd\a");
}

// A broken sequence counts as one byte, so a walk over any text moves on at each step; only the
// end of the text gives 0.
TEST(LineEditorTest, CharacterLengthTakesOnlyWholeSequences) {
  EXPECT_EQ(character_length("\xc3\xa6", 0), 2u);
  EXPECT_EQ(character_length("\xe2\x82\xac", 0), 3u);
  EXPECT_EQ(character_length("\xf0\x9f\x98\x80", 0), 4u);
  EXPECT_EQ(character_length("\xc3", 0), 1u);      // cut short
  EXPECT_EQ(character_length("\xc3x", 0), 1u);     // no continuation
  EXPECT_EQ(character_length("\xa6", 0), 1u);      // a stray continuation
  EXPECT_EQ(character_length("\xc0\x80", 0), 1u);  // never a lead
  EXPECT_EQ(character_length("ab", 2), 0u);
}

}  // namespace
}  // namespace velta::host
