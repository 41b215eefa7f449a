#include "kivra/gpu/staging.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "kivra/gpu/testing/vulkan_fixture.hpp"

namespace kivra::gpu::staging {
namespace {

std::atomic<bool> accepting{false};

// The process has one hook; it writes directly only while a test asks it to.
bool test_hook(const vk::Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) {
  return accepting.load() && vk::direct_write(buffer, offset, data);
}
bool declining_hook(const vk::Buffer&, std::uint64_t, std::span<const std::byte>) { return false; }

class Belt : public testing::GpuTest {
 protected:
  void SetUp() override {
    testing::GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    set_direct(test_hook);
    accepting = false;
    belt.emplace(device, device.queue());
  }
  vk::Buffer destination(std::uint64_t size) {
    return device.create_buffer(testing::buffer(size, buffer_usage::COPY_DST | buffer_usage::MAP_READ));
  }
  std::vector<std::byte> pattern(std::size_t size) {
    std::vector<std::byte> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::byte>(i * 7 + 1);
    return out;
  }
  void flush_and_wait() {
    auto encoder = device.create_command_encoder();
    belt->flush(encoder);
    device.queue().submit({encoder.finish()});
    device.poll(true);
  }
  std::optional<Staging> belt;
};

TEST_F(Belt, BufferWritesShareChunksAt8ByteStarts) {
  auto target = destination(64);
  belt->write_buffer(target, 0, {});
  EXPECT_TRUE(belt->snapshot().active.empty());
  EXPECT_FALSE(belt->snapshot().dirty);

  const auto data = pattern(16);
  belt->write_buffer(target, 0, std::span(data).first(4));
  belt->write_buffer(target, 4, std::span(data).subspan(4, 4));
  auto snapshot = belt->snapshot();
  ASSERT_EQ(snapshot.active.size(), 1u);
  EXPECT_EQ(snapshot.active[0].size, 131072u);
  ASSERT_EQ(snapshot.pending.size(), 2u);
  EXPECT_EQ(snapshot.pending[0].source_offset, 0u);
  EXPECT_EQ(snapshot.pending[1].source_offset, 8u);

  belt->write_buffer(target, 8, std::span(data).subspan(8, 5));
  snapshot = belt->snapshot();
  EXPECT_EQ(snapshot.active[0].cursor, 16u + 8u) << "5 bytes reserve 8 from the next 8-byte start";
  EXPECT_EQ(snapshot.pending[2].size, 5u);
  flush_and_wait();
  const auto landed = target.mapped_range(0, 64);
  EXPECT_EQ(std::memcmp(landed.data(), data.data(), 13), 0);
  EXPECT_EQ(landed[13], std::byte{0}) << "only the 5 bytes are copied";
}

TEST_F(Belt, LargeWritesGetAPowerOfTwoChunk) {
  auto target = destination(200000);
  belt->write_buffer(target, 0, pattern(200000));
  ASSERT_EQ(belt->snapshot().active.size(), 1u);
  EXPECT_EQ(belt->snapshot().active[0].size, 262144u);
}

TEST_F(Belt, TextureRowsArePaddedTo256Bytes) {
  auto texture = device.create_texture(
      testing::texture({100, 3, 1}, TextureFormat::Rgba8Unorm, usage::COPY_DST | usage::COPY_SRC));
  const auto data = pattern(1200);
  belt->write_texture_rows(texture, 0, data);
  auto snapshot = belt->snapshot();
  ASSERT_EQ(snapshot.pending.size(), 1u);
  EXPECT_EQ(snapshot.pending[0].rows, 3u);
  EXPECT_EQ(snapshot.pending[0].bytes_per_row, 512u);
  EXPECT_EQ(snapshot.staged, 1536u);
  flush_and_wait();

  auto readback = destination(512 * 3);
  auto encoder = device.create_command_encoder();
  encoder.copy_texture_to_buffer(texture, 0, {}, readback, testing::rows(512), {100, 3, 1});
  device.queue().submit({encoder.finish()});
  device.poll(true);
  const auto rows = readback.mapped_range(0, 512 * 3);
  for (std::size_t row = 0; row < 3; ++row) {
    EXPECT_EQ(std::memcmp(rows.data() + row * 512, data.data() + row * 400, 400), 0) << "row " << row;
  }
}

TEST_F(Belt, TextureRowsStageOnlyWholeRows) {
  auto narrow = device.create_texture(testing::texture({64, 8, 1}, TextureFormat::Rgba8Unorm, usage::COPY_DST));
  belt->write_texture_rows(narrow, 0, pattern(255));
  EXPECT_TRUE(belt->snapshot().pending.empty());
  EXPECT_FALSE(belt->snapshot().dirty);
  belt->write_texture_rows(narrow, 2, pattern(640));
  const auto snapshot = belt->snapshot();
  ASSERT_EQ(snapshot.pending.size(), 1u);
  EXPECT_EQ(snapshot.pending[0].rows, 2u);
  EXPECT_EQ(snapshot.pending[0].first_row, 2u);
  EXPECT_EQ(snapshot.pending[0].bytes_per_row, 256u) << "a 64-pixel row needs no padding: one copy";
  belt->submit();
}

TEST_F(Belt, ReturnedChunksAreKeptWithinTheFreeListsBounds) {
  auto target = destination(2097152);
  const auto chunk = pattern(131072);
  for (int i = 0; i < 9; ++i) belt->write_buffer(target, 0, chunk);
  belt->write_buffer(target, 0, pattern(2097152));
  ASSERT_EQ(belt->snapshot().active.size(), 10u);
  flush_and_wait();
  EXPECT_TRUE(belt->snapshot().active.empty());
  belt->write_buffer(target, 0, pattern(4));
  const auto snapshot = belt->snapshot();
  ASSERT_EQ(snapshot.active.size(), 1u);
  EXPECT_EQ(snapshot.active[0].size, 131072u) << "a returned chunk is reused";
  EXPECT_EQ(snapshot.free.size(), 7u) << "eight of the nine small chunks kept, the 2 MiB one released";
  EXPECT_EQ(belt->lost(), 0u);
  belt->submit();
}

TEST_F(Belt, PastSixteenMegabytesThePendingCopiesAreSubmittedFirst) {
  auto texture = device.create_texture(testing::texture({1024, 1025, 1}, TextureFormat::Rgba32Float, usage::COPY_DST));
  belt->write_texture_rows(texture, 0, pattern(16777216));
  EXPECT_EQ(belt->snapshot().pending.size(), 1u);
  const std::uint64_t before = device.last_submitted();
  belt->write_texture_rows(texture, 1024, pattern(16384));
  EXPECT_GT(device.last_submitted(), before);
  const auto snapshot = belt->snapshot();
  ASSERT_EQ(snapshot.pending.size(), 1u);
  EXPECT_EQ(snapshot.staged, 16384u);
  belt->submit();
  device.poll(true);
}

TEST_F(Belt, FlushAfterRecordStillClosesTheChunks) {
  auto target = destination(16);
  belt->write_buffer(target, 0, pattern(16));
  auto encoder = device.create_command_encoder();
  belt->record(encoder);
  auto snapshot = belt->snapshot();
  EXPECT_TRUE(snapshot.pending.empty());
  EXPECT_EQ(snapshot.active.size(), 1u);
  EXPECT_TRUE(snapshot.dirty);
  belt->flush(encoder);
  snapshot = belt->snapshot();
  EXPECT_TRUE(snapshot.active.empty());
  EXPECT_FALSE(snapshot.dirty);
  device.queue().submit({encoder.finish()});
  device.poll(true);
  EXPECT_EQ(std::memcmp(target.mapped_range(0, 16).data(), pattern(16).data(), 16), 0);
}

TEST_F(Belt, TheDirectHookWritesWithoutStagingAndTheFirstOneStays) {
  set_direct(declining_hook);
  accepting = true;
  auto target = destination(16);
  belt->write_buffer(target, 0, pattern(16));
  accepting = false;
  const auto snapshot = belt->snapshot();
  EXPECT_FALSE(snapshot.dirty);
  EXPECT_TRUE(snapshot.active.empty());
  EXPECT_EQ(std::memcmp(target.mapped_range(0, 16).data(), pattern(16).data(), 16), 0);
  auto encoder = device.create_command_encoder();
  belt->flush(encoder);
  EXPECT_FALSE(encoder.recording());
}

TEST_F(Belt, ChunksWhoseSubmissionNeverRunsAreCountedLost) {
  auto target = destination(16);
  belt->write_buffer(target, 0, pattern(16));
  {
    auto encoder = device.create_command_encoder();
    belt->flush(encoder);
    auto dropped = encoder.finish();
  }
  EXPECT_EQ(belt->lost(), 1u);
  belt->write_buffer(target, 0, pattern(16));
  EXPECT_EQ(belt->snapshot().active.size(), 1u) << "the belt goes on with a new chunk";
  flush_and_wait();
  EXPECT_EQ(belt->lost(), 1u);
}

}  // namespace
}  // namespace kivra::gpu::staging
