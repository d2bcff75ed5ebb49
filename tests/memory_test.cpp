/*
 * Checks that the data segment grows by a transfer buffer of 60416 bytes, shrinks back, and stays
 * as it was when the test host lacks the memory or fails the resize. The memory routines work on
 * whichever host was last set, so grow_on attaches one for the call and detaches it afterwards; a
 * shrink outside that helper needs the host attached again.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "base/memory.h"
#include "test_host.h"

namespace velta {
namespace {

using testing::Request;
using testing::TestHost;

// The buffer's start and size after a growth on the host, from a start and a
// size that show whether the growth changed them.
struct Growth {
  std::uint8_t* start;
  std::uint16_t size;
};

Growth grow_on(TestHost& host, std::uint8_t* start, std::uint16_t size) {
  set_host(&host);
  grow_data_segment(&start, &size);
  set_host(nullptr);
  return {start, size};
}

TEST(TransferBuffer, GrowsToTheFullBufferAndShrinksBack) {
  TestHost host;
  const Growth grown = grow_on(host, nullptr, 1);
  EXPECT_EQ(grown.size, 60416);
  ASSERT_NE(grown.start, nullptr);
  // The growth is 0x12E0 - 0x420 = 0xEC0 paragraphs of 16 bytes, which is the 60416 bytes
  // reported.
  EXPECT_EQ(host.memory_paragraphs(), 0x12E0);
  grown.start[0] = 1;  // the whole buffer is the program's
  grown.start[grown.size - 1] = 2;
  set_host(&host);
  shrink_data_segment();
  EXPECT_EQ(host.memory_paragraphs(), 0x420);

  const Growth again = grow_on(host, nullptr, 0);
  EXPECT_EQ(again.size, 60416);
  EXPECT_EQ(again.start, grown.start);
}

TEST(TransferBuffer, RefusedGrowthGivesSizeZeroAndLeavesTheStart) {
  const struct {
    const char* what;
    std::uint32_t memory_bytes;
    bool resize_fails;
  } cases[] = {
      {"one byte short of the buffer", 77311, false},
      {"no more than the program", 16896, false},
      {"a fault on the resize", 1u << 20, true},
  };
  for (const auto& c : cases) {
    TestHost host;
    host.set_memory(c.memory_bytes);
    if (c.resize_fails) host.fail(Request::Resize, 1, -ERR_NOT_ENOUGH_MEMORY);
    std::uint8_t sentinel = 0;
    const Growth grown = grow_on(host, &sentinel, 7);
    EXPECT_EQ(grown.size, 0) << c.what;
    EXPECT_EQ(grown.start, &sentinel) << c.what;
  }
  // The limit itself: 16896 bytes of program plus 60416 of buffer make 77312, so the 77311 above
  // falls one short.
  TestHost exact;
  exact.set_memory(77312);
  EXPECT_EQ(grow_on(exact, nullptr, 0).size, 60416);
}

}  // namespace
}  // namespace velta
