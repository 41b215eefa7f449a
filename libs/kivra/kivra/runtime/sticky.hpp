#pragma once
// What the view asked the scroll views to do with its elements between frames: keep an element
// in place while content above it changes, and bring an element into view.

#include <optional>
#include <string>

namespace kivra::runtime::sticky {

struct Keep {
  std::string key;        // the element's key path
  std::string container;  // the scroll view's key path
  float expected = 0.0F;  // the element's offset from the container's top when the record was made
};

struct Reveal {
  std::string key;        // answered by `Node::named`
  std::string container;  // the scroll view's key path
  std::optional<std::string> scope;  // the target's parent must lie in it
  bool centre = false;    // centre the target, else bring it to the nearest edge
  bool settled = false;   // the last iteration found the target in place, nothing gliding
};

}  // namespace kivra::runtime::sticky
