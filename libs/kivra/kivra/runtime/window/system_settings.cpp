#include "kivra/runtime/window/system_settings.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "kivra/gpu/process_state.hpp"

namespace kivra::runtime::system_settings {

std::atomic<std::uint64_t> scroll_bar_hosts{0};

namespace {
thread_local std::optional<std::pair<ScrollBarPrefs, std::uint64_t>> scroll_bars_in_effect;

struct Cache {
  std::mutex mutex;
  std::optional<ScrollBarPrefs> prefs;
};
Cache& cache() {
  static Cache c;
  return c;
}
}  // namespace

std::uint64_t ScrollBarHost::next_id() { return scroll_bar_hosts.fetch_add(1, std::memory_order_seq_cst); }

ScrollBarScope::ScrollBarScope(std::optional<ScrollBarPrefs> prefs, std::uint64_t runtime_id)
    : saved_(scroll_bars_in_effect) {
  if (prefs) {
    scroll_bars_in_effect = std::pair{*prefs, runtime_id};
  } else {
    scroll_bars_in_effect.reset();
  }
}
ScrollBarScope::~ScrollBarScope() { scroll_bars_in_effect = saved_; }

std::optional<std::pair<ScrollBarPrefs, std::uint64_t>> scroll_bars_in_build() { return scroll_bars_in_effect; }

std::optional<ScrollBarPrefs> cached_scroll_bars() {
  const std::lock_guard lock(cache().mutex);
  return cache().prefs;
}

void store_scroll_bars(ScrollBarPrefs prefs) {
  const std::lock_guard lock(cache().mutex);
  cache().prefs = prefs;
}

void forget_scroll_bars() {
  const std::lock_guard lock(cache().mutex);
  cache().prefs.reset();
}

}  // namespace kivra::runtime::system_settings
