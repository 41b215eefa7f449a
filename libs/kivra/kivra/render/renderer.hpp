#pragma once
// One window's (or overlay's, or offscreen target's) renderer: it uploads the frame's display
// list of 128-byte records, folds or isolates the layer scopes marked inside it, and draws every
// record kind with the uber pipeline. Per frame, on the thread that owns it: upload_images,
// prepare_surfaces, prepare, one drawing call, submit.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/native_surface/native_surface.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/atlas_page.hpp"
#include "kivra/render/instance.hpp"

namespace kivra::native_surface::pipeline {
class SurfaceRenderer;
}

namespace kivra::render {

// What paint keeps for the renderer between frames: the glyph atlas pages (page 0 is 2048 × 2048)
// and the keys of the layers whose content the renderer still holds.
struct PaintResources {
  std::vector<AtlasPage> glyph_pages;
  std::vector<std::array<std::uint64_t, 2>> retained_layer_keys;
  // The renderer whose textures hold the pages' rows that are not dirty (0: none yet). A window
  // made anew draws the same runtime with another renderer, which takes every row up again.
  std::uint64_t uploaded_by = 0;
};

// A native (video) surface drawn before the display-list record at its `order`.
using SurfaceDraw = native_surface::SurfaceDraw;

// The texture a run of records needs bound.
struct BatchBind {
  enum class Atlas : std::uint8_t { image, glyph };
  Atlas atlas = Atlas::image;
  std::uint32_t page = 0;
  friend bool operator==(const BatchBind&, const BatchBind&) = default;
};
struct Batch {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  BatchBind bind;
  friend bool operator==(const Batch&, const Batch&) = default;
};

// What the last prepare uploaded, for tests and statistics.
struct UploadCounters {
  std::uint64_t bytes_staged = 0;    // instance bytes of the last prepare
  std::uint32_t ranges_written = 0;  // instance ranges of the last prepare
  std::uint64_t batches_rebuilt = 0; // since the renderer was made
  std::uint64_t glyph_rows = 0;      // glyph atlas rows of the last prepare
  std::uint64_t image_rows = 0;      // image atlas rows of the last upload_images
  std::uint32_t instance_capacity = 0;
};

// What an effect slot's callback receives.
struct EffectContext {
  Vec4 uv{};
  std::array<float, 2> target_origin{};
  std::array<std::uint32_t, 2> target_size{};
  Instance record;
  std::uint32_t index = 0;
  std::uint32_t code = 0;  // border.x in bits 0–15, border.y in bits 16–31
  float data = 0.0F;       // params.w
  gpu::TextureFormat format = gpu::TextureFormat::Bgra8Unorm;
  bool in_layer = false;
  bool not_srgb = false;
};
using EffectCallback = std::function<void(gpu::vk::RenderPass&, const EffectContext&)>;

// A layer's isolated target, as tests and statistics see it.
struct LayerTargetInfo {
  std::uint32_t begin = 0;  // the begin record's index
  std::array<float, 4> placement{};  // x, y, width, height in window pixels
  std::uint32_t texture_width = 0;
  std::uint32_t texture_height = 0;
  bool redrawn = false;  // drawn this frame, not reused
};

// One spring-driven value as the springs vertex entry reads it (48 bytes): the coefficients the
// motion library prepared when the spring was retargeted, its goal, its branch (0 settled,
// 1 underdamped, 2 critically damped, 3 overdamped), its start as whole seconds and a fraction,
// and how long it runs.
struct SpringTrack {
  std::array<float, 4> abcd{};
  std::array<float, 2> rates{};
  float goal = 0.0F;
  std::uint32_t kind = 0;
  std::array<float, 2> start{};
  float duration = 0.0F;
  float pad = 0.0F;
};
static_assert(sizeof(SpringTrack) == 48);
// An instance's motion: its x and y offsets and its opacity.
struct SpringNode {
  SpringTrack x;
  SpringTrack y;
  SpringTrack opacity;
};
static_assert(sizeof(SpringNode) == 144);
// A renderer whose instances move by springs on the GPU: one node index per instance.
struct GpuSprings {
  std::vector<SpringNode> nodes;
  std::vector<std::uint32_t> ids;
};

// The layers' GPU cost this frame: targets (current and spare), their texture bytes, the render
// passes the current ones need, and the blur set-ups so far.
struct LayerStats {
  std::uint32_t targets = 0;
  std::uint64_t bytes = 0;
  std::uint32_t passes = 0;
  std::uint64_t blur_setups = 0;
  friend bool operator==(const LayerStats&, const LayerStats&) = default;
};

// What the last `draw_damaged` redrew of the frame: the whole of it or the damaged areas (their
// bounds as x, y, width, height in pixels; empty when nothing changed), those areas' pixels, the
// pixels the frame pass's records cover inside them (each record's quad cut by each area,
// overlaps counted again: what the fragment shader runs for, layers' own targets left out), and
// how many areas (one frame pass each).
// `layer_passes` and `layer_pixels` count the layer textures drawn again for the frame (a layer
// whose content did not change is composited from what its texture holds) and their pixels.
inline constexpr std::size_t kShadedKinds = 14;
struct FrameDamage {
  bool whole = true;
  std::array<std::uint32_t, 4> area{};
  std::uint64_t pixels = 0;
  std::uint64_t shaded = 0;  // fragments rasterised into the window's target
  std::uint32_t areas = 0;
  std::uint32_t layer_passes = 0;
  std::uint64_t layer_pixels = 0;
  std::array<std::uint64_t, kShadedKinds> shaded_kinds{};  // `shaded` by record kind
  std::uint64_t shaded_layers = 0;  // fragments rasterised into layer textures
  std::uint32_t hidden = 0;  // records left out, over all passes
  std::uint32_t trimmed = 0;  // records drawn only where no later opaque record covers them
  std::uint64_t solid = 0;  // of `shaded`, filled boxes' middles, written by the fill's own pipeline
  std::uint64_t copied = 0;  // pixels of the kept picture copied into the target
  // A scroll made by moving the kept picture: its pixels moved within it, and the step in pixels.
  std::uint64_t scrolled = 0;
  std::array<std::int32_t, 2> scroll{};
  // The areas drawn again (x, y, width, height in pixels): where this frame's picture differs
  // from the last one's; the whole frame when it was drawn whole.
  std::vector<std::array<std::uint32_t, 4>> drawn;
};

// A pipeline made before the frames that draw with it: a format's own (kind -1), or the one that
// draws only records of one kind into that format.
struct PipelineAhead {
  gpu::TextureFormat format = gpu::TextureFormat::Bgra8Unorm;
  int kind = -1;
  // Compiled in the background from the first frame on, as the pipelines of every kind are,
  // rather than before the renderer is made.
  bool later = false;
};

class Renderer {
 public:
  Renderer(const gpu::vk::Device& device, gpu::TextureFormat format);
  // The same with the pipelines in `ahead` made too, all side by side on threads of their own,
  // where the draws and `set_format` then find them; what is drawn is the same either way. The
  // pipelines of every kind (kind -1) are compiled in the background from the first frame
  // prepared after the first submitted one is done on the GPU, and a draw that needs one sooner
  // makes it or waits for it.
  Renderer(const gpu::vk::Device& device, gpu::TextureFormat format, std::span<const PipelineAhead> ahead);
  // The springs variant: the display list must have exactly one record per id.
  Renderer(const gpu::vk::Device& device, gpu::TextureFormat format, const GpuSprings& springs);
  Renderer(Renderer&&) noexcept;
  Renderer& operator=(Renderer&&) noexcept;
  ~Renderer();

  void upload_images(const gpu::vk::Device& device, const gpu::vk::Queue& queue, std::vector<AtlasPage>& pages);
  // Imports the frame's native surfaces and fills their uniforms; the frame pass then draws each
  // before the record at its order, and submit reports their timing. A surface inside an
  // isolated layer's own target is not drawn.
  void prepare_surfaces(const gpu::vk::Device& device, const gpu::vk::Queue& queue,
                        std::span<const SurfaceDraw> surfaces, std::uint32_t width, std::uint32_t height);
  // Uploads what changed of the display list and builds the frame's batches and layers. Unbalanced
  // layer scopes stop the program.
  void prepare(const gpu::vk::Device& device, const gpu::vk::Queue& queue, PaintResources& resources,
               std::span<const Instance> instances, std::uint32_t width, std::uint32_t height);

  // A frame pass that clears the target to `clear` (premultiplied linear RGBA) and draws everything.
  void draw(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target, const Vec4& clear);
  // The same through the renderer's retained picture of the frame: only where the display list
  // changed since the last picture is drawn again (the rest is kept), and the picture is copied
  // into `target` (which must allow copies into it and have the frame's size, or the frame is
  // drawn whole into it). A frame with native surfaces, springs or backdrop blurs, a new size,
  // format or background is drawn whole into the picture.
  // Each target is given only what it lacks of the picture: a target (a swapchain image) copied
  // into a few frames ago takes the areas drawn since; a target new to it takes all of it.
  void draw_damaged(gpu::vk::CommandEncoder& encoder, const gpu::vk::Texture& target, const Vec4& clear);
  // Something other than the picture was drawn into the targets: the next copy into each is whole.
  void forget_targets();
  const FrameDamage& last_damage() const;
  // Every frame drawn whole, every layer drawn again: for comparison with the kept picture. A
  // renderer starts with it on when KIVRA_FULL_REDRAW is 1.
  void set_full_redraw(bool on);
  // Records hidden under later opaque ones, or without a pixel in the pass, are left out (on by
  // default; KIVRA_OCCLUSION=0 starts a renderer with it off). The picture is the same either way.
  void set_occlusion(bool on);
  // Records of the common kinds are drawn by pipelines made for their kind alone (on by default;
  // KIVRA_KIND_PIPELINES=0 starts a renderer with it off). The picture is the same either way.
  void set_kind_pipelines(bool on);
  // The middle of a filled box (where its edge, border and clip let the fill through whole) is
  // drawn by a pipeline that writes the fill alone when it has at least `pixels` pixels; 0 never.
  // The picture is the same either way.
  void set_solid_least(std::uint64_t pixels);
  // A scroll moves the kept picture and draws only what the move cannot bring (on by default;
  // KIVRA_SCROLL_MOVES=0 starts a renderer with it off). The picture is the same either way.
  void set_scroll_moves(bool on);
  // The same over the target's content.
  void draw_over(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target);
  // Records [start, end) into a pass the caller keeps; call encode_layers first.
  void draw_range(gpu::vk::RenderPass& pass, gpu::TextureFormat format, std::uint32_t start, std::uint32_t end);
  void draw_target_range_with(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target,
                              gpu::TextureFormat format, gpu::LoadOp load, gpu::StoreOp store, std::uint32_t start,
                              std::uint32_t end, const EffectCallback& effect);
  // Draws the frame's due layers into their targets.
  void encode_layers(gpu::vk::CommandEncoder& encoder);

  void set_format(const gpu::vk::Device& device, gpu::TextureFormat format);
  void add_format(const gpu::vk::Device& device, gpu::TextureFormat format);
  // The pipelines a window's first frames in `format` draw with: the format's own and each common
  // kind's, the layers' composite, and the layers' format's own with its rectangles'.
  static std::vector<PipelineAhead> first_frame_pipelines(gpu::TextureFormat format);
  // The same with the layers' pipelines (their composite, and their format's) compiled later: for a
  // window shown again, whose first frame draws no layer and waits for whatever is made ahead.
  static std::vector<PipelineAhead> shown_again_pipelines(gpu::TextureFormat format);
  gpu::TextureFormat format() const;

  // The caller's own uniform data, recorded into `encoder` ahead of its work.
  void write_buffer(const gpu::vk::Device& device, const gpu::vk::Queue& queue, gpu::vk::CommandEncoder& encoder,
                    const gpu::vk::Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data);
  void before_submit(gpu::vk::CommandEncoder& encoder);
  // Finishes and submits the frame's encoder; returns the submission's timeline value.
  std::uint64_t submit(const gpu::vk::Queue& queue, gpu::vk::CommandEncoder&& encoder);

  // The springs' clock, as whole seconds and a fraction; written with the next prepare.
  void set_spring_time(std::uint32_t seconds, float fraction);

  const UploadCounters& counters() const;
  std::span<const Batch> batches() const;
  std::vector<LayerTargetInfo> layer_targets() const;
  LayerStats layer_stats() const;
  // Bytes of the spare layer textures kept for reuse.
  std::uint64_t spare_bytes() const;
  // How many uber pipelines this renderer's asks compiled since it was (the format switches reuse
  // theirs; one that another renderer on the device made first is found, not compiled). Those
  // made ahead count from the start, compiled or not yet.
  std::uint32_t pipelines_made() const;
  // Compiles the pipelines made ahead that the background has not compiled yet, and waits for
  // those it is compiling.
  void settle_pipelines();
  // The pipelines left to the background begin once the next frame submitted has finished on the
  // device, not from the frames before it (a warm-up's): they compete for the processor with the
  // frame that follows, a window's first.
  void after_next_frame();
  // Makes the pipeline that draws text into layers and draws with it once, into a small texture of
  // its own, then returns without waiting: a software rasteriser compiles a pipeline's code at its
  // first draw, which the first layer with text on screen (a text field's faded edges) would
  // otherwise wait for. What the renderer keeps of its frames stays as it was. Once per renderer.
  void warm_layer_text(const gpu::vk::Queue& queue);
  // What the desktop shows under the window (BGRA rows, 4 × width bytes each, from the window's
  // top-left pixel), which a window's own frame never holds: backdrop blurs drawn straight into
  // the frame blur this picture in place of what the frame drew beneath them. Uploaded at once in
  // the renderer's format; a new format (`set_format`) or a clear drops it.
  void set_backdrop_under(const gpu::vk::Device& device, const gpu::vk::Queue& queue,
                          std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height);
  void clear_backdrop_under();
  bool has_backdrop_under() const;
  // Drops every GPU object of the renderer (parking before the device goes).
  void release();
  // Drops what the renderer holds for the frames it drew (the kept picture, layer textures, atlas
  // textures, staging, the instance buffer, native surfaces, backdrop blurs) and keeps its shaders
  // and pipelines: the next frame is drawn whole and every atlas page goes up again, as into a new
  // renderer, without compiling anything again. Work on the GPU that uses those objects must
  // have finished.
  void shed();
  // The native-surface renderer, made by the first frame that draws a surface.
  const native_surface::pipeline::SurfaceRenderer* surface_renderer() const;
  native_surface::pipeline::SurfaceRenderer* surface_renderer();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kivra::render
