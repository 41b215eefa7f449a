#pragma once
// A window's image atlas: the images it paints, packed on shelves into CPU-side RGBA pages that
// the renderer uploads as one texture each. An image is placed at the mip level that suits the
// size it is drawn at, and copied into its page again only when its version moved on; pages
// track their dirty rows, and at the end of a frame images that were not drawn are forgotten and
// pages nothing refers to are dropped.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kivra/pixels/pixels.hpp"
#include "kivra/render/atlas_page.hpp"

namespace kivra::pixels {

// Where an image landed: its texels in page `page`, and whether they are premultiplied (decoded
// images) or straight (raw pixels, which the image shader premultiplies itself).
struct Placement {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t page = 0;
  bool premultiplied = false;
  friend bool operator==(const Placement&, const Placement&) = default;
};

inline constexpr std::uint32_t kImagePageSize = 1024;
inline constexpr std::uint32_t kLargestImageSide = 8192;

// The mip level drawn for an image of `levels` wanted at `wanted` pixels: the smallest that is
// still at least the wanted size on both axes.
std::uint32_t mip_level(const std::vector<image::Mip>& levels, float wanted_width, float wanted_height);

// The window's image atlas; a page without pixels has no texture.
class ImageAtlas {
 public:
  std::vector<render::AtlasPage> pages;

  // Places the image for this frame, copying its rows when the slot holds an older version; none
  // for an empty image or one with a side over 8192. `wanted` is the size in pixels at which the
  // whole image is drawn.
  std::optional<Placement> place(const Pixels& image, float wanted_width, float wanted_height);
  // Once after every painted frame: forgets what was not drawn (page 0 keeps its images), frees
  // large pages nothing was drawn from, and drops the pages after the last one in use.
  void end_frame();

  std::size_t slot_count() const { return slots_.size(); }

 private:
  struct Shelf {
    std::uint32_t x = 0;
    std::uint32_t top = 0;
    std::uint32_t height = 0;
    bool used = false;
    bool used_last = false;
  };
  struct Key {
    std::uint64_t image = 0;
    std::uint32_t level = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return key.image * 0x9E3779B97F4A7C15ULL ^ key.level; }
  };
  struct Slot {
    std::uint32_t page = 0;
    std::uint64_t version = 0;  // 0 before the first copy
    Placement rect;
  };
  std::optional<Placement> allocate(std::uint32_t w, std::uint32_t h);

  std::vector<Shelf> shelves_;  // one per page
  std::unordered_map<Key, Slot, KeyHash> slots_;
};

}  // namespace kivra::pixels
