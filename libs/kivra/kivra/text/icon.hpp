#pragma once
// An inline icon: its id, its SVG text (or path fragment) and the size of its view box.

#include <string>

namespace kivra::text::icon {

struct Icon {
  std::string id;
  std::string svg;
  float view_box = 0.0F;
  friend bool operator==(const Icon&, const Icon&) = default;
};

}  // namespace kivra::text::icon
