#pragma once
// What the kit's widget tests read of the trees they build.

#include <functional>
#include <memory>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra_kit/actions.hpp"

namespace kivra_kit::testing {

// The first element keyed `key` in the tree, depth first; null when there is none.
inline const kivra::el::El* find(const kivra::el::El& e, std::string_view key) {
  if (e.key_text == key) return &e;
  for (const kivra::el::El& kid : e.kids) {
    if (const kivra::el::El* found = find(kid, key)) return found;
  }
  return nullptr;
}

inline actions::Action noop() {
  return std::make_shared<const std::function<void(kivra::el::handler_kinds::States&, kivra::el::handler_kinds::Tx&)>>(
      [](auto&, auto&) {});
}

}  // namespace kivra_kit::testing
