#pragma once
// The motion state of a window's nodes. This least form keeps the pixel scale, the clock, the
// nodes that are present or held leaving, the nodes that were unmounted, scalar values and an
// optional trace of note lines; every motion answers at once (an entry or exit is over as soon
// as it starts, nothing is ever pending).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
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
    leaving_.erase(id);
    frames_.erase(id.value);
    live_.erase(live_.lower_bound({id.value, 0}), live_.upper_bound({id.value, 0xFFFF}));
    unmounted_.push_back(id);
    ++departed_;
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

  // The scene's clock, handed over by the runtime every frame; motion samples at this time.
  void set_time(double time) { time_ = time; }
  double time() const { return time_; }

  // A node's phase: 0 absent, 1 present, 2 leaving (its exit plays; it is still drawn). Exits
  // here end at once, so a node leaves only while a caller holds it leaving.
  std::uint8_t phase(props::NodeId id) const {
    if (leaving_.contains(id)) return 2;
    return present_.contains(id) ? 1 : 0;
  }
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

  // Live values. Until the scene animates them, a bound value lands at once: the last value per
  // (node, channel) and the landed frame per node are kept for paint to read.
  struct Spring {
    float response = 0.0F;
    float damping = 0.0F;
  };
  void apply_live(props::NodeId id, std::uint16_t channel, std::uint8_t /*kind*/, std::optional<Spring> /*rise*/,
                  std::optional<Spring> /*fall*/, std::array<float, 4> value) {
    live_.insert_or_assign({id.value, channel}, value);
  }
  std::optional<std::array<float, 4>> live(props::NodeId id, std::uint16_t channel) const {
    const auto at = live_.find({id.value, channel});
    if (at == live_.end()) return std::nullopt;
    return at->second;
  }
  // A frame (x, y, width, height) placed at once, or drawn towards with a layout animation.
  void land_frame(props::NodeId id, std::array<float, 4> frame) { frames_.insert_or_assign(id.value, frame); }
  void set_frame_drawn(props::NodeId id, std::array<float, 4> frame, std::optional<Spring> /*animation*/) {
    land_frame(id, frame);
  }
  std::optional<std::array<float, 4>> landed_frame(props::NodeId id) const {
    const auto at = frames_.find(id.value);
    if (at == frames_.end()) return std::nullopt;
    return at->second;
  }

  // Recorded only while tooling asks for it.
  std::optional<Trace> trace;

 private:
  float pixel_scale_ = 1.0F;
  double time_ = 0.0;
  std::size_t departed_ = 0;
  std::unordered_set<props::NodeId, props::NodeIdHash> leaving_;
  std::map<std::pair<std::uint64_t, std::uint16_t>, float> tracks_;
  std::map<std::pair<std::uint64_t, std::uint16_t>, float> scalars_;
  std::map<std::pair<std::uint64_t, std::uint16_t>, std::array<float, 4>> live_;
  std::map<std::uint64_t, std::array<float, 4>> frames_;
  std::vector<props::NodeId> unmounted_;
  std::unordered_set<props::NodeId, props::NodeIdHash> present_;
  std::uint64_t entries_ = 0;
  std::uint64_t exits_ = 0;
  std::uint64_t changes_ = 0;
  bool reduced_motion_ = false;
};

}  // namespace kivra_motion::scene
