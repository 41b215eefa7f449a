// The device's pipeline cache and the file that carries it from one process to the next: a
// driver that compiles each pipeline's shaders (some tens of milliseconds each) then finds last
// run's code waiting.

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/durable.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "kivra/gpu/vk/state.hpp"

namespace kivra::gpu::vk {
namespace {

constexpr const char* kTarget = "kivra::gpu::vk::pipeline_cache";

// Whether `data` begins with the header a driver writes for this very device: Vulkan asks the
// driver to refuse data of another device or version, but not every driver checks well, so data
// of another GPU or driver never reaches it.
bool written_for(const std::string& data, const VkPhysicalDeviceProperties& properties) {
  VkPipelineCacheHeaderVersionOne header{};
  if (data.size() < sizeof header) return false;
  std::memcpy(&header, data.data(), sizeof header);
  return header.headerSize >= sizeof header && header.headerSize <= data.size() &&
         header.headerVersion == VK_PIPELINE_CACHE_HEADER_VERSION_ONE && header.vendorID == properties.vendorID &&
         header.deviceID == properties.deviceID &&
         std::memcmp(header.pipelineCacheUUID, properties.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

// Last run's data for `device`, or nothing: a missing, unreadable, oversized or foreign file is
// only a slower start.
std::string stored_data(const DeviceState& device) {
  if (!device.pipeline_cache_file) return {};
  auto read = base::file::read_regular_file(*device.pipeline_cache_file, device.pipeline_cache_limit);
  if (!read) {
    if (read.error().kind() != base::file::ErrorKind::not_found) {
      BASE_DEBUG(kTarget, "pipeline cache not read", {"error", read.error().message()});
    }
    return {};
  }
  if (!written_for(*read, device.adapter->properties)) {
    BASE_DEBUG(kTarget, "pipeline cache of another device or driver ignored",
               {"path", device.pipeline_cache_file->string()});
    return {};
  }
  return std::move(*read);
}

}  // namespace

VkPipelineCache open_pipeline_cache(DeviceState& device) {
  const std::string data = stored_data(device);
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  info.initialDataSize = data.size();
  info.pInitialData = data.empty() ? nullptr : data.data();
  VkPipelineCache cache = VK_NULL_HANDLE;
  if (vkCreatePipelineCache(device.device, &info, nullptr, &cache) == VK_SUCCESS) return cache;
  // A driver that took the header yet choked on the rest still makes an empty cache.
  info.initialDataSize = 0;
  info.pInitialData = nullptr;
  check(vkCreatePipelineCache(device.device, &info, nullptr, &cache), "a Vulkan pipeline cache");
  return cache;
}

void save_pipeline_cache(DeviceState& device) {
  if (!device.pipeline_cache_file || device.pipeline_cache == VK_NULL_HANDLE) return;
  // One save at a time: two would write the same data, and a late one must not undo a removal.
  const std::lock_guard lock(device.pipeline_cache_saving);
  if (device.pipelines_unsaved.exchange(0, std::memory_order_relaxed) == 0) return;
  const auto& path = *device.pipeline_cache_file;
  std::size_t size = 0;
  if (vkGetPipelineCacheData(device.device, device.pipeline_cache, &size, nullptr) != VK_SUCCESS) return;
  if (size > device.pipeline_cache_limit) {
    // Started afresh next time, the file keeps only the pipelines that run makes.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    BASE_DEBUG(kTarget, "pipeline cache over its limit, removed", {"bytes", size});
    return;
  }
  std::vector<unsigned char> data(size);
  // The cache may grow between the two calls; VK_INCOMPLETE then writes the part that fits, a
  // complete cache of fewer pipelines.
  if (vkGetPipelineCacheData(device.device, device.pipeline_cache, &size, data.data()) < VK_SUCCESS) return;
  data.resize(size);
  std::error_code made;
  std::filesystem::create_directories(path.parent_path(), made);
  // The driver checks the data it reads back, and the rename keeps the file whole: no sync.
  if (auto written = base::durable::write_atomic(path, data, {.mode = 0600, .sync = false}); !written) {
    BASE_DEBUG(kTarget, "pipeline cache not written", {"error", written.error().message()});
  }
}

void Device::save_pipeline_cache() const { vk::save_pipeline_cache(*state); }

}  // namespace kivra::gpu::vk
