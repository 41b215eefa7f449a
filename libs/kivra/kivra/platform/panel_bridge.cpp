#include "kivra/platform/panel_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kivra/gpu/process_state.hpp"

namespace kivra::platform::x11::panel_bridge {

std::atomic<std::uint64_t> repair_count{0};

namespace {
struct Registries {
  std::unordered_map<unsigned long, Source> sources;
  std::unordered_map<unsigned long, std::shared_ptr<PointerState>> pointers;
  std::unordered_set<unsigned long> repaired;
};
Registries& registries() {
  thread_local Registries kept;
  return kept;
}
}  // namespace

Bridge::Bridge(Bridge&& other) noexcept
    : has_pointer_(other.has_pointer_), view_(other.view_), window_(std::exchange(other.window_, 0)) {}

Bridge::~Bridge() {
  if (window_ == 0) return;
  Registries& r = registries();
  if (const auto it = r.sources.find(window_); it != r.sources.end()) {
    r.repaired.erase(it->second.panel);
    r.sources.erase(it);
  }
  if (has_pointer_) r.pointers.erase(view_);
}

std::optional<Bridge> install(unsigned long window, unsigned long panel, unsigned long view,
                              std::shared_ptr<PointerState> pointer, bool adopted) {
  Registries& r = registries();
  r.sources[window] = Source{view, panel, adopted};
  const bool has_pointer = pointer != nullptr;
  if (has_pointer) r.pointers[view] = std::move(pointer);
  return Bridge(has_pointer, view, window);
}

std::optional<Source> source(unsigned long window) {
  const Registries& r = registries();
  const auto it = r.sources.find(window);
  if (it == r.sources.end()) return std::nullopt;
  return it->second;
}

bool hit_test(unsigned long view, float x, float y) {
  const Registries& r = registries();
  const auto it = r.pointers.find(view);
  if (it == r.pointers.end()) return true;
  const PointerState& state = *it->second;
  if (state.captured() || state.input() == OverlayInput::All) return true;
  if (state.input() != OverlayInput::Regions) return false;
  return std::any_of(state.regions().begin(), state.regions().end(), [&](const Rect& rect) { return rect.contains(x, y); });
}

bool reattach(unsigned long /*panel*/) { return false; }

std::uint64_t repairs() { return repair_count.load(std::memory_order_relaxed); }

}  // namespace kivra::platform::x11::panel_bridge
