#pragma once
// The layout a content-height measure made, kept for the commit that follows it: a content-fit
// window measures its content before its first commit, and that commit would otherwise measure
// and place every node again at the same width. The measure's store is keyed by its build's
// positions; the commit finds its nodes' counterparts by path and takes over the results of
// every subtree whose layout inputs are the same.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/text/families.hpp"
#include "kivra_layout/store/layout_store.hpp"

namespace kivra::text {
class TextSystem;
}

namespace kivra::runtime {

struct MeasuredLayouts {
  kivra_layout::store::LayoutStore store = kivra_layout::store::LayoutStore::new_();
  std::vector<kivra_layout::store::SlotId> slots;  // by position in the measured build
  // The measured build's paths, one after the other, and each position's (start, size) in them.
  std::string paths;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path_spans;
  // What text measures by, besides the texts themselves: results made under other values are
  // not taken over.
  float pixel_scale = 0.0F;
  const text::TextSystem* text = nullptr;
  text::families::Pair families;

  std::string_view path(std::uint32_t position) const {
    const auto [start, size] = path_spans[position];
    return std::string_view(paths).substr(start, size);
  }
};

}  // namespace kivra::runtime
