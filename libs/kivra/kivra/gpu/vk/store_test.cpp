// The buffer store's CPU writes and the queue's choice between them and the GPU-ordered path.

#include <gtest/gtest.h>

#include <cstring>

#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/state.hpp"

namespace kivra::gpu::vk {
namespace {

constexpr std::uint64_t NEVER = UINT64_MAX;

class BufferStore : public testing::GpuTest {
 protected:
  // Stands for submitted work that has not finished with the buffer's current backing.
  void hold(const Buffer& buffer) {
    const std::lock_guard lock(device.state->mutex);
    device.state->in_flight.emplace_back(NEVER, KeepList{buffer.state->store.current_backing()});
  }
  void release_holds() {
    if (!device.state) return;  // skipped: no device
    const std::lock_guard lock(device.state->mutex);
    std::erase_if(device.state->in_flight, [](const auto& entry) { return entry.first == NEVER; });
  }
  void TearDown() override {
    release_holds();
    testing::GpuTest::TearDown();
  }
  std::vector<std::byte> filled(std::size_t size, int value) { return std::vector<std::byte>(size, std::byte(value)); }
  int at(const Buffer& buffer, std::uint64_t offset) {
    return std::to_integer<int>(buffer.mapped_range(0, buffer.size())[offset]);
  }
};

TEST_F(BufferStore, WriteNobodyUsesGoesInPlace) {
  auto buffer = device.create_buffer(testing::buffer(64, buffer_usage::UNIFORM | buffer_usage::COPY_DST));
  const auto global = global_swaps();
  const auto* backing = buffer.state->store.current.get();
  device.queue().write_buffer(buffer, 0, filled(64, 7));
  EXPECT_EQ(buffer.swaps(), 0u);
  EXPECT_EQ(global_swaps(), global);
  EXPECT_EQ(buffer.state->store.current.get(), backing);
  EXPECT_EQ(at(buffer, 63), 7);
}

TEST_F(BufferStore, BusyWritesMoveToSparesThatTakeOverOnlyWhatTheyLack) {
  auto buffer = device.create_buffer(testing::buffer(64, buffer_usage::UNIFORM | buffer_usage::COPY_DST));
  auto& store = buffer.state->store;
  device.queue().write_buffer(buffer, 0, filled(64, 1));
  hold(buffer);
  const auto global = global_swaps();
  auto* first = store.current.get();
  device.queue().write_buffer(buffer, 0, filled(16, 2));
  EXPECT_EQ(buffer.swaps(), 1u);
  EXPECT_EQ(global_swaps(), global + 1);
  ASSERT_EQ(store.spares.size(), 1u);
  EXPECT_EQ(store.spares[0].backing.get(), first);
  EXPECT_EQ(store.spares[0].stamp, 1u);
  EXPECT_EQ(at(buffer, 0), 2);
  EXPECT_EQ(at(buffer, 16), 1) << "everything but the written range comes along";
  EXPECT_EQ(at(buffer, 63), 1);

  // The old backing is free again; the new one is busy. A write within the logged range takes
  // the spare and copies nothing: a mark left in the spare survives.
  release_holds();
  hold(buffer);
  first->contents[40] = std::byte{0xAB};
  device.queue().write_buffer(buffer, 0, filled(16, 3));
  EXPECT_EQ(store.current.get(), first);
  EXPECT_EQ(buffer.swaps(), 2u);
  EXPECT_EQ(at(buffer, 0), 3);
  EXPECT_EQ(at(buffer, 40), 0xAB);
}

TEST_F(BufferStore, ASpareOlderThanTheLogGetsAFullCopy) {
  auto buffer = device.create_buffer(testing::buffer(64, buffer_usage::UNIFORM | buffer_usage::COPY_DST));
  auto& store = buffer.state->store;
  hold(buffer);
  auto* spare = store.current.get();
  device.queue().write_buffer(buffer, 0, filled(4, 1));
  release_holds();
  // Nine writes in place: the log of eight no longer reaches back to the spare's stamp.
  for (int i = 0; i < 9; ++i) device.queue().write_buffer(buffer, 48, filled(4, 2));
  EXPECT_EQ(buffer.swaps(), 1u);
  hold(buffer);
  spare->contents[40] = std::byte{0xAB};
  device.queue().write_buffer(buffer, 0, filled(4, 3));
  EXPECT_EQ(store.current.get(), spare);
  EXPECT_EQ(at(buffer, 40), 0) << "the whole backing came over";
  EXPECT_EQ(at(buffer, 48), 2);
  EXPECT_EQ(at(buffer, 0), 3);
}

TEST_F(BufferStore, GpuOrderedWritesGoThroughTheUploadsInOrder) {
  auto buffer = device.create_buffer(testing::buffer(16, buffer_usage::UNIFORM | buffer_usage::COPY_DST));
  auto other = device.create_buffer(testing::buffer(16, buffer_usage::COPY_DST));
  hold(buffer);
  auto encoder = device.create_command_encoder();
  encoder.clear_buffer(other, 0);  // an encoder now records
  device.queue().write_buffer(buffer, 0, filled(16, 4));
  device.queue().write_buffer(buffer, 0, filled(8, 5));
  EXPECT_TRUE(buffer.gpu_ordered());
  EXPECT_EQ(buffer.swaps(), 0u);
  device.queue().submit({encoder.finish()});
  device.poll(true);
  EXPECT_EQ(at(buffer, 0), 5);
  EXPECT_EQ(at(buffer, 8), 4);
  device.queue().write_buffer(buffer, 0, filled(1, 6));
  EXPECT_TRUE(buffer.gpu_ordered()) << "the mark stays without an encoder";
  EXPECT_FALSE(direct_write(buffer, 0, filled(1, 7)));
  device.queue().submit({});
  device.poll(true);
  EXPECT_EQ(at(buffer, 0), 6);
}

TEST_F(BufferStore, WriteInPlaceWhileRecordingWhenNobodyHoldsTheBacking) {
  auto buffer = device.create_buffer(testing::buffer(16, buffer_usage::UNIFORM | buffer_usage::COPY_DST));
  auto other = device.create_buffer(testing::buffer(16, buffer_usage::COPY_DST));
  auto encoder = device.create_command_encoder();
  encoder.clear_buffer(other, 0);
  device.queue().write_buffer(buffer, 0, filled(16, 9));
  EXPECT_FALSE(buffer.gpu_ordered());
  EXPECT_EQ(at(buffer, 15), 9);
}

TEST_F(BufferStore, WritesMayEndAtTheBuffersEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto buffer = device.create_buffer(testing::buffer(16, buffer_usage::COPY_DST));
  device.queue().write_buffer(buffer, 12, filled(4, 1));
  EXPECT_EQ(at(buffer, 15), 1);
  EXPECT_DEATH(device.queue().write_buffer(buffer, 12, filled(5, 1)), "a write past the end of a buffer");
}

class GpuQueue : public testing::GpuTest {};

TEST_F(GpuQueue, WorkDoneAtValueZeroRunsAtTheNextPoll) {
  device.poll(true);
  bool done = false;
  const std::uint64_t last = device.last_submitted();
  device.queue().on_submitted_work_done([&] { done = true; });
  EXPECT_FALSE(done);
  device.poll();
  EXPECT_TRUE(done);
  EXPECT_EQ(device.last_submitted(), last);
}

TEST_F(GpuQueue, MapCallbacksWaitForTheirTimelineValue) {
  auto buffer = device.create_buffer(testing::buffer(16, buffer_usage::MAP_READ | buffer_usage::COPY_DST));
  auto encoder = device.create_command_encoder();
  encoder.clear_buffer(buffer, 0);
  const std::uint64_t value = device.queue().submit({encoder.finish()});
  bool mapped = false;
  buffer.map_async(MapMode::Read, [&](bool ok) { mapped = ok; });
  {
    // Tie the callback to the next value, which no work has signalled yet.
    const std::lock_guard lock(device.state->mutex);
    ASSERT_EQ(device.state->callbacks.back().first, value);
    device.state->callbacks.back().first = value + 1;
  }
  device.poll(true);
  EXPECT_FALSE(mapped) << "value " << value + 1 << " was never signalled";
  auto next = device.create_command_encoder();
  next.clear_buffer(buffer, 0);
  EXPECT_EQ(device.queue().submit({next.finish()}), value + 1);
  device.poll(true);
  EXPECT_TRUE(mapped);
}

TEST_F(GpuQueue, EmptyTextureWritesAndEmptyEncodersSubmitNothing) {
  device.poll(true);
  auto texture = device.create_texture(testing::texture({4, 4, 1}, TextureFormat::Rgba8Unorm, usage::COPY_DST));
  device.queue().submit({});  // the texture's zero fill
  const std::uint64_t last = device.last_submitted();
  const std::vector<std::byte> data(64);
  device.queue().write_texture(texture, 0, {}, data, testing::rows(16), {4, 4, 0});
  {
    const std::lock_guard lock(device.state->mutex);
    EXPECT_FALSE(device.state->uploads.has_value());
  }
  auto encoder = device.create_command_encoder();
  auto buffer = device.create_buffer(testing::buffer(16, buffer_usage::COPY_DST));
  encoder.clear_buffer(buffer, 16);
  EXPECT_FALSE(encoder.recording());
  auto finished = encoder.finish();
  EXPECT_TRUE(finished.empty());
  device.queue().submit({finished});
  EXPECT_EQ(device.last_submitted(), last);
}

TEST_F(GpuQueue, TextureWritesLandBeforeTheNextSubmission) {
  auto texture =
      device.create_texture(testing::texture({4, 4, 1}, TextureFormat::Rgba8Unorm, usage::COPY_DST | usage::COPY_SRC));
  std::vector<std::byte> data(64);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i);
  device.queue().write_texture(texture, 0, {}, data, testing::rows(16), {4, 4, 1});
  auto readback = device.create_buffer(testing::buffer(256 * 4, buffer_usage::MAP_READ | buffer_usage::COPY_DST));
  auto encoder = device.create_command_encoder();
  const auto regions = encoder.copy_texture_to_buffer(texture, 0, {}, readback, testing::rows(std::nullopt), {4, 4, 1});
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].bytes_per_row, 16u);
  device.queue().submit({encoder.finish()});
  device.poll(true);
  EXPECT_EQ(std::memcmp(readback.mapped_range(0, 64).data(), data.data(), 64), 0);
}

TEST_F(GpuQueue, TextureToTextureCopiesGoSliceBySlice) {
  auto from = device.create_texture(testing::texture({4, 4, 2}, TextureFormat::Rgba8Unorm, usage::COPY_DST | usage::COPY_SRC));
  auto to = device.create_texture(testing::texture({4, 4, 2}, TextureFormat::Rgba8Unorm, usage::COPY_DST | usage::COPY_SRC));
  std::vector<std::byte> data(128);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i + 1);
  device.queue().write_texture(from, 0, {}, data, testing::rows(16), {4, 4, 2});
  auto readback = device.create_buffer(testing::buffer(128, buffer_usage::MAP_READ | buffer_usage::COPY_DST));
  auto encoder = device.create_command_encoder();
  encoder.copy_texture_to_texture(from, 0, {}, to, 0, {}, {4, 4, 2});
  encoder.copy_texture_to_buffer(to, 0, {}, readback, testing::rows(std::nullopt), {4, 4, 2});
  device.queue().submit({encoder.finish()});
  device.poll(true);
  EXPECT_EQ(std::memcmp(readback.mapped_range(0, 128).data(), data.data(), 128), 0);
}

TEST_F(GpuQueue, ArrayCopiesGoOneLayerAfterAnother) {
  auto texture = device.create_texture(testing::texture({4, 4, 3}, TextureFormat::Rgba8Unorm, usage::COPY_SRC));
  auto readback = device.create_buffer(testing::buffer(64 * 3, buffer_usage::MAP_READ | buffer_usage::COPY_DST));
  auto encoder = device.create_command_encoder();
  const auto regions = encoder.copy_texture_to_buffer(texture, 0, {}, readback, testing::rows(std::nullopt), {4, 4, 3});
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[1].buffer_offset, 64u);
  EXPECT_EQ(regions[2].buffer_offset, 128u);
  device.queue().submit({encoder.finish()});
}

}  // namespace
}  // namespace kivra::gpu::vk
