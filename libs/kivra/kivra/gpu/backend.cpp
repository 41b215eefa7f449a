#include "kivra/gpu/backend.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "kivra/gpu/vk/device.hpp"

namespace kivra::gpu::backend {
namespace {

std::mutex choice_mutex;
std::optional<GpuBackend> recorded_choice;

std::mutex shortfall_mutex;
Features recorded_shortfall;
std::once_flag notice_once;

// The variable's value when it is one of the two this build recognises, read afresh each time.
std::optional<std::string_view> env_choice() {
  const char* value = std::getenv(ENV);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (text == "vulkan" || text == "metal") return text;
  return std::nullopt;
}

constexpr std::uint64_t OFFERED = feature::TIMESTAMP_QUERY | feature::IMMEDIATES;

}  // namespace

void set_app_choice(std::optional<GpuBackend> choice) {
  const std::lock_guard lock(choice_mutex);
  recorded_choice = choice;
}

std::optional<GpuBackend> app_choice() {
  const std::lock_guard lock(choice_mutex);
  return recorded_choice;
}

bool wants_metal() {
  if (env_choice()) return true;
  if (auto choice = app_choice()) return *choice == GpuBackend::Metal;
  return true;
}

bool gives_way(Features wanted) {
  const Features missing{wanted.native, wanted.webgpu & ~OFFERED};
  if (missing.empty()) return false;
  // An explicit choice is never overridden, so there is nothing to tell.
  if (env_choice() || app_choice()) return false;
  {
    const std::lock_guard lock(shortfall_mutex);
    recorded_shortfall = missing;
  }
  std::call_once(notice_once, [&] {
    std::fprintf(stderr, "kivra: the compositor wants %s, which Kivra's Vulkan backend lacks; drawing without them\n",
                 describe(missing).c_str());
  });
  return false;
}

bool serves(const vk::Device&, Features wanted) { return !gives_way(wanted); }

bool native(const vk::Device&) { return true; }

Features shortfall() {
  const std::lock_guard lock(shortfall_mutex);
  return recorded_shortfall;
}

std::string describe(const vk::Device& device) {
  std::string reason;
  if (auto env = env_choice()) {
    reason = std::string(ENV) + "=" + std::string(*env);
  } else if (auto choice = app_choice()) {
    reason = *choice == GpuBackend::Metal ? "App::gpu_backend chose it"
                                          : "App::gpu_backend chose Portable, which this build does not have";
  } else {
    reason = "the default";
  }
  return "Kivra's Vulkan backend on " + device.adapter_info().name + " (" + reason + ")";
}

}  // namespace kivra::gpu::backend
