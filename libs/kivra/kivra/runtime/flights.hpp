#pragma once
// Element launches: an element named in a launch request is drawn offset from its new place
// towards the point it flies from, the offset dying away as its travel in the motion scene runs
// from 0 to 1. The table keeps one record per element in flight; paint fixes each element's
// position every frame, and the commit relaunches an element still flying from where it shows.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kivra_motion/props.hpp"

namespace kivra_motion::scene {
class Scene;
}

namespace kivra::runtime::flights {

using Pair = std::array<float, 2>;

struct Launched {
  kivra_motion::props::NodeId node;
  Pair start{};            // where the element flies from, points
  double fixed_at = 0.0;   // scene time of the last position fix
  std::uint64_t frame = 0;  // the paint pass of the last fix: velocities only between fixes of one pass
  Pair velocity{};         // measured on screen, points per second
  Pair carried{};          // offset left over from an interrupted flight at its last restart
  Pair carried_span{};     // per axis, the travel still to go at that restart
  bool has_fix = false;
  Pair last{};             // the element's position at the last fix
};

// An element's lead: the offset still to fly and its velocity.
struct Lead {
  Pair offset{};
  Pair velocity{};
};

class Launches {
 public:
  std::vector<Launched> launched;

  Launched* find(kivra_motion::props::NodeId node);
  // Records where paint draws the element this frame and gives the offset to draw it at.
  Pair offset_fix(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node, Pair position,
                  std::uint64_t frame);
  // Prepares an element whose flight starts again from where it shows; its lead before.
  Lead restart(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node);
  // The record's lead from its last fix; zeros without a record.
  Lead lead(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node) const;
  // Whether a travelling element has come to rest within `threshold` points (and points per
  // frame at 60 frames per second); never for a node without a travel path.
  bool settled(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node, float threshold) const;
};

}  // namespace kivra::runtime::flights
