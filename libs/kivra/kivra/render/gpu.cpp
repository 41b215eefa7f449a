#include "kivra/render/gpu.hpp"

#include "kivra/gpu/process_state.hpp"
#include "kivra/gpu/staging.hpp"
#include "kivra/render/pipeline_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/unicode_text.hpp"


namespace kivra::render {

std::atomic<bool> choice_logged{false};

std::atomic<bool> events_pending{false};

namespace {

// One lock for the GPU choice and device creation, and for the process's instance.
std::mutex& creation_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

bool presentable(gpu::Surface* surface, const gpu::vk::Adapter& adapter) {
  return surface == nullptr || surface->get_default_config(adapter, 1, 1).has_value();
}

struct Chosen {
  gpu::vk::Adapter adapter;
  pick::Reason reason = pick::Reason::lowest_power;
};

std::optional<gpu::PowerPreference> power_from_env() {
  const auto value = env("KIVRA_GPU_POWER");
  if (!value) return std::nullopt;
  if (*value == "low-power" || *value == "low") return gpu::PowerPreference::LowPower;
  if (*value == "high-performance" || *value == "high") return gpu::PowerPreference::HighPerformance;
  return std::nullopt;
}

std::expected<Chosen, GpuError> choose_adapter(const gpu::vk::Instance& instance, gpu::Surface* surface) {
  const auto name = env("KIVRA_GPU_ADAPTER");
  std::size_t enumerated = 0;
  std::optional<Chosen> chosen;
  if (name) {
    const auto adapters = instance.enumerate_adapters();
    enumerated = adapters.size();
    const std::string wanted = base::unicode::ascii_lower(*name);
    for (const auto& adapter : adapters) {
      if (!presentable(surface, adapter)) continue;
      if (base::unicode::ascii_lower(adapter.info().name).find(wanted) != std::string::npos) {
        chosen = Chosen{adapter, pick::Reason::adapter_variable};
        break;
      }
    }
    if (!chosen) {
      std::fprintf(stderr, "kivra: no GPU adapter matches KIVRA_GPU_ADAPTER=%s; choosing as usual\n",
                   base::unicode::debug_quoted(*name).c_str());
    }
  }
  if (!chosen) {
    if (instance.enumerate_adapters().empty()) {
      return std::unexpected(GpuError(GpuErrorKind::no_adapter, "no GPU adapter: no Vulkan device"));
    }
    if (const auto power = power_from_env()) {
      chosen = Chosen{instance.request_adapter(*power), pick::Reason::power_variable};
    } else {
      chosen = Chosen{instance.request_adapter(gpu::PowerPreference::LowPower), pick::Reason::lowest_power};
    }
  }
  pick::log_choice(chosen->adapter.info(), chosen->reason, name.has_value(), enumerated);
  return *chosen;
}

bool offers_translucency(gpu::Surface& surface, const gpu::vk::Adapter& adapter) {
  const auto caps = surface.get_capabilities(adapter);
  return std::ranges::any_of(caps.alpha_modes, [](gpu::CompositeAlphaMode mode) {
    return mode == gpu::CompositeAlphaMode::PreMultiplied || mode == gpu::CompositeAlphaMode::PostMultiplied ||
           mode == gpu::CompositeAlphaMode::Inherit;
  });
}

}  // namespace

gpu::vk::Adapter translucency::prefer(const gpu::vk::Instance& instance, gpu::Surface& surface,
                                      const gpu::vk::Adapter& current) {
  if (offers_translucency(surface, current)) return current;
  const auto wanted = env("KIVRA_GPU_ADAPTER");
  const std::string name = wanted ? base::unicode::ascii_lower(*wanted) : std::string();
  auto rank = [](gpu::DeviceType type) {
    switch (type) {
      case gpu::DeviceType::IntegratedGpu: return 0;
      case gpu::DeviceType::DiscreteGpu: return 1;
      case gpu::DeviceType::VirtualGpu: return 2;
      case gpu::DeviceType::Other: return 3;
      case gpu::DeviceType::Cpu: break;
    }
    return 4;
  };
  std::optional<gpu::vk::Adapter> best;
  int best_key = 5;
  for (const auto& adapter : instance.enumerate_adapters()) {
    const auto info = adapter.info();
    if (wanted && base::unicode::ascii_lower(info.name).find(name) == std::string::npos) continue;
    if (!presentable(&surface, adapter) || !offers_translucency(surface, adapter)) continue;
    const int key = rank(info.device_type);
    if (!best || key < best_key) {
      best = adapter;
      best_key = key;
    }
  }
  return best.value_or(current);
}

std::string_view pick::text(Reason reason) {
  switch (reason) {
    case Reason::adapter_variable: return "KIVRA_GPU_ADAPTER";
    case Reason::power_variable: return "KIVRA_GPU_POWER";
    case Reason::lowest_power: break;
  }
  return "lowest power";
}

void pick::log_choice(const gpu::AdapterInfo& info, Reason reason, bool adapter_variable_set, std::size_t enumerated) {
  const auto log = env("KIVRA_GPU_LOG");
  const bool wanted = (log && *log != "0") || (adapter_variable_set && enumerated > 1);
  if (!wanted || choice_logged.exchange(true)) return;
  std::fprintf(stderr, "kivra: GPU %s (kivra backend; %s, %s): %s\n", base::unicode::debug_quoted(info.name).c_str(), info.backend.c_str(),
               std::string(gpu::name(info.device_type)).c_str(), std::string(text(reason)).c_str());
}

void pick::reset_log_for_tests() { choice_logged.store(false); }

namespace {
std::optional<std::expected<gpu::vk::Instance, gpu::vk::InstanceError>>& opened_instance() {
  static auto* opened = new std::optional<std::expected<gpu::vk::Instance, gpu::vk::InstanceError>>();
  return *opened;
}
}  // namespace

std::expected<gpu::vk::Instance, gpu::vk::InstanceError> Gpu::instance_for(gpu::Features /*wanted*/) {
  const std::lock_guard lock(creation_lock());
  // Kivra's backend writes its own buffers in place where it can: the upload belt offers it each
  // buffer write first.
  gpu::staging::set_direct(&gpu::vk::direct_write);
  // The process's instance lives as long as the process: destroying it at exit would unload the
  // driver while a late thread may still use it, and the driver's own leaks would lose their names.
  auto& opened = opened_instance();
  if (!opened) opened = gpu::vk::Instance::open();
  return *opened;
}

void Gpu::release_instance() {
  const std::lock_guard lock(creation_lock());
  opened_instance().reset();
}

std::expected<SharedGpu, GpuError> Gpu::try_for(const gpu::vk::Instance& instance, gpu::Surface* surface,
                                                gpu::Features wanted, bool translucent) {
  const std::lock_guard lock(creation_lock());
  auto chosen = choose_adapter(instance, surface);
  if (!chosen) return std::unexpected(chosen.error());
  gpu::vk::Adapter adapter = chosen->adapter;
  if (surface != nullptr && translucent) adapter = translucency::prefer(instance, *surface, adapter);
  // A wanted feature the adapter lacks is dropped: the device lacks it too, and serves without.
  (void)wanted;
  auto device = adapter.request_device({.pipeline_cache = pipeline_cache_file()});
  if (!device.state) return std::unexpected(GpuError(GpuErrorKind::no_device, "no GPU device: the device did not open"));
  auto queue = device.queue();
  auto pipelines = PipelineStore::of(device);
  return std::make_shared<const Gpu>(Gpu{instance, adapter, std::move(device), std::move(queue), std::move(pipelines)});
}

std::optional<std::filesystem::path> pipeline_cache_file() {
  constexpr const char* kName = "vulkan-pipelines";
  if (auto dir = env("KIVRA_PIPELINE_CACHE_DIR"); dir && !dir->empty()) return std::filesystem::path(*dir) / kName;
  // Each program keeps its own: the file holds the pipelines of the shaders that program draws
  // with. Only an absolute XDG_CACHE_HOME counts, as the XDG rules say.
  const std::string program = program_invocation_short_name;
  if (auto xdg = env("XDG_CACHE_HOME"); xdg && xdg->starts_with('/')) return std::filesystem::path(*xdg) / program / kName;
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".cache" / program / kName;
  return std::nullopt;
}

std::weak_ptr<const Gpu>& shared_gpu() {
  // The hosts of one event loop all run on its thread; a test's loop on another thread shares
  // nothing with it.
  thread_local std::weak_ptr<const Gpu> shared;
  return shared;
}

namespace {
std::once_flag hook_once;
std::function<void(int)>* events_hook = nullptr;
}  // namespace

void gpu_events::set_hook(std::function<void(int)> hook) {
  std::call_once(hook_once, [&] { events_hook = new std::function<void(int)>(std::move(hook)); });
}

void gpu_events::starting() {
  events_pending.store(true, std::memory_order_release);
  if (events_hook != nullptr) (*events_hook)(STARTING);
}

void gpu_events::presented() {
  if (!events_pending.load(std::memory_order_acquire)) return;
  if (events_pending.exchange(false, std::memory_order_acq_rel) && events_hook != nullptr) (*events_hook)(PRESENTED);
}

}  // namespace kivra::render
