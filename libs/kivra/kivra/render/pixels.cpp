#include "kivra/render/pixels.hpp"

#include "base/panic.hpp"

namespace kivra::pixels {

void Pixels::set(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> bytes) {
  if (bytes.size() != std::size_t{w} * h * 4) base::fatal("rgba must hold width * height pixels");
  width = w;
  height = h;
  rgba = std::move(bytes);
}

}  // namespace kivra::pixels
