#include "kivra/pixels/image_atlas.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace kivra::pixels {

std::uint32_t mip_level(const std::vector<image::Mip>& levels, float wanted_width, float wanted_height) {
  if (levels.empty()) return 0;
  const float w = std::clamp(wanted_width, 1.0F, static_cast<float>(std::max<std::uint32_t>(levels[0].width, 1)));
  const float h = std::clamp(wanted_height, 1.0F, static_cast<float>(std::max<std::uint32_t>(levels[0].height, 1)));
  std::uint32_t level = 0;
  while (level + 1 < levels.size() && static_cast<float>(levels[level + 1].width) >= w &&
         static_cast<float>(levels[level + 1].height) >= h) {
    ++level;
  }
  return level;
}

std::optional<Placement> ImageAtlas::allocate(std::uint32_t w, std::uint32_t h) {
  const bool large = w > kImagePageSize || h > kImagePageSize;
  const std::uint32_t page_w = large ? w : kImagePageSize;
  const std::uint32_t page_h = large ? h : kImagePageSize;
  const auto at = [&](std::uint32_t page, std::uint32_t x, std::uint32_t y) {
    Shelf& shelf = shelves_[page];
    shelf.x = x + w;
    shelf.height = std::max(shelf.height, h);
    return Placement{x, y, w, h, page, false};
  };
  for (std::uint32_t i = 0; i < pages.size(); ++i) {
    render::AtlasPage& page = pages[i];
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
      const render::AtlasPage& page = pages[i];
      if (shelf.used || shelf.used_last || page.width > kImagePageSize || page.height > kImagePageSize) continue;
      if (shelf.top + shelf.height == 0) continue;
      std::erase_if(slots_, [&](const auto& entry) { return entry.second.page == i; });
      shelves_[i] = Shelf{0, 0, 0, false, false};
      return at(i, 0, 0);
    }
  }
  render::AtlasPage fresh;
  fresh.width = page_w;
  fresh.height = page_h;
  fresh.pixels.assign(std::size_t{page_w} * page_h * 4, 0);
  pages.push_back(std::move(fresh));
  shelves_.emplace_back();
  return at(static_cast<std::uint32_t>(pages.size() - 1), 0, 0);
}

std::optional<Placement> ImageAtlas::place(const Pixels& image, float wanted_width, float wanted_height) {
  // The lock is held from the size to the last copied row, so a concurrent change is seen
  // wholly or not at all.
  return image.with_frame([&](const Frame& frame) -> std::optional<Placement> {
    if (frame.width == 0 || frame.height == 0 || frame.width > kLargestImageSide || frame.height > kLargestImageSide) {
      return std::nullopt;
    }
    std::uint32_t level = 0;
    std::uint32_t w = frame.width;
    std::uint32_t h = frame.height;
    std::span<const std::uint8_t> rows;
    if (frame.decoded) {
      level = mip_level(frame.decoded->mips, wanted_width, wanted_height);
      const image::Mip& mip = frame.decoded->mips[level];
      w = mip.width;
      h = mip.height;
      rows = mip.bytes;
    } else if (frame.rgba) {
      rows = *frame.rgba;
    }
    // A level whose rows do not hold its size would be read past its end.
    if (w == 0 || h == 0 || rows.size() < std::size_t{w} * h * 4) return std::nullopt;
    shelves_.resize(pages.size());

    const Key key{image.id(), level};
    auto found = slots_.find(key);
    if (found != slots_.end() && (found->second.rect.width != w || found->second.rect.height != h ||
                                  found->second.page >= pages.size())) {
      // Its area is not reclaimed.
      found = (slots_.erase(found), slots_.end());
    }
    if (found == slots_.end()) {
      const auto rect = allocate(w, h);
      if (!rect) return std::nullopt;
      found = slots_.emplace(key, Slot{rect->page, 0, *rect}).first;
    }
    Slot& slot = found->second;
    shelves_[slot.page].used = true;
    if (slot.version != frame.version) {
      render::AtlasPage& page = pages[slot.page];
      const std::size_t row = std::size_t{w} * 4;
      for (std::uint32_t r = 0; r < h; ++r) {
        std::memcpy(&page.pixels[((std::size_t{slot.rect.y} + r) * page.width + slot.rect.x) * 4], &rows[r * row], row);
      }
      if (page.dirty) {
        page.first_dirty_row = std::min(page.first_dirty_row, slot.rect.y);
        page.end_dirty_row = std::max(page.end_dirty_row, slot.rect.y + h);
      } else {
        page.first_dirty_row = slot.rect.y;
        page.end_dirty_row = slot.rect.y + h;
      }
      page.dirty = true;
      slot.version = frame.version;
    }
    Placement out = slot.rect;
    out.premultiplied = frame.decoded != nullptr;
    return out;
  });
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

}  // namespace kivra::pixels
