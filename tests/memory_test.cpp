#include <gtest/gtest.h>

#include "base/memory.h"
#include "test_host.h"

namespace velta {
namespace {

using testing::Request;
using testing::TestHost;

TEST(TransferBuffer, GrowsToTheFullBufferAndShrinksBack) {
  TestHost host;
  set_host(&host);
  std::uint8_t* start = nullptr;
  std::uint16_t size = 1;
  grow_data_segment(&start, &size);
  EXPECT_EQ(size, 60416);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(host.memory_paragraphs(), 0x12E0);
  start[0] = 1;  // the whole buffer is the program's
  start[size - 1] = 2;
  shrink_data_segment();
  EXPECT_EQ(host.memory_paragraphs(), 0x420);

  std::uint8_t* again = nullptr;
  grow_data_segment(&again, &size);
  EXPECT_EQ(size, 60416);
  EXPECT_EQ(again, start);
}

TEST(TransferBuffer, RefusedGrowthGivesSizeZeroAndLeavesTheStart) {
  for (std::uint32_t bytes : {77311u, 16896u}) {
    TestHost host;
    host.set_memory(bytes);
    set_host(&host);
    std::uint8_t sentinel = 0;
    std::uint8_t* start = &sentinel;
    std::uint16_t size = 7;
    grow_data_segment(&start, &size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(start, &sentinel);
  }
  TestHost exact;
  exact.set_memory(77312);
  set_host(&exact);
  std::uint8_t* start = nullptr;
  std::uint16_t size = 0;
  grow_data_segment(&start, &size);
  EXPECT_EQ(size, 60416);
}

TEST(TransferBuffer, AFaultOnTheResizeIsARefusal) {
  TestHost host;
  host.fail(Request::Resize, 1, -ERR_NOT_ENOUGH_MEMORY);
  set_host(&host);
  std::uint8_t* start = nullptr;
  std::uint16_t size = 1;
  grow_data_segment(&start, &size);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(start, nullptr);
}

}  // namespace
}  // namespace velta
