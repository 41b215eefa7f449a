#include "kivra/render/readback.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kivra::readback {
namespace {

TEST(ReadbackRing, ThreeUnmappedBuffersOfThePaddedFrame) {
  struct Row {
    std::uint32_t width;
    std::uint32_t padded;
  };
  for (const Row row : {Row{1, 256}, Row{64, 256}, Row{65, 512}, Row{1920, 7680}, Row{0, 0}}) {
    EXPECT_EQ(padded_bytes_per_row(row.width), row.padded) << row.width;
  }
  std::vector<BufferRequest> asked;
  int next = 0;
  const auto ring = make_ring<int>(
      [&](const BufferRequest& request) {
        asked.push_back(request);
        return next++;
      },
      padded_bytes_per_row(1000), 600);
  ASSERT_EQ(asked.size(), 3U);
  for (const auto& request : asked) {
    EXPECT_EQ(request, (BufferRequest{"readback ring", 4096ULL * 600, map_read | copy_destination, false}));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ring[i].buffer, i);
    ASSERT_TRUE(ring[i].mapped);
    EXPECT_FALSE(ring[i].mapped->load());
  }
  EXPECT_NE(ring[0].mapped, ring[1].mapped);  // each slot has its own state
  EXPECT_EQ(ring_buffer_request(padded_bytes_per_row(8192), 70000).size, 32768ULL * 70000);
}

}  // namespace
}  // namespace kivra::readback
