#include "kivra/gpu/testing/vulkan_fixture.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace kivra::gpu::testing {
namespace {

std::mutex messages_mutex;
std::vector<std::string> messages;

bool env_is_one(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

struct Opened {
  vk::Instance instance;
  vk::Adapter adapter;
  vk::Device device;
};

// Opened once; held until the process ends (reachable, so not a leak to the sanitizer).
std::expected<Opened, std::string>* opened = nullptr;

// An instance without layers, held for the process: it keeps the driver loaded, so that what the
// driver never frees is still found under its own name by the leak suppressions after a skip.
vk::Instance* driver_holder = nullptr;

// What the loader says while an open fails ("Found no drivers!") explains the reason the test
// skips or fails with; it is no fault of the code under test, so it is not counted.
std::unexpected<std::string> failed(std::string reason) {
  const std::lock_guard lock(messages_mutex);
  messages.clear();
  return std::unexpected(std::move(reason));
}

std::expected<Opened, std::string> open() {
  pin_lavapipe();
  if (auto bare = vk::Instance::open(); bare) driver_holder = new vk::Instance(std::move(*bare));
  vk::InstanceOptions options;
  options.validation = true;
  options.on_validation_message = [](std::string_view text) {
    const std::lock_guard lock(messages_mutex);
    messages.emplace_back(text);
  };
  auto instance = vk::Instance::open(std::move(options));
  if (!instance) return failed(instance.error().message());
  if (instance->enumerate_adapters().empty()) return failed("no Vulkan driver: install mesa-vulkan-drivers (lavapipe)");
  auto adapter = instance->request_adapter();
  auto device = adapter.request_device();
  return Opened{std::move(*instance), std::move(adapter), std::move(device)};
}

}  // namespace

void keep_connection(void* display) {
  if (display == nullptr) return;
  static auto* const kept = new std::vector<void*>;  // never destroyed: reachable at exit
  const std::lock_guard lock(messages_mutex);
  kept->push_back(display);
}

void pin_lavapipe() {
  if (std::getenv("VK_ICD_FILENAMES") != nullptr || std::getenv("VK_DRIVER_FILES") != nullptr) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/vulkan/icd.d", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("lvp_icd.")) {
      // Older loaders read the first name, newer ones the second.
      ::setenv("VK_ICD_FILENAMES", entry.path().c_str(), 1);
      ::setenv("VK_DRIVER_FILES", entry.path().c_str(), 1);
      return;
    }
  }
}

TextureDescriptor texture(Extent3d size, TextureFormat format, std::uint32_t usage, std::uint32_t mips) {
  TextureDescriptor out;
  out.size = size;
  out.format = format;
  out.usage = usage;
  out.mip_level_count = mips;
  return out;
}

BufferDescriptor buffer(std::uint64_t size, std::uint32_t usage) {
  BufferDescriptor out;
  out.size = size;
  out.usage = usage;
  return out;
}

ColorTargetState target(TextureFormat format) {
  ColorTargetState out;
  out.format = format;
  return out;
}

vk::RenderPassDescriptor clear_pass(const vk::TextureView& view, Color clear) {
  vk::RenderPassColorAttachment attachment;
  attachment.view = view;
  attachment.clear_value = clear;
  vk::RenderPassDescriptor out;
  out.color_attachments.emplace_back(std::move(attachment));
  return out;
}

TexelCopyBufferLayout rows(std::optional<std::uint32_t> bytes_per_row) {
  TexelCopyBufferLayout out;
  out.bytes_per_row = bytes_per_row;
  return out;
}

void GpuTest::SetUp() {
  if (opened == nullptr) opened = new std::expected<Opened, std::string>(open());
  if (!*opened) {
    if (env_is_one("KIVRA_REQUIRE_VULKAN")) FAIL() << opened->error();
    GTEST_SKIP() << opened->error();
  }
  instance = (*opened)->instance;
  adapter = (*opened)->adapter;
  device = (*opened)->device;
}

void GpuTest::TearDown() {
  if (device.state) device.poll(true);
  const std::lock_guard lock(messages_mutex);
  for (const auto& message : messages) ADD_FAILURE() << "Vulkan validation: " << message;
  messages.clear();
}

}  // namespace kivra::gpu::testing
