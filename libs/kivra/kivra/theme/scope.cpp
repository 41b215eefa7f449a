#include "kivra/theme/scope.hpp"

#include <utility>

namespace kivra::theme {

namespace {
thread_local std::optional<Appearance> in_effect;
}

Scope::Scope(Appearance appearance) : saved_(std::exchange(in_effect, appearance)) {}
Scope::~Scope() { in_effect = saved_; }

std::optional<Appearance> current() { return in_effect; }

}  // namespace kivra::theme
