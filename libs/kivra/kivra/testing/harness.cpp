#include "kivra/testing/harness.hpp"

#include <cstdio>

namespace kivra::testing {

HarnessCore::HarnessCore(runtime::RuntimeCore& core) : core_(core) {
  core_.event_logging = true;
  // Window requests are served by the scripted host: titles are kept, close requests dropped.
  core_.serve_window_requests = [this](el::tx::Tx& tx) {
    if (tx.title) host.titles.push_back(*tx.title);
    if (tx.clipboard_write) host.clipboard = tx.clipboard_write;
  };
}

void HarnessCore::advance(double dt) { core_.advance(0.0, dt); }

void HarnessCore::advance(double motion_part, double rest_part) { core_.advance(motion_part, rest_part); }

std::string HarnessCore::arena_text() const {
  std::string out;
  for (const runtime::types::Node& n : core_.nodes) {
    const std::string parent = n.parented() ? std::to_string(n.parent) : "-";
    char box[96];
    std::snprintf(box, sizeof box, "(%g,%g,%g,%g)", n.box.x0, n.box.y0, n.box.x1, n.box.y1);
    out += (n.path ? *n.path : std::string()) + " key=" + n.key.value_or("-") + " id=" + std::to_string(n.id.value) +
           " parent=" + parent + " box=" + box + "\n";
  }
  return out;
}

}  // namespace kivra::testing
