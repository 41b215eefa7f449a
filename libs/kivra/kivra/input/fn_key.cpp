#include "kivra/input/fn_key.hpp"

#include <utility>

namespace kivra::input::fn_key {

std::optional<FnKey> FnKey::new_() { return std::nullopt; }

FnKey FnKey::scripted() { return FnKey(); }

std::vector<bool> FnKey::take() { return std::exchange(*states_, {}); }

}  // namespace kivra::input::fn_key
