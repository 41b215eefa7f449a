#pragma once
// A window's image atlas: the images it paints, packed on shelves into CPU-side RGBA pages that
// the renderer uploads as one texture each. An image is copied into its page once and again only
// when it is a different image; pages track their dirty rows, and at the end of a frame images
// that were not drawn are forgotten and pages nothing refers to are dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kivra/render/pixels.hpp"

namespace kivra::render {

// One atlas page lent for a call: its texels (one byte each for glyph pages, RGBA for image
// pages), its size, and the rows changed since the last upload.
struct AtlasPage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool dirty = false;
  std::uint32_t first_dirty_row = 0;
  std::uint32_t end_dirty_row = 0;

  // Marks every row for upload.
  void mark_all_dirty() {
    dirty = true;
    first_dirty_row = 0;
    end_dirty_row = height;
  }
};

// Where an image landed: its texels in page `page`.
struct ImagePlacement {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t page = 0;
  bool premultiplied = true;
  friend bool operator==(const ImagePlacement&, const ImagePlacement&) = default;
};

inline constexpr std::uint32_t kImagePageSize = 1024;
inline constexpr std::uint32_t kLargestImageSide = 8192;

// The window's image atlas; a page without pixels has no texture.
struct ImageAtlas {
  std::vector<AtlasPage> pages;

  // Places the image for this frame, copying its rows when they are not in the atlas yet; none
  // for an empty image or one with a side over 8192. `wanted` is the size at which the whole
  // image is drawn (images carry one level today, so it picks nothing yet).
  std::optional<ImagePlacement> place(const std::shared_ptr<const pixels::Pixels>& image, float wanted_width,
                                      float wanted_height);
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
  struct Slot {
    // The image is known by its address while it lives; the weak handle tells a new image at a
    // freed address from the one that was copied.
    std::weak_ptr<const pixels::Pixels> image;
    std::uint32_t page = 0;
    bool copied = false;
    ImagePlacement rect;
  };
  std::optional<ImagePlacement> allocate(std::uint32_t w, std::uint32_t h);

  std::vector<Shelf> shelves_;  // one per page
  std::unordered_map<const pixels::Pixels*, Slot> slots_;
};

}  // namespace kivra::render
