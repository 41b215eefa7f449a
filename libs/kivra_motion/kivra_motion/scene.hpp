#pragma once
// The motion state of a window's nodes. This least form keeps the pixel scale, the nodes that
// were unmounted and an optional trace of note lines; every motion answers at once (nothing is
// ever pending).

#include <optional>
#include <string>
#include <vector>

#include "kivra_motion/props.hpp"

namespace kivra_motion::scene {

struct Trace {
  std::vector<std::string> notes;
};

class Scene {
 public:
  void set_pixel_scale(float scale) { pixel_scale_ = scale; }
  float pixel_scale() const { return pixel_scale_; }
  void unmount(props::NodeId id) { unmounted_.push_back(id); }
  const std::vector<props::NodeId>& unmounted() const { return unmounted_; }
  bool animating() const { return false; }

  // Recorded only while tooling asks for it.
  std::optional<Trace> trace;

 private:
  float pixel_scale_ = 1.0F;
  std::vector<props::NodeId> unmounted_;
};

}  // namespace kivra_motion::scene
