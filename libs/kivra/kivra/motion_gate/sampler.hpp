#pragma once
// The sampler: a window's runtime read into the motion recording once per frame, with a cache
// that lets an unchanged display list share the previous frame's raster.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivra/app/paint_frame.hpp"
#include "kivra/motion_gate/check.hpp"
#include "kivra/runtime/trace/paint_probe.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::motion_gate {

// What `elements_into` works in, by node, kept by a caller that lists once a frame.
struct ListingRoom {
  std::vector<std::optional<std::size_t>> listed;
  std::vector<std::uint16_t> intent;
  std::vector<float> mix;  // each node's hover-group mix, its ancestors' included
  // Per listed place, the node's path the entry there was named from (held, so that its address
  // names no other path while it is kept); none where the entry's path is not its node's.
  std::vector<std::shared_ptr<const std::string>> path_at;
  // The number of each path met, in order of first meeting; the elements are numbered only by a
  // room kept from frame to frame (one recording's numbers must hold across its frames).
  std::unordered_map<std::string, std::uint32_t, check::NameHash, std::equal_to<>> name_ids;
  bool numbers = true;
  // Whether element k's path is its node's, held in `path_at[k]`.
  bool named_by(std::size_t k, const std::shared_ptr<const std::string>& path) const {
    return path != nullptr && k < path_at.size() && path_at[k] == path;
  }
};

class Sampler {
 public:
  // The recording holds its tracks' snaps back a few frames at a time (`Recording::hold`); it is
  // settled whenever it is read.
  Sampler(float view_w, float view_h, double hz) : recording_(view_w, view_h, hz) { recording_.hold(true); }

  // A scripted input delivered before the frame about to be sampled.
  void input(std::string_view source);
  // Samples the runtime's frame, stepped and painted; `changed`: it still asks for frames.
  // `painted`: what the window's paint hook drew outside the display list, each box one track
  // after the listing's elements, painted over them.
  void frame(runtime::RuntimeCore& runtime, bool changed, std::span<const app::PaintedBox> painted = {});

  const check::Recording& recording() const {
    recording_.settle();
    return recording_;
  }
  check::Recording& recording() {
    recording_.settle();
    return recording_;
  }

 private:
  mutable check::Recording recording_;  // settled by its readers
  // What one frame reads, kept from frame to frame for its room.
  runtime::paint_probe::Records records_;
  std::vector<check::Element> elements_;
  std::vector<std::uint32_t> node_of_;
  ListingRoom listing_room_;
  std::vector<check::paint::Paint> paints_;
  std::vector<check::paint::Paint> painted_paints_;
  std::vector<const check::paint::Paint*> paint_of_;
  std::shared_ptr<const check::raster::Grid> cached_;
  std::vector<std::byte> drawn_;  // the display list `cached_` was rasterised from
  check::raster::LabCache lab_cache_;
};

// The runtime's listing as the recording reads it: its elements in tree order, then the regions
// of texts' parts (links, marks, flight sources), each region a child of its text's element.
std::vector<check::Element> elements_of(const runtime::RuntimeCore& runtime);
inline constexpr std::uint32_t kNoNode = ~0U;
// The same into `out`, written over in place; `node_of[k]` is element k's node, `kNoNode` for a
// text's region.
void elements_into(const runtime::RuntimeCore& runtime, std::vector<check::Element>& out, std::vector<std::uint32_t>& node_of);
void elements_into(const runtime::RuntimeCore& runtime, std::vector<check::Element>& out, std::vector<std::uint32_t>& node_of,
                   ListingRoom& room);
// The elements of the boxes a paint hook drew over the `view_w` × `view_h` window, and their
// paints in the same order, above the display list's `z_above` paint orders.
void add_painted(std::span<const app::PaintedBox> painted, float view_w, float view_h, std::uint32_t z_above,
                 std::vector<check::Element>& elements, std::vector<check::paint::Paint>& paints);
// The gate's paint of one probe record.
check::paint::Paint paint_of(const runtime::paint_probe::Paint& probed);
// The same written over `out`, every field.
void paint_into(const runtime::paint_probe::Paint& probed, check::paint::Paint& out);
// The display list's 64-bit hash: its length in bytes, then its bytes, by SipHash-1-3 under a
// zero key; `room` holds the bytes hashed.
std::uint64_t display_hash(std::span<const render::Instance> instances, std::string& room);
inline std::uint64_t display_hash(std::span<const render::Instance> instances) {
  std::string room;
  return display_hash(instances, room);
}

}  // namespace kivra::motion_gate
