#include "host/display_width.h"

#include <gtest/gtest.h>

namespace velta::host {
namespace {

TEST(DisplayWidth, ACharacterAColumnAWideOneTwo) {
  struct Case {
    const char* text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"BREV.TXT", 8},
      {"\xc3\xa6"
       "BLE.TXT",
       8},                                  // æ: two bytes, one column
      {"\xe6\x97\xa5\xe6\x9c\xac.TXT", 8},  // 日本: two columns each
      {"\xea\xb0\x80", 2},                  // Hangul
      {"\xef\xbc\xa1", 2},                  // a fullwidth A
      {"\xf0\x9f\x98\x80", 2},              // an emoji
      {"\xe2\x82\xac", 1},                  // €: narrow
      {"\xc3", 1},                          // a lead cut short: a byte, a column
      {"\xff\xfe", 2},                      // bytes that start nothing
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

}  // namespace
}  // namespace velta::host
