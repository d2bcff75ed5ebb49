#include <gtest/gtest.h>

#include <string>

#include "host/progress.h"

namespace velta::host {
namespace {

TEST(ProgressLine, NameAmountBarRateAndTimeLeftWithinTheColumns) {
  const std::string line = Progress::line("BIG.BIN", 1 << 30, 3ull << 30, 2.0, 80);
  EXPECT_EQ(line.rfind("BIG.BIN ", 0), 0u) << line;
  EXPECT_NE(line.find("1.0 GiB of 3.0 GiB"), std::string::npos) << line;
  EXPECT_NE(line.find(" 512.0 MiB/s "), std::string::npos) << line;
  EXPECT_NE(line.find(" 0:04 left"), std::string::npos) << line;
  EXPECT_NE(line.find(" [####........] "), std::string::npos) << line;
  EXPECT_EQ(line.size(), 79u) << line;
}

TEST(ProgressLine, TheBarKeepsItsPlaceAndLengthAsTheCopyGoesOn) {
  const std::string early = Progress::line("A.BIN", 1000, 5000000000, 1.5, 100);
  const std::string late = Progress::line("A.BIN", 4999999999, 5000000000, 9.0, 100);
  EXPECT_EQ(early.find('['), late.find('['));
  EXPECT_EQ(early.find(']'), late.find(']'));
  EXPECT_EQ(late.find('.', late.find('[')), late.find(']') - 1) << late;  // not yet whole
}

TEST(ProgressLine, EdgeCases) {
  // Nothing read yet: no rate, no time.
  EXPECT_NE(Progress::line("A", 0, 100, 1.0, 80).find("--:-- left"), std::string::npos);
  // A file that grew past its size: the bar is full, the time left none.
  const std::string grown = Progress::line("A", 200, 100, 1.0, 80);
  EXPECT_NE(grown.find("[###"), std::string::npos) << grown;
  EXPECT_EQ(grown.find("[#.", 0), std::string::npos) << grown;
  EXPECT_NE(grown.find("0:00 left"), std::string::npos) << grown;
  // Hours.
  EXPECT_NE(Progress::line("A", 1, 7201, 1.0, 80).find("2:00:00 left"), std::string::npos);
  // A narrow terminal: no bar, and never more than fits.
  for (std::size_t columns : {0u, 1u, 20u, 40u, 50u}) {
    const std::string line = Progress::line("KAPITEL1.TXT", 1 << 20, 1 << 30, 1.0, columns);
    EXPECT_LT(line.size(), columns == 0 ? 1 : columns) << columns;
    EXPECT_EQ(line.find('['), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace velta::host
