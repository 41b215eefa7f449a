#pragma once
// The paint probe: for every node the motion scene presents this frame, how it is painted (its
// fill with the hover and press overlays over it, border, text, first shadow, gradient stops and
// outline, each at its painted alpha, its lengths, image, effect, paint order and declared motion
// intent), read by the motion gate's sampler once per frame.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::runtime::paint_probe {

using Rgb = std::array<float, 3>;  // linear, straight alpha

struct Paint {
  std::uint32_t node = 0;  // the recorder's numbering when it gave one, else the node's index
  float radius = 0.0F;     // the first corner radius and the blur of the presented record
  float blur = 0.0F;
  float hover = 0.0F;  // hover and press amounts, 0 to 1
  float press = 0.0F;
  std::optional<std::array<float, 4>> style_color;  // the style's fill, when it sets one
  Rgb fill{};
  float fill_alpha = 0.0F;  // painted: the colour's alpha times the node's opacity
  Rgb border{};
  float border_alpha = 0.0F;
  Rgb text{};
  float text_alpha = 0.0F;
  Rgb shadow{};
  float shadow_alpha = 0.0F;
  float shadow_reach = 0.0F;  // max(|dx|, |dy|) + blur + |spread| of the first shadow
  Rgb gradient_first{};
  float gradient_first_alpha = 0.0F;
  Rgb gradient_last{};
  float gradient_last_alpha = 0.0F;
  std::optional<std::array<float, 4>> outline;
  // The shown image's identity: its pixels' signature (id, version).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> image;
  std::array<float, 2> fill_pair{};  // the hover and press amounts laid over the fill
  std::optional<std::array<float, 4>> effect;  // the first effect's kind, then three zeros
  float border_width = 0.0F;
  float backdrop_blur = 0.0F;
  float shadow_blur = 0.0F;
  std::uint32_t z_order = 0;       // the node's place in paint order
  std::uint16_t allow = 0;         // motion-intent bits of the node and its ancestors
  std::uint16_t style_flags = 0;   // OR-ed over the node and its ancestors
  bool style_instant = false;      // the style kind: its visual properties change at once
  std::uint8_t at_once = 2;        // the transition class: 0 animated, 1 instant, 2 no transition
  bool instant = false;            // the node's own motion is instant
  std::uint8_t flags = 0;
  friend bool operator==(const Paint&, const Paint&) = default;
};

struct Key {
  std::string name;
  bool exiting = false;
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const { return std::hash<std::string>{}(k.name) ^ (k.exiting ? 0x9e37U : 0U); }
};
using Probe = std::unordered_map<Key, Paint, KeyHash>;

// Every committed node's record of one frame, by node index, for a reader that probes each
// frame: its vectors keep their room from one frame to the next.
struct Records {
  std::vector<Paint> paints;           // entry i holds node i's record where `shown[i]`
  std::vector<std::uint8_t> shown;     // 1: the scene presents node i this frame
  std::vector<std::uint8_t> exiting;   // 1: node i or an ancestor leaves
  std::vector<std::uint16_t> flags;    // the style flags OR-ed down to node i
  std::vector<std::uint16_t> allow;    // the motion-intent bits OR-ed down to node i
  std::vector<std::uint32_t> order;    // node i's place in paint's walk
};
// Fills `out` for the runtime's frame; `out.paints.size()` is the number of committed nodes. A
// presented node's record is written over the one `out` held, every field of it.
void paint_records(const RuntimeCore& runtime, Records& out);

// One record per presented node of the frame, keyed by its path (empty without one) and whether
// it leaves, as the listing names it; of two with one key the first in node order wins.
Probe paint_probe(const RuntimeCore& runtime);

// Source-over of a colour `top` at alpha `a_top` onto `under` at alpha `a_under`: (colour, alpha).
std::pair<Rgb, float> over(const Rgb& top, float a_top, const Rgb& under, float a_under);

}  // namespace kivra::runtime::paint_probe
