// The arguments as the process list shows them once the tail is taken.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/arguments.h"

namespace velta::testing {
namespace {

// The argument area as the kernel lays it out: each argument and its NUL.
struct Arguments {
  explicit Arguments(const std::vector<std::string>& args) {
    for (const std::string& a : args) area += a + '\0';
    for (std::size_t at = 0; at < area.size(); at += std::strlen(&area[at]) + 1)
      pointers.push_back(&area[at]);
  }
  int argc() const { return static_cast<int>(pointers.size()); }
  std::string area;
  std::vector<char*> pointers;
};

TEST(HidePasswords, EveryPasswordPartGoesAndTheRestStays) {
  const struct {
    std::vector<std::string> args;
    std::string shown;  // the area afterwards, NUL as '|': as long as before
  } cases[] = {
      {{"velta-copy", "brev.txt;hemmelig"}, "velta-copy|brev.txt;|||||||||"},
      {{"velta-copy", "a.txt;pw b.txt;x"}, "velta-copy|a.txt; b.txt;||||"},
      {{"velta-copy", "a;pw+b;q,c;r=d;s e"}, "velta-copy|a;+b;,c;=d; e||||||"},
      {{"velta-copy", "a.txt;pw/v", "d:\\b.txt"}, "velta-copy|a.txt;|||||d:\\b.txt|"},
      {{"velta-copy", "a.txt", "b.txt;geheim"}, "velta-copy|a.txt|b.txt;|||||||"},
      {{"velta-copy", ";", "x;;y"}, "velta-copy|;|x;|||"},
      {{"velta-copy", "no password here"}, "velta-copy|no password here|"},
      // The program's own name is no name of the command.
      {{"./odd;name", "a;b"}, "./odd;name|a;||"},
  };
  for (const auto& c : cases) {
    Arguments a(c.args);
    host::hide_passwords(a.argc(), a.pointers.data());
    std::string shown = a.area;
    for (char& ch : shown)
      if (ch == '\0') ch = '|';
    EXPECT_EQ(shown, c.shown) << c.args[1];
  }
}

}  // namespace
}  // namespace velta::testing
