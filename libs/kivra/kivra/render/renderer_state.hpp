#pragma once
// The renderer's private state, shared by its source files: frame preparation (prepare.cpp),
// layers and isolated groups (layers.cpp), drawing and formats (draw.cpp).

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "kivra/gpu/staging.hpp"
#include "kivra/render/backdrop_blur.hpp"
#include "kivra/render/layer_blur.hpp"
#include "kivra/render/pipeline_store.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/render/surface_renderer.hpp"

namespace kivra::render {

inline constexpr gpu::TextureFormat kLayerFormat = gpu::TextureFormat::Rgba16Float;
inline constexpr std::uint64_t kLayerBudget = 64ULL << 20;
inline constexpr std::uint32_t kGlyphPageSize = 2048;
// The record kinds drawn by pipelines of their own (rectangles first), and the one that
// composites a layer, whose pipeline is made as theirs are.
inline constexpr std::array<int, 5> kCommonKinds{0, 1, 2, 3, 4};
inline constexpr int kCompositeKind = 8;
// The pipeline that draws the middle of a filled box (a rectangle record, kind 0) by writing its
// fill alone, where the rectangles' own code gives exactly that fill: a software rasteriser runs
// all of that code for every pixel it shades, which a page's large panels and cards pay most of.
// No record has this kind.
inline constexpr int kSolidKind = 14;
// The least middle, in pixels, drawn that way: the box then takes up to five draws for one.
inline constexpr std::uint64_t kSolidLeast = 2048;

struct PageTexture {
  gpu::vk::Texture texture;
  gpu::vk::TextureView view;
  gpu::vk::BindGroup group;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LayerKey {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  friend bool operator==(const LayerKey&, const LayerKey&) = default;
};

using Box = std::array<float, 4>;  // min x, min y, max x, max y

// The axis-aligned box of `box` turned by `angle` about `pivot`.
Box turned_box(const Box& box, float angle, std::array<float, 2> pivot);
// Where a record draws: its rect grown by what its kind draws outside it, cut by its clip.
Box record_extent(const Instance& record);

// Whole pixels of a target: min x, min y, max x, max y (exclusive).
using PixelBox = std::array<std::int32_t, 4>;
// The box the vertex stage rasterises for a record (occlusion.cpp).
Box quad_box(const Instance& record);
// Where a record paints exactly opaque, whatever lies under it, with a pixel to spare: none for
// most kinds.
std::optional<Box> opaque_box(const Instance& record);

// What the retained picture lacks of the frames prepared since it was drawn: nothing, a few
// boxes, or the whole frame. Boxes apart stay apart (each is drawn by a pass of its own) up to
// `kDamageBoxes`, and so do boxes that touch or overlap where one box around both would draw much
// that neither covers; past that a new box joins the one it grows least.
inline constexpr std::size_t kDamageBoxes = 8;
struct Damage {
  bool whole = true;
  std::vector<Box> boxes;
  void add(const Box& b);
  void add_whole() { whole = true; }
  // `join_all`: every box it touches joins it, as once more boxes were kept than passes allow.
  void add(const Box& b, bool join_all);
};

// The picture the window's frames are drawn into and copied from: what the window shows.
struct Picture {
  gpu::vk::Texture texture;
  gpu::vk::TextureView view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::TextureFormat format = gpu::TextureFormat::Bgra8Unorm;
  Vec4 clear{};
};

// A layer's pass maps its records through a projection this many pixels across, for a layer
// `pixels` across: a power of two, by which the division is exact, so that a record drawn at the
// same place in the layer lands on the same pixels whatever the layer's own size (a layer that a
// clip cuts changes size as it scrolls into view, and the picture moved with it must equal the
// frame drawn whole). Past the largest viewport every device takes, the layer's own size.
std::uint32_t projected_span(std::uint32_t pixels);

// A top-level layer scope of a prepared frame: its records and where its content lands.
struct ScopeReach {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  Box footprint{};
};

struct Layer {
  int parent = -1;
  std::optional<LayerKey> key;
  bool turned = false;
  float angle = 0.0F;
  std::array<float, 2> pivot{};
  Box bounds{};
  Vec4 clip = kNoClip;
  std::array<std::uint32_t, 4> fade{};
  Box reach{};
  Box reach_box{};  // in the layer's own unturned space
  bool in_turned_space = false;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  float opacity = 1.0F;
  float blur = 0.0F;
  float padding = 0.0F;  // cumulative
  bool additive = false;
  bool draw_children = true;
  bool draws = false;  // some record inside may leave a pixel that is not transparent
  std::array<float, 2> origin{};
  std::array<float, 2> size{};
};

// The record that composites a layer's texture where the layer lands.
Instance composite_of(const Layer& layer);

struct Target {
  gpu::vk::Texture texture;
  gpu::vk::TextureView view;
  std::uint32_t width = 0;  // the texture's (bucketed) size
  std::uint32_t height = 0;
  gpu::vk::Buffer projection;
  gpu::vk::BindGroup default_group;
  std::map<std::pair<int, std::uint32_t>, gpu::vk::BindGroup> page_groups;  // (0 image / 1 glyph, page)
  std::uint64_t page_generation = ~0ULL;
  gpu::vk::BindGroup composite_group;
  int composite_parent = -2;  // the target index whose projection the composite group uses; -1 window
  gpu::vk::Buffer composite_record;
  std::optional<LayerKey> key;
  std::uint64_t generation = 0;
  std::array<float, 2> rendered_size{};
  bool redrawn = false;
  std::optional<layer_blur::GaussianWork> gaussian;  // a blurred layer's passes, made with the texture
  // What the texture holds: the records it was drawn from (the begin record without its opacity,
  // which only the composite reads) and the places of the layers inside it and of what else the
  // drawing read. A frame that would draw the same composites the texture as it is (`kept`).
  std::vector<Instance> drawn_records;
  std::vector<float> drawn_places;
  std::vector<float> places_now;  // this frame's, taken over once drawn
  bool kept = false;

  std::uint64_t bytes() const { return std::uint64_t{width} * height * 8; }
};

struct Renderer::State {
  State(const gpu::vk::Device& device, gpu::TextureFormat format, const GpuSprings* springs = nullptr,
        std::span<const PipelineAhead> ahead = {});
  // A state as new that takes over another's shaders, layouts and pipelines (and its settings);
  // the rest of `compiled` is left to be dropped. Its frame objects are made by the next frame.
  struct Compiled {};
  State(State&& compiled, Compiled);
  void release();
  // The globals, the first glyph page, the image placeholder and the group that binds them, unless
  // the state has them.
  void make_frame_objects();

  gpu::vk::Device device;
  gpu::TextureFormat format;
  bool not_srgb = false;
  // The device's shared shaders, layouts and pipelines; what follows holds this renderer's share.
  std::shared_ptr<PipelineStore> store;
  gpu::vk::ShaderModule vertex;
  gpu::vk::ShaderModule fragment;
  gpu::vk::BindGroupLayout group_layout;
  gpu::vk::PipelineLayout pipeline_layout;
  // The pipeline of every kind for the format drawn into, and for each other format added. One
  // made ahead is compiled in the background (`general_ahead`) and stays empty here until a draw
  // first needs it (`general`).
  gpu::vk::RenderPipeline main_pipeline;
  std::vector<std::pair<gpu::TextureFormat, gpu::vk::RenderPipeline>> extra_pipelines;
  // The pipelines of every kind made ahead, deferred in the device's store: begun by the thread
  // once a frame begins after the first one has been drawn on the GPU (the first draws without
  // them, and a software rasteriser holds back a queue's work while a pipeline is compiled), or
  // by the first ask that needs one sooner.
  std::vector<PipelineKey> general_pending;
  std::optional<std::uint64_t> first_submission;  // the first frame's value on the device's timeline
  std::jthread general_ahead;
  std::optional<gpu::vk::RenderPipeline> dissolve;  // additive blending into the layer format
  std::optional<gpu::vk::RenderPipeline> dissolve_composite;
  // With springs: the springs vertex entry, group 1, the spring count, and the composite pipelines
  // (plain vertex entry: a layer's content already moved when it was drawn).
  std::optional<gpu::vk::ShaderModule> springs_vertex;
  std::optional<gpu::vk::BindGroup> spring_group;
  std::size_t spring_ids = 0;
  std::vector<std::pair<gpu::TextureFormat, gpu::vk::RenderPipeline>> composite_pipelines;
  std::optional<std::array<float, 2>> spring_time;
  // The pipelines this renderer's asks compiled: none for those another renderer on its device made.
  std::uint32_t pipelines_made = 0;
  // Pipelines for one record kind each (KIVRA_KIND_PIPELINES=0, or `set_kind_pipelines(false)`,
  // draws every record with the one that does all kinds).
  struct KindPipeline {
    gpu::TextureFormat format;
    int kind = 0;
    bool plain_vertex = false;
    gpu::vk::RenderPipeline pipeline;
  };
  std::deque<KindPipeline> kind_pipelines;  // a deque: what it hands out stays put
  bool kind_paths = true;
  bool layer_text_warmed = false;

  gpu::vk::Buffer globals;
  std::uint64_t projection_offset = 256;
  PageTexture glyph_page0;
  std::vector<PageTexture> glyph_pages;  // pages 1 and on
  gpu::vk::Texture placeholder;
  gpu::vk::TextureView placeholder_view;
  gpu::vk::BindGroup default_group;
  std::vector<std::optional<PageTexture>> image_pages;
  std::uint64_t page_generation = 0;

  gpu::vk::Buffer instances;
  std::uint32_t capacity = 0;
  std::vector<Instance> retained;
  std::vector<Batch> batches;
  bool batches_valid = false;
  std::vector<std::pair<std::uint32_t, Instance>> effect_slots;
  bool has_layers = false;
  std::uint32_t count = 0;
  std::optional<std::array<std::uint32_t, 2>> cached_viewport;
  std::optional<bool> cached_flag;

  std::optional<gpu::staging::Staging> belt;
  std::optional<gpu::staging::Staging> direct_belt;
  std::uint64_t lost_seen_prepare = 0;
  std::uint64_t lost_seen_images = 0;
  // This renderer among every one of the process, for the glyph pages' `uploaded_by`.
  std::uint64_t id = next_id();
  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> made{0};
    return made.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::vector<Layer> layers;
  std::vector<std::optional<Target>> targets;
  std::vector<Target> spares;
  std::uint64_t generation = 0;
  std::uint64_t retained_bytes = 0;
  std::optional<layer_blur::LayerGaussian> gaussian;  // made with the first blurred layer
  std::uint64_t blur_setups = 0;
  // Backdrop blurs: a frame-sized copy per target format they are drawn into, and the pyramid.
  struct BackdropCopy {
    gpu::TextureFormat format;
    gpu::vk::Texture texture;
    gpu::vk::TextureView view;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  std::vector<BackdropCopy> backdrops;
  // The desktop under the window, which blurs in the frame target read in place of the target.
  struct Under {
    gpu::TextureFormat format;
    gpu::vk::Texture texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t serial = 0;  // which picture it holds: each one given gets the next number
  };
  std::optional<Under> under;
  std::uint64_t under_pictures = 0;
  std::optional<backdrop_blur::BackdropBlur> backdrop;
  std::array<std::uint32_t, 4> pass_scissor{};  // the scissor of the pass being drawn
  // While a frame pass draws only the damaged area: every scissor stays inside it.
  std::optional<std::array<std::uint32_t, 4>> scissor_limit;

  // The retained picture and what the frames prepared since lack of it; the last prepared
  // frame's top-level scopes, and the ranges of this one's records that changed (damage.cpp).
  std::optional<Picture> picture;
  Damage damage;
  std::vector<ScopeReach> scopes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changed_now;
  std::vector<std::uint32_t> changed_image_pages;  // image pages whose texels moved since the last prepare
  // What lies beneath a top-level layer in the one area a frame draws: the picture there with
  // only the records before the layer's begin record drawn. While every record that changes lies
  // inside that layer's scope (a scroll bar fading is its composite's opacity), the next frames
  // copy it back and draw only the layer and what follows it there.
  struct Beneath {
    gpu::vk::Texture texture;
    std::array<std::uint32_t, 4> area{};
    std::uint32_t start = 0;  // the layer's begin record
  };
  std::optional<Beneath> beneath;
  // Since the last frame drawn: the begin and end records of the one top-level scope that every
  // changed record lay in (none while nothing changed), and whether anything changed outside it.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> changed_scope;
  bool changed_elsewhere = false;
  FrameDamage last_damage;
  // What each target the picture was copied into lacks: the frames drawn through the picture,
  // numbered, with the areas each drew (none kept: the whole frame), and for each target the
  // frame last copied into it. A target copied a few frames ago takes those frames' areas only.
  struct DrawnAreas {
    std::uint64_t frame = 0;
    std::optional<std::vector<std::array<std::uint32_t, 4>>> areas;  // none: the whole picture
  };
  std::vector<DrawnAreas> drawn_history;
  struct CopiedInto {
    std::weak_ptr<gpu::vk::TextureState> target;
    std::uint64_t frame = 0;
  };
  std::vector<CopiedInto> copied_into;
  std::uint64_t picture_frames = 0;
  std::uint64_t copied_pixels = 0;  // by the last frame
  // KIVRA_FULL_REDRAW=1, or `Renderer::set_full_redraw`: every frame and layer drawn whole.
  bool full_redraw = false;
  // Layer textures the last encode_layers drew, and their pixels.
  std::uint32_t layer_passes_drawn = 0;
  std::uint64_t layer_pixels_drawn = 0;
  // Whether a layer's content drawn this frame may be kept for the next ones.
  bool layer_content_keepable = false;
  // Records of the window's target that the pass being drawn leaves out (occlusion.cpp):
  // hidden under later opaque ones or without a pixel in it. KIVRA_OCCLUSION=0, or
  // `Renderer::set_occlusion(false)`, draws every one.
  bool occlusion = true;
  // A scroll moves the kept picture (scroll_shift.cpp); KIVRA_SCROLL_MOVES=0, or
  // `Renderer::set_scroll_moves(false)`, draws it as any other change.
  bool scroll_moves = true;
  static constexpr std::uint32_t kDrawn = 0;
  static constexpr std::uint32_t kHidden = 1;
  static constexpr std::uint32_t kFirstPieces = 2;  // kFirstPieces + k: drawn as `pieces[k]`
  struct Pieces {
    std::array<PixelBox, 8> boxes{};  // in the target's pixels, apart
    std::uint32_t count = 0;
    std::uint8_t solid = 0;  // bit k: boxes[k] is a filled box's middle, drawn by the solid pipeline
    bool trimmed = false;  // later opaque records cover some of the record
  };
  std::vector<std::uint32_t> hidden;
  std::vector<Pieces> pieces;
  bool hidden_planned = false;
  int planned_target = -2;
  // The planner's scratch, kept between frames.
  std::vector<std::int32_t> scope_of;
  std::vector<std::optional<PixelBox>> scope_scissor;
  std::vector<PixelBox> occluders;
  std::uint32_t hidden_drawn = 0;  // records left out since the frame began
  std::uint32_t trimmed_drawn = 0;  // records drawn in pieces since the frame began
  // Filled boxes' middles of at least this many pixels are drawn by the solid pipeline.
  std::uint64_t solid_least = kSolidLeast;
  std::uint64_t solid_in_frame = 0;  // of shaded_kinds, the middles' fragments
  // The fragments rasterised since the frame began: in the window's target by record kind, and
  // in layer textures.
  std::array<std::uint64_t, kShadedKinds> shaded_kinds{};
  std::uint64_t shaded_in_layers = 0;

  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  UploadCounters counters;
  // Native surfaces: made by the first frame that draws one.
  std::unique_ptr<native_surface::pipeline::SurfaceRenderer> surfaces;

  // prepare.cpp
  gpu::staging::Staging& upload_belt();
  gpu::vk::BindGroup make_group(const gpu::vk::TextureView& glyph, const gpu::vk::TextureView& image,
                                const gpu::vk::Buffer& projection, std::uint64_t projection_offset) const;
  gpu::vk::RenderPipeline make_pipeline(gpu::TextureFormat target, bool additive, bool plain_vertex = false,
                                        int only_kind = -1);
  // The same without counting it: safe to call on several threads at once.
  PipelineStore::Asked build_pipeline(gpu::TextureFormat target, bool additive, bool plain_vertex,
                                      int only_kind) const;
  // The pipelines wanted that are not made yet (the format's own among them while it is not),
  // made side by side.
  void make_ahead(std::span<const PipelineAhead> wanted);
  const gpu::vk::RenderPipeline* made_kind(gpu::TextureFormat target, int kind, bool plain_vertex) const;
  // The pipeline that draws only records of `kind` into `target`, made on first use; none when
  // kind pipelines are off.
  const gpu::vk::RenderPipeline* kind_pipeline(gpu::TextureFormat target, int kind, bool composite = false);
  // The pipeline that writes filled boxes' middles into `target`: made on first use, but while
  // it is claimed for later or compiling, none (the boxes draw their middles themselves), so that
  // a first frame never waits for it.
  const gpu::vk::RenderPipeline* solid_pipeline(gpu::TextureFormat target);
  // The slot of `target`'s pipeline of every kind: none while the format is not added; its
  // pipeline may still be in the background's hands.
  const gpu::vk::RenderPipeline* pipeline_for(gpu::TextureFormat target) const;
  // `target`'s pipeline of every kind in hand, waiting for the background's compile of it when
  // that is still running; none while the format is not added.
  const gpu::vk::RenderPipeline* general(gpu::TextureFormat target);
  // Starts the background's compiles of the pipelines of every kind made ahead, once.
  void start_general_ahead();
  // Starts the background's compiles and waits for them.
  void settle_ahead();
  const gpu::vk::RenderPipeline* composite_for(gpu::TextureFormat target);
  void bind_springs(gpu::vk::RenderPass& pass) const;
  const gpu::vk::BindGroup& frame_group(const BatchBind& bind) const;

  // layers.cpp
  void build_layers(std::span<const Instance> instances);
  const gpu::vk::BindGroup& target_group(Target& target, const BatchBind& bind);
  void refresh_target_groups();
  // Draws the layers' textures that this frame needs: whole, or, with the areas a damaged frame
  // draws, only where a layer's composite meets them.
  void encode_layers(gpu::vk::CommandEncoder& encoder, std::span<const std::array<std::uint32_t, 4>> areas = {});
  // The part of layer `i`'s texture that compositing it inside `areas` reads, in its pixels: none
  // when the layer is drawn whole, an empty rect when none of it is read.
  std::optional<std::array<std::uint32_t, 4>> sampled_part(std::size_t i,
                                                           std::span<const std::array<std::uint32_t, 4>> areas) const;
  void warm_layer_text(const gpu::vk::Queue& queue);
  // Marks the targets whose content this frame would draw again unchanged.
  void keep_layer_content(std::span<const Instance> instances);

  // draw.cpp
  struct Into {
    gpu::TextureFormat format;
    int layer = -1;  // the layer whose target is drawn into; -1 the frame target
    std::array<float, 2> origin{};
    std::array<std::uint32_t, 2> size{};
    const EffectCallback* effect = nullptr;
    // Where a backdrop blur ends the pass, copies from the target and begins it again.
    gpu::vk::CommandEncoder* encoder = nullptr;
    std::optional<gpu::vk::TextureView> target;
    // The pass's viewport, as its projection maps records (a layer's may reach past its
    // texture); none is `size`.
    std::array<std::uint32_t, 2> viewport{};
    std::array<float, 2> viewport_size() const {
      return {static_cast<float>(viewport[0] != 0 ? viewport[0] : size[0]),
              static_cast<float>(viewport[1] != 0 ? viewport[1] : size[1])};
    }
  };
  void draw_into(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t a, std::uint32_t b);
  void draw_effects(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t a, std::uint32_t b);
  void draw_batches(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t a, std::uint32_t b);
  void draw_records(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t a, std::uint32_t b);
  void draw_trailing_surfaces(gpu::vk::RenderPass& pass, const Into& into);
  void place_layer_surfaces();
  void check_range(std::uint32_t start, std::uint32_t end) const;
  void set_scissor(gpu::vk::RenderPass& pass, std::array<std::uint32_t, 4> scissor);
  void draw_backdrop(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t index, const Instance& record);
  void composite_backdrop(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t index,
                          const backdrop_blur::Record& planned, const gpu::vk::RenderPipeline& pipeline,
                          std::array<std::uint32_t, 4> area);
  // prepare.cpp
  void plan_backdrops();

  // damage.cpp
  // Before the new list replaces the retained one: what changed, as damage of the old frame.
  void diff_lists(std::span<const Instance> now);
  // Records [a, b) of both lists differ: notes whether they lie inside one top-level scope.
  void note_changed(std::uint32_t a, std::uint32_t b);
  // After the new frame's layers are built: the changed records' damage in the new frame.
  void damage_after_layers(std::span<const Instance> now);
  void damage_backdrops();
  bool picture_fits(const gpu::vk::Texture& target, const Vec4& clear) const;
  // The runs of records (a top-level layer scope whole) that may draw inside `area`.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_within(const Box& area) const;
  bool damage_whole_pass = true;  // the frame being drawn redraws all of the picture
  // scroll_shift.cpp: a scroll the last prepare found, which the next draw makes by copying the
  // picture's pixels inside the scroll's clip (`clip`) by the step (`dx`, `dy`) into `filled`
  // (x, y, width, height in pixels), through `shift_scratch`; its damage is already noted.
  struct Shift {
    std::array<std::uint32_t, 4> filled{};
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    Box clip{};
  };
  std::optional<Shift> shift;
  std::optional<gpu::vk::Texture> shift_scratch;
  std::vector<std::uint8_t> shift_marks;  // per old record: kept, moved or changed
  // Records [prefix, old_end) of the last list and [prefix, new_end) of `now` differ: when they
  // are mostly a scroll, notes it with its damage and the changed ranges, and says so.
  bool find_shift(std::span<const Instance> now, std::uint32_t prefix, std::uint32_t old_end, std::uint32_t new_end);
  // Makes the noted scroll in the picture; the pixels it filled, or none.
  std::optional<std::array<std::uint32_t, 4>> apply_shift(gpu::vk::CommandEncoder& encoder);
  // Copies into `target` what it lacks of the picture, this frame's `areas` (none: all of it)
  // with those of the frames since it was last copied into.
  void copy_picture(gpu::vk::CommandEncoder& encoder, const gpu::vk::Texture& target,
                    std::optional<std::vector<std::array<std::uint32_t, 4>>> areas);

  // occlusion.cpp
  // Plans the pass of `target` (a layer, or -1 the window's) over `area`, in the target's pixels.
  void plan_hidden(int target, const std::array<std::uint32_t, 4>& area);
  // Record i (kind 0), which draws `drawn` of the target whole or in its pieces, drawn with the
  // middle `whole` (target pixels) left to the solid pipeline when that middle is large enough.
  void split_middle(std::uint32_t i, const PixelBox& drawn, const PixelBox& whole);
  bool planned_for(const Into& into) const { return hidden_planned && planned_target == into.layer; }
  void count_shaded(const Into& into, std::uint32_t index, const Box& quad);
};

}  // namespace kivra::render
