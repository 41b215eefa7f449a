#include "kivra/runtime/system_settings.hpp"

#include <atomic>
#include <utility>

namespace kivra::runtime::system_settings {

namespace {
std::atomic<std::uint64_t> scroll_bar_hosts{0};
}

std::uint64_t ScrollBarHost::next_id() { return scroll_bar_hosts.fetch_add(1, std::memory_order_seq_cst); }

namespace {
thread_local std::optional<ScrollBarPreference> scroll_bars_in_effect;
}

ScrollBarScope::ScrollBarScope(ScrollBarPreference preference)
    : saved_(std::exchange(scroll_bars_in_effect, preference)) {}
ScrollBarScope::~ScrollBarScope() { scroll_bars_in_effect = saved_; }

std::optional<ScrollBarPreference> scroll_bars_in_build() { return scroll_bars_in_effect; }

}  // namespace kivra::runtime::system_settings
