#pragma once
// The commit's animate-from operations on the motion scene: a scalar or colour property moves
// from a known start to a new value with the element's own motion spec or its spring timing,
// and a property that need not move gets no track.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "kivra/render/color.hpp"
#include "kivra_motion/curve.hpp"
#include "kivra_motion/props.hpp"

namespace kivra_motion::scene {
class Scene;
}

namespace kivra::runtime::drivers {

// "scale" from 1 and "rotation" from 0: `start` seeds a property that has no track yet.
void animate_from(kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId id, std::uint16_t prop,
                  std::uint8_t unit, bool snap, const std::optional<kivra_motion::curve::Anim>& own, float target,
                  float start, float duration, float bounce);
// A colour property: created only when it must move, until then paint shows the style's colour.
void animate_color_from(kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId id, std::uint16_t prop,
                        const std::optional<color::Color>& start, const color::Color& target, bool snap, float duration,
                        float bounce);

// What the commit's reuse of runs of retained nodes asks of one node: the new record's and the
// previous record's facts, and the runtime's lists of nodes the current commit moved.
struct ReuseRecord {
  kivra_motion::props::NodeId id;
  std::array<float, 4> box{};  // x, y, width, height
  bool group_rest = false;     // its "group-rest" animates back to 1
  bool cold_parts = false;     // its cold part holds either optional part the test reads
  std::optional<float> swap_duration;  // of its text layout, negative for none; none without a layout
  std::uint64_t layout_identity = 0;
};
// The runtime's swap record of a node's text layout.
struct SwapRecord {
  std::uint32_t pending = 0;
  std::uint64_t layout_identity = 0;
};
struct ReuseLists {
  std::span<const kivra_motion::props::NodeId> travel_started;
  std::span<const kivra_motion::props::NodeId> ratio_changed;
  // The swap records of text layouts, by node.
  const std::unordered_map<kivra_motion::props::NodeId, SwapRecord, kivra_motion::props::NodeIdHash>* swaps = nullptr;
};

// Whether a retained node can be kept as it is: the same node in the same box, not moving, present,
// not resting its group, without cold motion, not moved by this commit and with a settled swap.
bool still_for_reuse(const kivra_motion::scene::Scene& scene, const ReuseRecord& now, const ReuseRecord& before,
                     bool check_motion, const ReuseLists& lists);
// Whether the node's text layout has no swap to finish: none asked for, or its record has no
// pending entries and shows this layout.
bool swap_settled(const ReuseLists& lists, kivra_motion::props::NodeId id, float swap_duration,
                  std::uint64_t layout_identity);

}  // namespace kivra::runtime::drivers

namespace kivra::live {

// A spring timing: duration in seconds and bounce.
struct Timing {
  float duration = 0.35F;
  float bounce = 0.0F;
};

// A live binding's read as a driver takes it.
struct Read {
  enum class Kind : std::uint8_t { set, animate, pulse };
  Kind kind = Kind::set;
  std::array<float, 4> value{};  // the value; a pulse's second value
  std::array<float, 4> first{};  // a pulse's first value
  double delay = 0.0;            // a pulse's delay before its second move, seconds
};

// How a driver reads its lanes: one f32 clamped to 0..1, one f32 raised to at least 0, two f32, or
// a colour in linear RGBA.
enum class Lanes : std::uint8_t { unit, non_negative, pair, colour };

// Applies one read of a live binding to a scene property. `timing` is the caller's own copy of
// the binding's timing: a fall of a one-lane value takes `second` into it for this read.
void drive_scene_prop(kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId id, std::uint16_t prop,
                      std::uint8_t unit, Lanes lanes, std::optional<Timing>& timing, const std::optional<Timing>& second,
                      const Read& read);

}  // namespace kivra::live
