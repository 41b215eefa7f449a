// The pipeline cache file: written for its device when it closes or saves, read back by the next
// device, and a missing, foreign, damaged or oversized file only a start without it.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/file.hpp"
#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/gpu/vk/state.hpp"
#include "sum_comp.h"
#include "support/temp_dir.hpp"

namespace kivra::gpu::vk {
namespace {

namespace fs = std::filesystem;
using PipelineCache = testing::GpuTest;

void make_pipeline(const Device& device) {
  ComputePipelineDescriptor c;
  c.compute = {device.create_shader_module(sum_comp, "sum"), std::nullopt, {}};
  (void)device.create_compute_pipeline(c);
}

std::string contents(const fs::path& path) {
  auto read = base::file::read_file(path);
  return read ? *read : std::string();
}

// Whether `data` starts with the header of `adapter`'s device and driver.
::testing::AssertionResult written_for(const std::string& data, const Adapter& adapter) {
  VkPipelineCacheHeaderVersionOne header{};
  if (data.size() < sizeof header) return ::testing::AssertionFailure() << data.size() << " bytes";
  std::memcpy(&header, data.data(), sizeof header);
  const auto& properties = adapter.state->properties;
  if (header.vendorID != properties.vendorID || header.deviceID != properties.deviceID ||
      std::memcmp(header.pipelineCacheUUID, properties.pipelineCacheUUID, VK_UUID_SIZE) != 0) {
    return ::testing::AssertionFailure() << "the header names another device";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(PipelineCache, IsWrittenWhenTheDeviceClosesAndServesTheNextDevice) {
  const support::TempDir dir;
  const fs::path file = dir.path() / "not-yet" / "vulkan-pipelines";
  make_pipeline(adapter.request_device({.pipeline_cache = file}));
  ASSERT_TRUE(fs::exists(file)) << "the closed device left no file, nor its folder";
  EXPECT_TRUE(written_for(contents(file), adapter));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The next device starts from it and still makes its pipelines.
  const Device next = adapter.request_device({.pipeline_cache = file});
  make_pipeline(next);
  next.save_pipeline_cache();
  EXPECT_TRUE(written_for(contents(file), adapter));
}

TEST_F(PipelineCache, ADeviceThatMadeNoPipelineWritesNothing) {
  const support::TempDir dir;
  const fs::path file = dir.path() / "vulkan-pipelines";
  {
    const Device idle = adapter.request_device({.pipeline_cache = file});
    idle.save_pipeline_cache();
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(PipelineCache, AFileNotWrittenForThisDeviceIsIgnoredAndReplaced) {
  std::string valid;
  {
    const support::TempDir dir;
    make_pipeline(adapter.request_device({.pipeline_cache = dir.path() / "cache"}));
    valid = contents(dir.path() / "cache");
  }
  ASSERT_TRUE(written_for(valid, adapter));
  std::string other_driver = valid;
  other_driver[16] = static_cast<char>(other_driver[16] ^ 0xff);  // the first byte of the UUID
  std::string too_long_header = valid;
  too_long_header[0] = static_cast<char>(0x7f);  // a header size past the data
  std::string cut = valid.substr(0, 20);
  std::string garbage_after = valid + std::string(4096, '\xa5');
  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"empty", ""},
      {"text", "not a pipeline cache at all, just words\n"},
      {"another driver's header", other_driver},
      {"a header larger than the file", too_long_header},
      {"cut inside the header", cut},
      {"a valid header followed by garbage", garbage_after},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const support::TempDir dir;
    const fs::path file = dir.path() / "vulkan-pipelines";
    support::write_file(file, row.bytes);
    make_pipeline(adapter.request_device({.pipeline_cache = file}));
    EXPECT_TRUE(written_for(contents(file), adapter));
  }
}

TEST_F(PipelineCache, AFolderInTheFilesPlaceOnlyCostsTheCache) {
  const support::TempDir dir;
  const fs::path file = dir.path() / "vulkan-pipelines";
  fs::create_directories(file / "inside");
  make_pipeline(adapter.request_device({.pipeline_cache = file}));
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST_F(PipelineCache, DataOverTheLimitIsNeitherReadNorKept) {
  const support::TempDir dir;
  const fs::path file = dir.path() / "vulkan-pipelines";
  make_pipeline(adapter.request_device({.pipeline_cache = file}));
  ASSERT_TRUE(fs::exists(file));
  // Every cache holds at least its 32-byte header, over this limit: the file left by the last
  // run is removed rather than kept growing.
  make_pipeline(adapter.request_device({.pipeline_cache = file, .pipeline_cache_limit = 16}));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace kivra::gpu::vk
