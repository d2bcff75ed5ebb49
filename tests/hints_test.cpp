#include "frame/hints.h"

#include <gtest/gtest.h>

#include <string>

namespace velta {
namespace {

TEST(Hints, ALinuxPathWhileSlashStartsSwitchesIsShownWithBackslashes) {
  struct Case {
    const char* command;
    const char* named;  // the word the hint names, nullptr when there is no hint
    const char* instead;
  };
  const Case cases[] = {
      {"../a.txt .", "../a.txt", "..\\a.txt"},
      {"./x", "./x", ".\\x"},
      {"/home/ole/x.txt .", "/home/ole/x.txt", "\\home\\ole\\x.txt"},
      {"breve/brev.txt kopi.txt", "breve/brev.txt", "breve\\brev.txt"},
      {"a.txt+b/c/d e", "b/c/d", "b\\c\\d"},
      // Switches glued to names, and switches alone, are no paths.
      {"a.txt/v b.txt", nullptr, nullptr},
      {"a.txt b.txt /v/s", nullptr, nullptr},
      {"*.txt /x", nullptr, nullptr},
      {"a.txt//", nullptr, nullptr},
      {"d:\\breve\\*.txt", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string hint = linux_habit_hint(c.command, '/');
    if (c.named == nullptr) {
      EXPECT_EQ(hint, "") << c.command;
      continue;
    }
    EXPECT_NE(hint.find(std::string(" ") + c.named + " "), std::string::npos) << hint;
    EXPECT_NE(hint.find(std::string(" ") + c.instead + " "), std::string::npos) << hint;
    EXPECT_NE(hint.find("VELTA_SWITCHAR=-"), std::string::npos) << hint;
    EXPECT_EQ(hint.find('\n'), hint.size() - 1) << hint;
  }
  // With another switch character / separates directories: no hint.
  EXPECT_EQ(linux_habit_hint("../a.txt .", '-'), "");
}

TEST(Hints, AHabitualRequestForHelpPointsToHelp) {
  for (const char* command : {"/?", "-h", " -H ", "/help", "--help", "-?"}) {
    for (char switch_character : {'/', '-'}) {
      const std::string hint = linux_habit_hint(command, switch_character);
      EXPECT_NE(hint.find("velta-copy --help"), std::string::npos) << command;
    }
  }
  // Only the whole command: a name that happens to be -h is a name.
  EXPECT_EQ(linux_habit_hint("-h kopi", '/'), "");
}

TEST(Hints, TheUsersTextIsShownWithoutItsControlCharacters) {
  const std::string hint = linux_habit_hint("./\x1b]0;x\x07.txt", '/');
  ASSERT_NE(hint, "");
  EXPECT_EQ(hint.find('\x1b'), std::string::npos);
  EXPECT_EQ(hint.find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace velta
