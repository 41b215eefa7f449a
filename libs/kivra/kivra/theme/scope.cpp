#include "kivra/theme/scope.hpp"

#include <utility>

namespace kivra::theme {

namespace {
thread_local std::optional<Appearance> in_effect;
thread_local bool srgb_blending = false;
}  // namespace

AppearanceScope::AppearanceScope(Appearance appearance) : saved_(std::exchange(in_effect, appearance)) {}
AppearanceScope::~AppearanceScope() { in_effect = saved_; }

std::optional<Appearance> current() { return in_effect; }

Scope::Scope(bool blends) : saved_(std::exchange(srgb_blending, blends)) {}
Scope::~Scope() { srgb_blending = saved_; }

Scope scope(bool blends) { return Scope(blends); }
bool blends_srgb() { return srgb_blending; }

}  // namespace kivra::theme
