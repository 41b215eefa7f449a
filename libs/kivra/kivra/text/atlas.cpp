#include "kivra/text/atlas.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace kivra::text::atlas {

namespace {

constexpr std::size_t kPageBytes = std::size_t{kPageSize} * kPageSize;
constexpr std::uint32_t kLargestMask = kPageSize - 2;

std::uint64_t atlas_mix(std::uint64_t h, std::uint64_t v) {
  return (std::rotl(h, 5) ^ v) * 0x517cc1b727220a95ULL;
}

// A page's pixels are made with its first mask, so that an atlas nothing drew into holds none.
render::AtlasPage unfilled_page() {
  render::AtlasPage page;
  page.width = kPageSize;
  page.height = kPageSize;
  return page;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, std::numeric_limits<std::uint32_t>::max()));
}

bool pinned_bit(std::uint32_t pinned, std::size_t page) { return (pinned >> std::min<std::size_t>(page, 31)) & 1U; }

}  // namespace

std::size_t GlyphKeyHash::operator()(const GlyphKey& k) const {
  std::uint64_t h = 0;
  h = atlas_mix(h, k.blob_id);
  h = atlas_mix(h, (std::uint64_t{k.face_index} << 32) | k.glyph);
  h = atlas_mix(h, (std::uint64_t{k.size_bits} << 32) | k.embolden_bits);
  h = atlas_mix(h, k.coords_hash);
  h = atlas_mix(h, std::uint64_t{k.x_frac} | (std::uint64_t{k.y_frac} << 8) | (std::uint64_t{k.switches} << 16) |
                       (std::uint64_t{k.oblique} << 24));
  return static_cast<std::size_t>(h);
}

std::size_t IconKeyHash::operator()(const IconKey& k) const {
  return static_cast<std::size_t>(atlas_mix(atlas_mix(0, k.icon), k.size));
}

Atlas::Atlas() {
  resources_.glyph_pages.push_back(unfilled_page());
  states_.push_back(PageState{.generation = 1});
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Atlas::shelf(std::size_t page, std::uint32_t w, std::uint32_t h) {
  PageState& p = states_[page];
  if (p.cursor_x + w >= kPageSize) {
    p.cursor_x = 1;
    p.cursor_y += p.row_height + 1;
    p.row_height = 0;
  }
  if (p.cursor_y + h >= kPageSize) {
    p.full = true;
    return std::nullopt;
  }
  const std::pair at{p.cursor_x, p.cursor_y};
  p.cursor_x += w + 1;
  p.row_height = std::max(p.row_height, h);
  return at;
}

void Atlas::clear_page(std::size_t page) {
  // Placements on the page go; glyphs recorded as having no ink stay recorded.
  std::erase_if(glyphs, [&](const auto& entry) { return entry.second && entry.second->page == page; });
  std::erase_if(icons, [&](const auto& entry) { return entry.second && entry.second->page == page; });
  ++epoch_;
  ++clears_;
  PageState& p = states_[page];
  p = PageState{.generation = epoch_};
  resources_.glyph_pages[page].dirty = false;
}

void Atlas::add_page() {
  ++epoch_;
  resources_.glyph_pages.push_back(unfilled_page());
  states_.push_back(PageState{.generation = epoch_});
}

std::optional<AtlasGlyph> Atlas::insert(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> coverage,
                                        std::int32_t left, std::int32_t top) {
  if (w == 0 || h == 0 || w > kLargestMask || h > kLargestMask || coverage.size() < std::size_t{w} * h) {
    return std::nullopt;
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> at;
  std::size_t page = 0;
  for (; page < states_.size(); ++page) {
    if (states_[page].full) continue;
    if ((at = shelf(page, w, h))) break;
  }
  if (!at) {
    // Every page failed: recycle the oldest page no frame is drawing from, then the oldest the
    // current frame does not draw from, else grow.
    const auto oldest = [&](auto&& eligible) -> std::optional<std::size_t> {
      std::optional<std::size_t> best;
      for (std::size_t i = 0; i < states_.size(); ++i) {
        if (states_[i].empty() || !eligible(states_[i])) continue;
        if (!best || states_[i].generation < states_[*best].generation) best = i;
      }
      return best;
    };
    std::optional<std::size_t> victim =
        oldest([](const PageState& p) { return !p.used_this_frame && !p.used_last_frame; });
    if (!victim) victim = oldest([](const PageState& p) { return !p.used_this_frame; });
    if (victim) {
      clear_page(*victim);
      page = *victim;
    } else if (extra_pages() < kMaxExtraPages) {
      add_page();
      page = states_.size() - 1;
    } else {
      return std::nullopt;
    }
    at = shelf(page, w, h);
    if (!at) return std::nullopt;
  }
  const auto [x, y] = *at;
  render::AtlasPage& target = resources_.glyph_pages[page];
  if (target.pixels.empty()) target.pixels.assign(kPageBytes, 0);
  std::uint8_t* pixels = target.pixels.data();
  std::memset(pixels + std::size_t{y - 1} * kPageSize + (x - 1), 0, w + 2);
  for (std::uint32_t row = 0; row < h; ++row) {
    std::uint8_t* line = pixels + std::size_t{y + row} * kPageSize;
    line[x - 1] = 0;
    std::memcpy(line + x, coverage.data() + std::size_t{row} * w, w);
    line[x + w] = 0;
  }
  std::memset(pixels + std::size_t{y + h} * kPageSize + (x - 1), 0, w + 2);
  const std::uint32_t first = y - 1;
  const std::uint32_t end = std::min(y + h + 1, kPageSize);
  if (!target.dirty) {
    target.dirty = true;
    target.first_dirty_row = first;
    target.end_dirty_row = end;
  } else {
    target.first_dirty_row = std::min(target.first_dirty_row, first);
    target.end_dirty_row = std::max(target.end_dirty_row, end);
  }
  ++inserts_;
  note_use(static_cast<std::uint16_t>(page), w * h);
  return AtlasGlyph{x, y, w, h, left, top, static_cast<std::uint16_t>(page)};
}

void Atlas::note_use(std::uint16_t page, std::uint32_t area) {
  if (page >= states_.size()) return;
  states_[page].used_this_frame = true;
  states_[page].area_used = saturating_add(states_[page].area_used, area);
}

void Atlas::begin_frame(std::uint32_t pinned) {
  std::uint64_t area = 0;
  std::size_t full = 0;
  for (const PageState& p : states_) {
    area += p.area_used;
    if (p.full) ++full;
  }
  std::size_t n = extra_pages();
  const std::size_t target = std::min<std::uint64_t>(area / 2'097'152, 6) + 2;
  if (n >= target || full >= target) {
    std::optional<std::size_t> oldest_full;
    for (std::size_t i = 0; i < std::min(n + 1, target); ++i) {
      if (!states_[i].full || pinned_bit(pinned, i)) continue;
      if (!oldest_full || states_[i].generation < states_[*oldest_full].generation) oldest_full = i;
    }
    if (oldest_full) clear_page(*oldest_full);
    for (std::size_t i = target; i <= n; ++i) {
      if (!pinned_bit(pinned, i) && !states_[i].empty()) clear_page(i);
    }
    while (n >= target && !pinned_bit(pinned, n) && states_[n].empty()) {
      resources_.glyph_pages.pop_back();
      states_.pop_back();
      --n;
    }
  }
  for (std::size_t i = 0; i < states_.size(); ++i) {
    PageState& p = states_[i];
    p.used_last_frame = p.used_this_frame;
    p.used_this_frame = pinned_bit(pinned, i);
    p.area_used = 0;
  }
}

void Atlas::release() {
  std::erase_if(glyphs, [](const auto& entry) { return entry.second.has_value(); });
  std::erase_if(icons, [](const auto& entry) { return entry.second.has_value(); });
  ++epoch_;
  ++clears_;
  resources_.glyph_pages.clear();
  states_.clear();
  resources_.glyph_pages.push_back(unfilled_page());
  states_.push_back(PageState{.generation = epoch_});
}

void Atlas::invalidate() {
  for (render::AtlasPage& page : resources_.glyph_pages) page.mark_all_dirty();
}

}  // namespace kivra::text::atlas
