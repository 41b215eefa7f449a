#include "kivra_layout/style/compact_style.hpp"

namespace kivra_layout::style {

// Two styles are equal when their fields are; the revision counts writes and is not compared.
bool CompactStyle::operator==(const CompactStyle& o) const {
  for (int i = 0; i < 4; ++i) {
    if (!(padding[i] == o.padding[i]) || !(margin[i] == o.margin[i]) || !(inset[i] == o.inset[i])) return false;
  }
  return display == o.display && direction == o.direction && position == o.position &&
         align_items == o.align_items && justify_content == o.justify_content && overflow_x == o.overflow_x &&
         overflow_y == o.overflow_y && width == o.width && height == o.height && min_width == o.min_width &&
         min_height == o.min_height && max_width == o.max_width && max_height == o.max_height &&
         row_gap == o.row_gap && column_gap == o.column_gap && grow == o.grow && shrink == o.shrink &&
         basis == o.basis && grid_columns == o.grid_columns && grid_column == o.grid_column;
}

}  // namespace kivra_layout::style
