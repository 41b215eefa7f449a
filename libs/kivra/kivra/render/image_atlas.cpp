#include "kivra/render/image_atlas.hpp"

#include <algorithm>
#include <cstring>

namespace kivra::render {

std::optional<ImagePlacement> ImageAtlas::allocate(std::uint32_t w, std::uint32_t h) {
  const bool large = w > kImagePageSize || h > kImagePageSize;
  const std::uint32_t page_w = large ? w : kImagePageSize;
  const std::uint32_t page_h = large ? h : kImagePageSize;
  const auto at = [&](std::uint32_t page, std::uint32_t x, std::uint32_t y) {
    Shelf& shelf = shelves_[page];
    shelf.x = x + w;
    shelf.height = std::max(shelf.height, h);
    return ImagePlacement{x, y, w, h, page, true};
  };
  for (std::uint32_t i = 0; i < pages.size(); ++i) {
    AtlasPage& page = pages[i];
    Shelf& shelf = shelves_[i];
    if (page.pixels.empty()) {
      // A page whose buffer was freed starts over at the size this image asks for.
      page.width = page_w;
      page.height = page_h;
      page.pixels.assign(std::size_t{page_w} * page_h * 4, 0);
      shelf = Shelf{0, 0, 0, shelf.used, shelf.used_last};
    }
    if (page.width < w || page.height < h) continue;
    if (shelf.x + w <= page.width) {
      if (shelf.top + h <= page.height) return at(i, shelf.x, shelf.top);
      continue;
    }
    shelf.x = 0;
    shelf.top += shelf.height;
    shelf.height = 0;
    if (shelf.top + h <= page.height) return at(i, 0, shelf.top);
  }
  if (!large) {
    // A standard page nothing was drawn from for two frames takes the image over its old ones.
    for (std::uint32_t i = 0; i < pages.size(); ++i) {
      const Shelf& shelf = shelves_[i];
      const AtlasPage& page = pages[i];
      if (shelf.used || shelf.used_last || page.width > kImagePageSize || page.height > kImagePageSize) continue;
      if (shelf.top + shelf.height == 0) continue;
      std::erase_if(slots_, [&](const auto& entry) { return entry.second.page == i; });
      shelves_[i] = Shelf{0, 0, 0, false, false};
      return at(i, 0, 0);
    }
  }
  AtlasPage fresh;
  fresh.width = page_w;
  fresh.height = page_h;
  fresh.pixels.assign(std::size_t{page_w} * page_h * 4, 0);
  pages.push_back(std::move(fresh));
  shelves_.emplace_back();
  return at(static_cast<std::uint32_t>(pages.size() - 1), 0, 0);
}

std::optional<ImagePlacement> ImageAtlas::place(const std::shared_ptr<const pixels::Pixels>& image, float, float) {
  if (!image) return std::nullopt;
  const pixels::Pixels& px = *image;
  const std::uint32_t w = px.width;
  const std::uint32_t h = px.height;
  if (w == 0 || h == 0 || w > kLargestImageSide || h > kLargestImageSide) return std::nullopt;
  // Rows that do not hold the whole image are not placed: a short buffer would be read past its end.
  if (px.rgba.size() < std::size_t{w} * h * 4) return std::nullopt;
  shelves_.resize(pages.size());

  auto found = slots_.find(&px);
  if (found != slots_.end()) {
    const auto held = found->second.image.lock();
    const bool same = held.get() == &px && found->second.rect.width == w && found->second.rect.height == h &&
                      found->second.page < pages.size();
    // Another image at a freed address, or one of another size: its area is not reclaimed.
    if (!same) found = (slots_.erase(found), slots_.end());
  }
  if (found == slots_.end()) {
    const auto rect = allocate(w, h);
    if (!rect) return std::nullopt;
    found = slots_.emplace(&px, Slot{image, rect->page, false, *rect}).first;
  }
  Slot& slot = found->second;
  shelves_[slot.page].used = true;
  if (!slot.copied) {
    AtlasPage& page = pages[slot.page];
    const std::size_t row = std::size_t{w} * 4;
    for (std::uint32_t r = 0; r < h; ++r) {
      std::memcpy(&page.pixels[((std::size_t{slot.rect.y} + r) * page.width + slot.rect.x) * 4], &px.rgba[r * row], row);
    }
    if (page.dirty) {
      page.first_dirty_row = std::min(page.first_dirty_row, slot.rect.y);
      page.end_dirty_row = std::max(page.end_dirty_row, slot.rect.y + h);
    } else {
      page.first_dirty_row = slot.rect.y;
      page.end_dirty_row = slot.rect.y + h;
    }
    page.dirty = true;
    slot.copied = true;
  }
  return slot.rect;
}

void ImageAtlas::end_frame() {
  shelves_.resize(pages.size());
  const bool keep_first = !pages.empty() && pages[0].width <= kImagePageSize && pages[0].height <= kImagePageSize;
  std::erase_if(slots_, [&](const auto& entry) {
    const Slot& slot = entry.second;
    if (slot.page >= pages.size()) return true;
    if (keep_first && slot.page == 0) return false;
    return !shelves_[slot.page].used;
  });
  std::vector<std::uint8_t> referred(pages.size(), 0);
  std::size_t keep = 0;
  for (const auto& [key, slot] : slots_) {
    referred[slot.page] = 1;
    keep = std::max<std::size_t>(keep, slot.page + 1);
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Shelf& shelf = shelves_[i];
    shelf.used_last = shelf.used;
    shelf.used = false;
    if (referred[i] != 0) continue;
    shelf.x = 0;
    shelf.top = 0;
    shelf.height = 0;
    pages[i].dirty = false;
    if (pages[i].width > kImagePageSize || pages[i].height > kImagePageSize) {
      pages[i].pixels.clear();
      pages[i].pixels.shrink_to_fit();
    }
  }
  pages.resize(keep);
  shelves_.resize(keep);
}

}  // namespace kivra::render
