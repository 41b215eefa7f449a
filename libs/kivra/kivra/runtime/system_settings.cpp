#include "kivra/runtime/system_settings.hpp"

#include <atomic>

namespace kivra::runtime::system_settings {

namespace {
std::atomic<std::uint64_t> scroll_bar_hosts{0};
}

std::uint64_t ScrollBarHost::next_id() { return scroll_bar_hosts.fetch_add(1, std::memory_order_seq_cst); }

}  // namespace kivra::runtime::system_settings
