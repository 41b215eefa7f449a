#pragma once
// The paint probe: for every node the motion scene presents this frame, how it is painted (its
// fill with the hover and press overlays over it, border, text, first shadow, gradient stops and
// outline, each at its painted alpha), kept by the motion checker's recorder once per frame.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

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
  bool image = false;  // the node shows pixels
  std::uint64_t signature = 0;
  std::uint16_t style_flags = 0;  // OR-ed over the node and its ancestors
  std::uint8_t at_once = 2;       // the class of the node's transition, 2 without one
  std::uint8_t flags = 0;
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

// One record per presented node of the frame, keyed by its name (its id in decimal without one)
// and whether it leaves; of two with one key the first in node order wins.
Probe paint_probe(const RuntimeCore& runtime);

// Source-over of a colour `top` at alpha `a_top` onto `under` at alpha `a_under`: (colour, alpha).
std::pair<Rgb, float> over(const Rgb& top, float a_top, const Rgb& under, float a_under);

}  // namespace kivra::runtime::paint_probe
