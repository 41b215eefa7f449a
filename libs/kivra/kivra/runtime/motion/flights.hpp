#pragma once
// Element flights: an element that moves between places across a commit, or is launched from a
// point, is drawn travelling from where the user last saw it to its new place. The motion scene
// runs each travel path; the runtime keeps the flight list (one entry per flying node, with its
// layout frame) and the launch table: the launches queued for the next commit, and a record per
// launched element that keeps its flight fixed against scrolling under it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kivra_motion/props.hpp"

namespace kivra_motion::scene {
class Scene;
}

namespace kivra::runtime::flights {

using Pair = std::array<float, 2>;

// One flying node and its layout frame (x, y, width, height, relative to its parent as the scene
// keeps frames) when its flight started or last moved.
struct Flight {
  kivra_motion::props::NodeId node;
  std::array<float, 4> frame{};
  bool operator==(const Flight&) const = default;
};

// A node has at most one entry: its earlier entries go and the new one comes last.
void register_flight(std::vector<Flight>& list, kivra_motion::props::NodeId node, std::array<float, 4> frame);
bool has_flight(std::span<const Flight> list, kivra_motion::props::NodeId node);

// A launch queued for the next commit: the first node of the new tree that `selector` selects
// flies from the window point `from`.
struct LaunchRequest {
  std::string selector;
  Pair from{};
};

struct Launched {
  kivra_motion::props::NodeId node;
  Pair launch_shift{};  // the scroll displacement the flight is measured against
  double sampled_at = 0.0;              // scene time of the last sample
  std::uint64_t sample_generation = 0;  // arena generation of the last sample
  Pair shift_velocity{};                // of the scroll displacement, points per second
  Pair carried_offset{};                // displacement handed over by the last restart
  Pair carried_left{};                  // per axis, the travel still to go at that restart
  std::uint32_t sampled = 0;            // 1 once a sample was taken
  Pair last_shift{};                    // the scroll displacement at the last sample
};

// An element's displacement and its rate of change.
struct Lead {
  Pair offset{};
  Pair velocity{};
};

class Launches {
 public:
  std::vector<LaunchRequest> requests;
  std::vector<Launched> launched;

  Launched* find(kivra_motion::props::NodeId node);
  // Drops the records of nodes that no longer fly, keeping the order of the others.
  void keep(std::span<const Flight> flights);
  bool flying(kivra_motion::props::NodeId node) const;
  // The record's displacement and its own rate of change; zeros without a record.
  Lead lead(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node) const;
  // The displacement plus what is still carried of an earlier segment's; zeros without a record.
  Pair carried(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node) const;
  // Samples the scroll displacement paint draws the element under and gives the offset to draw
  // it at. Velocities are measured only between samples of one arena.
  Pair offset_fix(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node, Pair shift,
                  std::uint64_t generation);
  // Folds the displacement into the carried offset for a flight that starts again from where the
  // element shows; the displacement and visual velocity before.
  Lead restart(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node);
};

// The flights that have come to rest: their remaining lead, and the distance they cover in one
// 60 Hz frame, within a quarter of a device pixel. In flight-list order.
std::vector<kivra_motion::props::NodeId> landed(std::span<const Flight> flights, const Launches& launches,
                                                const kivra_motion::scene::Scene& scene, float pixel_scale);
// Whether some flight still has more than a quarter of a device pixel to go.
bool any_in_air(std::span<const Flight> flights, const Launches& launches, const kivra_motion::scene::Scene& scene,
                float pixel_scale);

}  // namespace kivra::runtime::flights
