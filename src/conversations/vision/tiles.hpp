#pragma once
// The participant tiles of a call window, found in one captured frame by pixel analysis alone,
// and followed from frame to frame.
//
// Two detectors find the tiles: the band detector cuts the frame at rows and columns of flat
// window background (the gaps between tiles) into bands and tile-sized segments; the grid
// detector fits a regular lattice of strong edges (tile borders) to the window's content. The
// band detector is preferred; the grid runs when the bands give too little, tiles of uneven size
// or a segment too wide for a tile.
//
// The tracker numbers the tiles while they stay in place, reads each tile's name when its name
// area changes or every 15 seconds, scores how strongly a tile carries the active speaker's
// highlight and tests whether its camera is on. A frame without tiles is read as a single-speaker
// view: one large video with the speaker's name as a caption.
//
// Everything samples sparsely on fixed lattices and stays inside the frame; nothing fails: too
// small frames, regions and cells give empty results, 0 or false.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "vision/image.hpp"
#include "vision/observations.hpp"
#include "vision/ocr.hpp"
#include "vision/rect.hpp"

namespace tavrin::vision::tiles {

// A half-open run [start, end) of row or column indices.
struct Segment {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// ---- Layout ----------------------------------------------------------------------------------

// The window background's luminance: the median of the clearly dark or light grey pixels of the
// frame's outer four rows and columns, or 15 when too few of them are.
float background_luma(const RgbImage& frame);
// The tile rectangles (whole-number values): band tiles band by band from the top and left to
// right, or grid tiles row by row; empty when the frame shows no gallery.
std::vector<Rect> layout_tiles(const RgbImage& frame, float bg);
// The grid detector over the frame's content area.
std::vector<Rect> grid_tiles(const RgbImage& frame, float bg);
// The grid detector inside [x0, x1) × [y0, y1).
std::vector<Rect> grid_in_region(const RgbImage& frame, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                 std::uint32_t y1, float bg);
// The band detector's tiles checked and weighed against the grid's: band tiles (two or more)
// that cover under a quarter of the width × height frame or differ in size by more than 35 % are
// dropped; the grid (`grid`, run only when needed) wins when the band tiles were dropped, too few
// or came with a segment too wide for a tile, provided it gives 4 tiles or more and more than
// the band tiles left.
std::vector<Rect> settle_layout(std::vector<Rect> band_tiles, bool too_wide, std::uint32_t width, std::uint32_t height,
                                const std::function<std::vector<Rect>()>& grid);

// One cell count that fits a grid line's edge profile: its boundaries (the line's start, the
// peaks found, the line's end) and the weakest peak.
struct GridCells {
  std::uint32_t count = 0;
  float strength = 0;
  std::vector<std::int64_t> bounds;
};
// The cell counts lo..hi that fit `profile` (entry k: the edge share at position start + 1 + k)
// of a line of `length` pixels from `start`: cells at least 90 pixels, a peak of at least `peak`
// near each expected boundary, and every cell within 18 % of the cells' median.
std::vector<GridCells> grid_boundaries(std::span<const float> profile, std::int64_t start, std::int64_t length,
                                       std::uint32_t lo, std::uint32_t hi, float peak);

// The runs of at least `min_len` entries between separators, a separator being a flagged entry
// in a run of two or more flags (a lone flag does not separate).
std::vector<Segment> long_runs(std::span<const std::uint8_t> mask, std::size_t min_len);
// The lower middle of the values sorted ascending; 0 for none.
float median(std::span<const float> values);
// Whether more than 15 % of an 8-pixel lattice inside the cell differs from the background.
bool cell_has_content(const RgbImage& frame, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                      float bg);
// Whether any point of a 12-pixel lattice inside the cell differs from its top-left sample.
bool cell_has_detail(const RgbImage& frame, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1);

// ---- Per-tile measures -----------------------------------------------------------------------

// The share (0 to 1) of the tile's weakest side whose edge carries a vivid colour on the edge,
// just inside it or just outside it: the active speaker's highlight.
float border_score(const RgbImage& frame, const Rect& rect, float bg);
// Whether the tile's interior is textured (a camera picture) rather than mostly flat.
bool camera_on(const RgbImage& frame, const Rect& rect);
// How much bluer than red the tile's interior is on average, 0 or more.
float blue_tint(const RgbImage& frame, const Rect& rect);
// The 64-bit difference hash of the region (9 × 8 luminance steps); 0 for an empty region.
std::uint64_t fingerprint(const RgbImage& frame, const Rect& rect);
// The rectangle cut out of the frame (widened to whole pixels, cut to the frame) and scaled to
// width × height bilinearly, as `crop` then `resize` give it, without copying the cut-out; none
// when no pixel of the rectangle lies inside the frame.
std::optional<RgbImage> scaled_cut(const RgbImage& frame, const Rect& rect, std::uint32_t width, std::uint32_t height);
// Two fingerprints differ when 6 or more of their bits do.
bool fingerprints_differ(std::uint64_t a, std::uint64_t b);
// The active score of a tile whose border stands `lift` above the others': 0 below 0.12, then
// rising from (0.12 − 0.08) / 0.35 to 1 at 0.43.
float lift_score(float lift);

// ---- Tracking --------------------------------------------------------------------------------

struct TrackedTile {
  std::optional<OcrName> name;
  Rect box;
  std::uint64_t fingerprint = 0;  // of the name area
  std::uint64_t read_ms = 0;      // when the name was last read
  std::uint32_t tile_id = 0;
  float baseline = 0;  // the border score the tile usually has
};

// The single-speaker view's caption as last read.
struct CaptionState {
  std::optional<OcrName> name;
  std::uint64_t fingerprint = 0;
  std::uint64_t read_ms = 0;
};

// What carries over between the frames of one analyzer.
struct TileTracker {
  std::vector<TrackedTile> tiles;  // in the order of the last frame's tiles
  std::uint32_t counter = 0;       // the last tile number given out
  std::optional<CaptionState> caption;
};

// The frame's tiles in layout order, or the single-speaker tile, or nothing. `faces` are the boxes
// of the faces found in the same frame; `reader` may be none (no names are read then, and no
// single-speaker view is seen).
std::vector<TileObservation> observe_tiles(TileTracker& tracker, std::uint64_t t_ms, const RgbImage& frame,
                                           std::span<const Rect> faces, ocr::TextReader* reader);

}  // namespace tavrin::vision::tiles
