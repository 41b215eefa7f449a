#pragma once
// What flattening derives from an element before its node is built: its text made ready for
// measuring (secure text wiped and concealed, live text checked, case applied, its hash cached)
// and the layout styles of pixel images, fitted elements and the children of horizontal
// scrollers.

#include <cstdint>

#include "kivra/render/rc.hpp"
#include "kivra_layout/style/compact_style.hpp"

namespace kivra::el {
struct InputSpec;
}
namespace kivra::el::text_spec {
struct TextSpec;
}
namespace kivra::pixels {
class Pixels;
}

namespace kivra::runtime::flatten {

// What the layout store keeps of a text leaf: whether there is text, the key that makes it
// measure again when it changes, and whether it is concealed.
struct TextMeasure {
  bool has_text = false;
  std::uint64_t key = 0;
  bool concealed = false;
  friend bool operator==(const TextMeasure&, const TextMeasure&) = default;
};

// Makes an element's text ready for measuring at `pixel_scale`, copying it first when it is
// shared. A live-bound text that is not plain single-line text is a fault in the view and stops
// the program.
TextMeasure prepare_text(Rc<el::text_spec::TextSpec>& spec, const el::InputSpec* editor, float pixel_scale);

// The width over the height of an image, 0 when either side is 0.
float pixel_ratio(const pixels::Pixels& image);
// Whether a style's box takes its shape from the image it shows: exactly one side automatic and
// no aspect ratio of its own.
bool follows_pixel_ratio(const kivra_layout::style::CompactStyle& style);
// Gives a style with exactly one automatic side the image's ratio; answers the ratio set, 0 for
// none.
float apply_pixel_ratio(kivra_layout::style::CompactStyle& style, const pixels::Pixels& image);

// The style of an element with a fit aspect before it is fitted: a flexible placeholder.
kivra_layout::style::CompactStyle fit_style(const kivra_layout::style::CompactStyle& style, bool parent_row);
// The style that fits aspect `aspect` into the offered size; a NaN side yields to the other.
kivra_layout::style::CompactStyle fitted(const kivra_layout::style::CompactStyle& style, float aspect, float width,
                                         float height);

// A child of a horizontally scrolling container sizes to its content, at least the container's
// width when it is the only child or asks for the full width, and never shrinks.
void scroll_child_style(kivra_layout::style::CompactStyle& style, bool several, bool aligned);

}  // namespace kivra::runtime::flatten
