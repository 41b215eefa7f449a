#pragma once
// A question a handler puts to its window's element registry: which element lies under a point.
// The registry answers it after the turn, through a one-shot callback that gets the same
// transaction.

#include <optional>
#include <string>

#include "kivra/render/one_shot.hpp"

namespace kivra::states {
class States;
}
namespace kivra::el::tx {
class Tx;
}

namespace kivra::el::pick {

// The element a pick found: its path and its key.
struct Picked {
  std::string path;
  std::optional<std::string> key;
  friend bool operator==(const Picked&, const Picked&) = default;
};

// The answer to a pick: the element found, none when no element takes the point.
using PickAnswer = OneShot<void(states::States&, std::optional<Picked>, tx::Tx&)>;

struct PickRequest {
  // The element searched under, by a selector (a key, or key segments joined by "/"); none: the
  // whole window.
  std::optional<std::string> scope;
  PickAnswer answer;
  float x = 0.0F;  // window points
  float y = 0.0F;
  bool transparent = false;  // an element drawn fully transparent may be picked
};

}  // namespace kivra::el::pick
