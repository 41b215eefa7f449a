#pragma once
// The motion state of a window's nodes. This least form keeps the pixel scale, the nodes that
// are present, the nodes that were unmounted and an optional trace of note lines; every motion
// answers at once (an entry or exit is over as soon as it starts, nothing is ever pending).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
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
  void unmount(props::NodeId id) {
    present_.erase(id);
    unmounted_.push_back(id);
  }
  const std::vector<props::NodeId>& unmounted() const { return unmounted_; }
  bool animating() const { return false; }

  // Presence. A node enters when a commit first shows it and leaves when a commit drops it; a
  // change hands the node's new box or visuals over. Paint draws only present nodes.
  void enter(props::NodeId id) {
    present_.insert(id);
    ++entries_;
  }
  void leave(props::NodeId id) {
    present_.erase(id);
    ++exits_;
  }
  void change(props::NodeId) { ++changes_; }
  bool present(props::NodeId id) const { return present_.contains(id); }
  std::size_t present_count() const { return present_.size(); }
  // What commits have told the scene so far, for tools and tests.
  std::uint64_t entries() const { return entries_; }
  std::uint64_t exits() const { return exits_; }
  std::uint64_t changes() const { return changes_; }

  // Set by a forced commit that animates, read while the commit hands the scene frames.
  bool fresh_commit = false;
  void set_reduced_motion(bool on) { reduced_motion_ = on; }
  bool reduced_motion() const { return reduced_motion_; }

  // Recorded only while tooling asks for it.
  std::optional<Trace> trace;

 private:
  float pixel_scale_ = 1.0F;
  std::vector<props::NodeId> unmounted_;
  std::unordered_set<props::NodeId, props::NodeIdHash> present_;
  std::uint64_t entries_ = 0;
  std::uint64_t exits_ = 0;
  std::uint64_t changes_ = 0;
  bool reduced_motion_ = false;
};

}  // namespace kivra_motion::scene
