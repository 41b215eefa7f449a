#pragma once
// The content of one node: its shape, image, icon or text, painted after the node's own layers
// and decorations. The choices that need no runtime are free functions, tested as tables.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kivra/pixels/pixels.hpp"
#include "kivra/render/instance.hpp"
#include "kivra/runtime/nodes/text_box.hpp"
#include "kivra/text/span.hpp"

namespace kivra::el::text_spec {
struct TextSpec;
}

namespace kivra::el::visual {
struct VisualCold;
}
namespace kivra::live {
class Wake;
}

namespace kivra::video {
struct FrameTime;
}
namespace kivra::runtime::paint {
struct DisplayList;
struct Scratch;
}

namespace kivra::runtime::content {

// What paint build hands the content of one node; device pixels unless noted.
struct ContentArgs {
  std::optional<float> loop_angle;  // radians, for icons of loop kind 7
  std::optional<float> fit_scale;   // present: the content is fitted to its box
  std::optional<render::Vec4> caret;
  render::Vec4 drawn{};   // min x, min y, max x, max y
  render::Vec4 layout{};  // the laid-out box, same form
  float layout_width = 0.0F;   // points
  float layout_height = 0.0F;  // points
  render::Vec4 radii{};
  float zoom = 1.0F;
  float opacity = 1.0F;
  float drawn_fraction = 1.0F;
  render::Vec4 clip = render::kNoClip;
  render::Vec4 fade{};
  float tint = 0.0F;
  bool snap_allowed = true;
  std::uint8_t scale_motion = 0;
};

// How closely an image keeps to whole texels: 1 at zoom 1, falling to 0 at 1/32 away.
float pixel_exact_weight(bool fitted, float zoom);

// Corner radii of an image: at most half the shorter side unless the image is stretched.
render::Vec4 image_radii(const render::Vec4& radii, const render::Vec4& rect, pixels::FitMode fit);

// Brings a media element's frame for `at` into its surface and records the surface's draw in the
// element's drawn box (`w` × `h`), with a clear record holding its place in the list. Answers
// whether the player wants another frame soon. The player's generation joins `sc`'s signature.
bool push_surface_draw(paint::DisplayList& display, paint::Scratch& sc, const el::visual::VisualCold& v,
                       const ContentArgs& args, float w, float h, video::FrameTime at,
                       const std::shared_ptr<live::Wake>& wake);

// After the paint: each surface takes the clip and the packed fade words its place record ended
// with (the edge fades and rounded clips of its ancestors are set on records after the content).
void settle_surface_draws(paint::DisplayList& display);

// The drawn side of an icon: the drawn box's shorter side for an icon whose nominal size is a
// whole number of device pixels and that is not zoomed, else the layout box's.
float icon_side(const ContentArgs& args, float scale, bool fitted);

// A range of the source text as it shows in an elided text [e0, e1) (an ellipsis in its place):
// highlights keep the part outside the cut and cover the ellipsis when they run into it; a
// highlight wholly inside the cut is empty.
std::pair<std::uint32_t, std::uint32_t> shown_highlight(std::uint32_t a, std::uint32_t b, std::uint64_t e0,
                                                       std::uint64_t e1);
// A selection's ends as they show: an end inside the cut goes to the ellipsis, a start before it
// and an end after it.
std::pair<std::uint32_t, std::uint32_t> shown_selection(std::uint32_t start, std::uint32_t end, std::uint64_t e0,
                                                       std::uint64_t e1);
// The foreground of the last highlight that has one and covers shown offset `offset`.
std::optional<color::Color> highlight_foreground(std::span<const text::span::TextHighlight> highlights,
                                                 std::uint32_t offset, std::optional<std::pair<std::uint64_t, std::uint64_t>> cut);

}  // namespace kivra::runtime::content
