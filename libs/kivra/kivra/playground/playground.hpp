#pragma once
// A window's playground state as the runtime serves it. This least form records the requests it
// serves and reports them served, with the fields the rebuild reads and writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra/playground/request.hpp"

namespace kivra::playground {

struct Playground {
  bool open = false;
  std::vector<Request> queue;
  std::vector<Request> served;
  std::optional<std::string> focus_path;
  float shared_value = 0.0F;  // shared with the window's state; a stage reset copies it
  bool story_animating = false;

  // Serves every queued request in order and empties the queue; true when any was served.
  bool serve_requests(double now);
};

}  // namespace kivra::playground
