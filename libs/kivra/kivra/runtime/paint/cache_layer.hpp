#pragma once
// Cached layers: a subtree marked as a cached root is painted into a layer the renderer keeps as
// a texture. While nothing it depends on changed, paint elides the subtree and the renderer
// draws the texture; otherwise the subtree is painted and its content hashed when the layer
// closes, and content the renderer already holds is dropped again before upload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivra/native_surface/native_surface.hpp"
#include "kivra/render/instance.hpp"
#include "kivra_motion/props.hpp"

namespace kivra::runtime::cache_layer {

using kivra_motion::props::NodeId;

// The 64-bit multiply-rotate hash of paint's caches.
struct Hasher {
  std::uint64_t h = 0;
  void word(std::uint64_t w);
  void bits(float v);
  // Byte by byte, closed with 0xff.
  void text(std::string_view s);
};

// The entry of one cached layer, by node id.
struct NodeCache {
  std::uint64_t hash = 0;  // never 0 or 1
  double settle_start = 0.0;
  std::array<float, 2> min{};  // content bounds relative to the layer origin, device pixels
  std::array<float, 2> max{};
  std::uint64_t glyphs = 0;
  std::uint64_t generation = 0;  // the commit count when written
  std::uint64_t key = 0;
  float content_scale = 1.0F;
  float settle_scale = 1.0F;
  float pixel_scale = 1.0F;
  std::uint8_t invalid = 0;
  std::uint32_t pages = 0;  // the glyph atlas pages its content draws from (31 and up share bit 31)
};

// The cached layer paint has open.
struct OpenCachedLayer {
  std::uint32_t node = 0;
  NodeId id;
  std::size_t begin = 0;
  std::array<float, 2> origin{};
  std::array<float, 2> size{};
  double settle_start = 0.0;
  float settle_scale = 1.0F;
  std::uint64_t key = 0;
  std::uint64_t glyphs_at_open = 0;
  std::uint64_t cached_glyphs = 0;
  std::uint64_t videos_at_open = 0;  // the frame's media signature when the layer opened
  float raster = 1.0F;         // pixel scale times the node's zoom
  float content_scale = 1.0F;  // the raster scale its content is painted at
  float pixel_scale = 1.0F;
  bool elided = false;
};

// The window's cache map, and the hash of each node's layer whose texture the renderer holds.
struct Caches {
  std::unordered_map<NodeId, NodeCache, kivra_motion::props::NodeIdHash> entries;
  std::unordered_map<NodeId, std::uint64_t, kivra_motion::props::NodeIdHash> retained;

  void forget(NodeId id) {
    entries.erase(id);
    retained.erase(id);
  }
  // Refilled after every prepare from the keys (node id, content hash) the renderer kept.
  void note_retained(const std::vector<std::array<std::uint64_t, 2>>& keys);
  // The atlas pages cached layers may draw from without painting their glyphs again.
  std::uint32_t pinned_pages() const;
};

// What the reuse test reads of the frame besides the entry.
struct ReuseInputs {
  float raster = 1.0F;
  float pixel_scale = 1.0F;
  double now = 0.0;
  std::uint64_t generation = 0;
  std::uint64_t key = 0;
  bool uncacheable = false;
  std::uint8_t scale_motion = 0;  // 2: the scale animates
  bool settle_off = false;
};
// Fills the record's settling values, content scale and elided flag. Answers whether the raster
// scale is still settling on a reused layer, so that another frame must follow.
bool reuse(const Caches& caches, const ReuseInputs& in, OpenCachedLayer& layer);

// What the finisher reads of the frame besides the record.
struct FinishInputs {
  std::uint64_t generation = 0;
  bool srgb = false;
  std::uint8_t text_flag = 0;
  std::optional<std::uint64_t> visual_value;
  std::size_t side_at_open = 0;
  std::size_t side_now = 0;
  float blur = 0.0F;  // the layer's own blur
  // The frame's native-surface draws: those inside the layer join its hash with their pictures,
  // and go with its content when the renderer already holds it.
  std::vector<native_surface::SurfaceDraw>* surfaces = nullptr;
  // What the layer's media elements, drawn or culled, added to the frame's media signature.
  std::uint64_t videos = 0;
};
// Finishes the open cached layer whose begin instance is at `layer.begin`.
void end_cached_layer(std::vector<render::Instance>& draws, Caches& caches, const OpenCachedLayer& layer,
                      const FinishInputs& in, std::uint64_t& glyph_counter);
// Stamps the begin instance with the layer's rectangle, the node id and the hash, and closes it.
void close_cached_layer(std::vector<render::Instance>& draws, std::size_t begin, const render::Vec4& rect, NodeId id,
                        std::uint64_t hash);

// Layers wider or taller than this are never cached.
inline constexpr float kLargestLayer = 4096.0F;

}  // namespace kivra::runtime::cache_layer
