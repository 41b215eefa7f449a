#include "kivra/platform/scroll_bars.hpp"

#include <utility>

namespace kivra::platform::scroll_bars {

namespace {
thread_local std::optional<runtime::system_settings::ScrollBarPreference> in_effect;
}

Scope::Scope(runtime::system_settings::ScrollBarPreference preference)
    : saved_(std::exchange(in_effect, preference)) {}
Scope::~Scope() { in_effect = saved_; }

std::optional<runtime::system_settings::ScrollBarPreference> current() { return in_effect; }

}  // namespace kivra::platform::scroll_bars
