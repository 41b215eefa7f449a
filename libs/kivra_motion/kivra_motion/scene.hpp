#pragma once
// The motion state of a window's nodes. This least form keeps the pixel scale, the clock, the
// nodes that are present or held leaving, the nodes that were unmounted, scalar values and an
// optional trace of note lines; every motion answers at once (an entry or exit is over as soon
// as it starts, nothing is ever pending). The commit's calls are counted and, while `calls` is
// recording, logged per node id.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kivra_motion/props.hpp"
#include "kivra_motion/transition.hpp"

namespace kivra_motion::scene {

struct Trace {
  std::vector<std::string> notes;
};

// Where a node is in its life: not in the scene, shown, or kept while its exit runs.
enum class Phase : std::uint8_t { Absent, Present, Leaving };

// A box in window points.
struct Frame {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// How a node's box moves to a new place: at once (kind 3) or on a spring.
struct LayoutAnim {
  std::uint8_t kind = 0;
  float response = 0.0F;
  float damping = 0.0F;
  bool width_leads = false;
};

// What a node enters with: where it lands, under which parent, and the state it comes from.
struct PresenceRecord {
  Frame frame;
  std::optional<props::NodeId> parent;
  float opacity = 1.0F;
  transition::Presence from;
};

// One call a commit made, kept while `calls` is recording. `animated`: the call moves the node on
// a spring, or (for a removal) gives it an exit transition.
struct Call {
  props::NodeId id;
  const char* what = "";
  bool animated = false;
};

class Scene {
 public:
  void set_pixel_scale(float scale) { pixel_scale_ = scale; }
  float pixel_scale() const { return pixel_scale_; }
  void unmount(props::NodeId id) {
    present_.erase(id);
    leaving_.erase(id);
    unmounted_.push_back(id);
    ++departed_;
    note(id, "unmount", false);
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
  // The end of an exit: the node is gone.
  void forget(props::NodeId id) { leaving_.erase(id); }
  void change(props::NodeId id) {
    ++changes_;
    note(id, "change", false);
  }

  // The calls of the commit's presence and property sync. This least form answers at once: an
  // inserted node is present, and a removed one is gone in the same commit.
  void insert_delayed(props::NodeId id, const PresenceRecord&, bool animate) {
    present_.insert(id);
    ++entries_;
    note(id, "insert_delayed", animate);
  }
  void land_waiting(props::NodeId id) { note(id, "land_waiting", false); }
  void set_ride_trailing(props::NodeId id, std::uint8_t) { note(id, "set_ride_trailing", false); }
  void set_transition(props::NodeId id, const transition::Transition&) { note(id, "set_transition", false); }
  void set_frame_drawn(props::NodeId id, const Frame&, const LayoutAnim& anim) {
    note(id, "set_frame_drawn", anim.kind != 3);
  }
  // A property's resting value, or its target reached on the node's spring.
  void set_base(props::NodeId id, std::uint8_t, const std::array<float, 4>&) { note(id, "set_base", false); }
  void animate(props::NodeId id, std::uint8_t, const std::array<float, 4>&, float, float) {
    note(id, "animate", true);
  }
  // Starts a node's exit; answers whether it stays while it leaves.
  bool remove(props::NodeId id, const transition::Transition* exit) {
    present_.erase(id);
    ++exits_;
    note(id, "remove", exit != nullptr);
    if (!keep_leaving) return false;
    leaving_.insert(id);
    return true;
  }
  Phase phase(props::NodeId id) const {
    if (leaving_.contains(id)) return Phase::Leaving;
    return present_.contains(id) ? Phase::Present : Phase::Absent;
  }
  // Whether the scene would report a value still moving for the node: never in this form.
  bool pending(props::NodeId) const { return false; }
  // Set by tests: removed nodes stay leaving, as a scene with exits keeps them.
  bool keep_leaving = false;
  // Recorded only while a test asks for it.
  std::optional<std::vector<Call>> calls;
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

  // The scene's clock, handed over by the runtime every frame; motion samples at this time.
  void set_time(double time) { time_ = time; }
  double time() const { return time_; }

  // Exits here end at once, so a node leaves only while a caller holds it leaving (or the scene
  // keeps removed nodes leaving).
  void hold_leaving(props::NodeId id) {
    if (present_.contains(id)) leaving_.insert(id);
  }
  // Ends the exit of a leaving node: it departs and the next frame's sweep removes it.
  void end_exit(props::NodeId id) {
    if (leaving_.erase(id) != 0) unmount(id);
  }
  bool contains(props::NodeId id) const { return present_.contains(id); }

  // What one frame of the scene reports: how many nodes departed since the last report and
  // whether anything still animates.
  struct FrameReport {
    std::size_t departed = 0;
    bool busy = false;
  };
  FrameReport frame() { return FrameReport{std::exchange(departed_, 0), animating()}; }

  // Scalar properties by (node, channel): whether a track runs and the value set at once.
  bool has_track(props::NodeId id, std::uint16_t channel) const { return tracks_.contains({id.value, channel}); }
  void start_track(props::NodeId id, std::uint16_t channel) { tracks_.insert_or_assign({id.value, channel}, 0.0F); }
  void set_scalar(props::NodeId id, std::uint16_t channel, std::uint8_t /*kind*/, float value) {
    scalars_.insert_or_assign({id.value, channel}, value);
  }
  std::optional<float> scalar(props::NodeId id, std::uint16_t channel) const {
    const auto at = scalars_.find({id.value, channel});
    if (at == scalars_.end()) return std::nullopt;
    return at->second;
  }

  // Recorded only while tooling asks for it.
  std::optional<Trace> trace;

 private:
  void note(props::NodeId id, const char* what, bool animated) {
    if (calls) calls->push_back(Call{id, what, animated});
  }
  float pixel_scale_ = 1.0F;
  double time_ = 0.0;
  std::size_t departed_ = 0;
  std::unordered_set<props::NodeId, props::NodeIdHash> leaving_;
  std::map<std::pair<std::uint64_t, std::uint16_t>, float> tracks_;
  std::map<std::pair<std::uint64_t, std::uint16_t>, float> scalars_;
  std::vector<props::NodeId> unmounted_;
  std::unordered_set<props::NodeId, props::NodeIdHash> present_;
  std::uint64_t entries_ = 0;
  std::uint64_t exits_ = 0;
  std::uint64_t changes_ = 0;
  bool reduced_motion_ = false;
};

}  // namespace kivra_motion::scene
