#pragma once
// The dictation HUD's painter: each frame of the HUD overlay it steps the dot scope, turns the
// frame and the HUD's placement into one block of uniforms, and draws one triangle with the HUD
// shader, which computes the whole capsule analytically.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/overlay_host/core.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra_hud/hud.hpp"

namespace tavrin::kivra_hud {

// The shader's uniform block, in its layout; several names do not describe their roles (see the
// shader: rows is Reduce Motion, grid the unfurl, pitch the warning's reserve, field and ears
// carry the shape and the stage weights).
struct DotUniforms {
  std::array<float, 2> resolution{};
  float backing_scale = 1;
  float width = 0, height = 0, opacity = 0, scale = 0, softness = 0;
  float pitch = 0, columns = 0, rows = 0, glow = 0, grid = 0, live = 0, cool = 0, dark = 0;
  std::array<float, 4> base{}, core{}, plate{}, rim{}, shadow{}, plate_layout{}, island{}, field{}, ears{};
};
static_assert(sizeof(DotUniforms) == 208);

inline constexpr std::size_t kDotWords = 1024;

// The capsule's box as the shader lays it out from `u`, in points of the window from its top left,
// and the opacity it is drawn at: the floating capsule's plate (its shadow and glows left out), or
// the island grown out of the top edge, which holds the capsule in the notch placements.
struct CapsuleBox {
  float x = 0, y = 0, width = 0, height = 0;
  float opacity = 0;
  std::array<float, 4> plate{};  // the plate's colour, not premultiplied; alpha 0 in the island
};
CapsuleBox capsule_box(const DotUniforms& u);

// Where the painter puts the capsule: the HUD's placement, the capsule's anchor (points from the
// window's middle, y down), its fit and whether it grows from its left end.
struct PainterPlacement {
  float notch_width = 0, notch_height = 0, available_width = 0, top = -64;
  std::uint8_t kind = 2;
  float anchor_x = 0, anchor_y = 0, fit = 1;
  bool left_anchored = false;
};

// The target the uniforms are built for.
struct UniformTarget {
  std::uint32_t width = 0, height = 0;
  float scale = 1;
  bool dark_appearance = false;
};

DotUniforms uniforms(const dot_scope::DotFrame& frame, const PainterPlacement& placement, const UniformTarget& target,
                     float pitch);

// The placement the HUD's window of `viewport` points gives the capsule of a HUD placed at
// `placement`.
PainterPlacement painter_placement(const hud_placement::Placement& placement, float viewport_width,
                                   float viewport_height);

// Whether a device with these features and limits takes the uniforms as push constants (it
// allows all 208 bytes of them) rather than from a uniform buffer.
bool uses_immediates(const kivra::gpu::Features& features, const kivra::gpu::Limits& limits);

// The inline warning text's font at `k` times its size: 12 points, weight 520, 16-point lines.
kivra::el::text_spec::TextFont warning_font(float k = 1);
// The width of `text` in that font, points.
float warning_text_width(std::string_view text);
// The room the capsule keeps at its right end for a warning text `width` points wide, and the
// width the scope may widen the capsule to for it (84 while it is unmeasured).
float warning_reserve(float width);
float warning_ceiling(float width);

// One frame's target.
struct HudTarget {
  const kivra::gpu::vk::Device& device;
  const kivra::gpu::vk::Queue& queue;
  kivra::gpu::vk::CommandEncoder& encoder;
  const kivra::gpu::vk::TextureView& view;
  kivra::gpu::TextureFormat format;
  std::uint32_t width = 0, height = 0;
  float scale = 1;
  bool dark_appearance = false;
};

// The label of the pass that draws the Sounds dialog's miniature HUD.
inline constexpr const char* kPreviewPassLabel = "tavrin hud preview";

// Where the miniature goes in a frame of another window, device pixels: the box that stands for
// the HUD's own window (320 points wide, the capsule where the HUD's placement puts it in that
// window), the part of the target it may touch, and the opacity the box is drawn at.
struct PreviewArea {
  float x = 0, y = 0, width = 0, height = 0;
  std::uint32_t clip_x = 0, clip_y = 0, clip_width = 0, clip_height = 0;
  float opacity = 1;
};

// Whether a frame of these uniforms draws the same with the pipeline of the recording look alone
// (no transcribing, done or failed look, no notch ears) as with the pipeline of every look.
bool fits_recording_look(const DotUniforms& u);

class Painter {
 public:
  // The looks a pipeline draws: every one, or the recording look alone, a smaller shader that the
  // driver builds and generates code for in less time, for a recording's first frames.
  enum class Looks : std::uint8_t { every, recording };

  // What the painter's pipelines are made of: enough to make one on another thread while the
  // painter draws, and to tell whether the painter still draws with them.
  struct Recipe {
    kivra::gpu::vk::Device device;
    kivra::gpu::vk::PipelineLayout layout;
    kivra::gpu::vk::ShaderModule vertex;
    kivra::gpu::vk::ShaderModule fragment;
    kivra::gpu::TextureFormat format{};
    bool floating = false;
    kivra::gpu::vk::RenderPipeline make(Looks looks) const;
  };

  explicit Painter(std::shared_ptr<std::atomic<bool>> redraw) : redraw_(std::move(redraw)) {}

  // Draws one frame of `hud` after `interval` seconds and keeps the scope's frame in `frame`.
  // `warning` is the HUD's warning text while it has one; a new one is measured into the HUD.
  // True when the HUD has stopped animating: the target is cleared and its window should hide.
  bool draw(Hud& hud, std::optional<dot_scope::DotFrame>& frame, const HudTarget& target,
            std::chrono::steady_clock::time_point now, float interval,
            std::optional<std::string_view> warning = std::nullopt);

  // Builds the pipeline for the target and draws a recording look of `hud` into it, so the first
  // shown frame finds the shader's code compiled; leaves `hud`, the redraw flag and the last frame
  // as they were. For a window that is not on screen.
  // `looks` names the pipelines built and run: every look's and the recording look's, or the
  // recording look's alone.
  void warm(const Hud& hud, const HudTarget& target, std::chrono::steady_clock::time_point now,
            Looks looks = Looks::every);

  // Takes over the pipeline `warmed` built and ran (on another thread, perhaps), with its buffers:
  // a target of its device and format, for a HUD placed as it was, then draws without building one.
  void take_pipeline(Painter&& warmed);
  // The recipe of the painter's pipelines; none before the first build.
  std::optional<Recipe> recipe() const;
  // Takes the every-look pipeline made from `from`, unless the painter has one or was built again
  // since (then the pipeline is dropped, and false).
  bool adopt(const Recipe& from, kivra::gpu::vk::RenderPipeline every);
  // Whether the painter holds a pipeline for targets of this device and format, and a HUD placed
  // as `kind` (the floating capsule has a pipeline of its own).
  bool built_for(const kivra::gpu::vk::Device& device, kivra::gpu::TextureFormat format, std::uint8_t kind) const;

  // Whether the last drawn frame shows the warning text, and whether it or the one before did:
  // the overlay's own text layer is laid out and drawn over the HUD pass then.
  bool warning_shows() const { return warning_shows_; }
  bool warning_wanted() const { return warning_shows_ || warning_showed_; }
  // The room the last frame kept for the warning text (the shader's `pitch`).
  float pitch() const { return pitch_; }
  // The uniforms of the last frame that drew the capsule; none once a frame has cleared it.
  const std::optional<DotUniforms>& last_uniforms() const { return last_; }

  // Draws `frame` of a HUD placed at `placement` over what the target already holds, inside
  // `area`, at the scale that fits the HUD's window to the area's width; the target's width and
  // height are the whole frame's. Nothing is drawn where the area's clip is empty.
  void draw_preview(const dot_scope::DotFrame& frame, const hud_placement::Placement& placement,
                    const HudTarget& target, const PreviewArea& area);

  bool active() const { return redraw_->load(std::memory_order_acquire); }
  // What the last built pipeline is; for tests.
  bool built() const { return pipeline_.has_value() || recording_pipeline_.has_value(); }
  bool has_pipeline(Looks looks) const {
    return looks == Looks::every ? pipeline_.has_value() : recording_pipeline_.has_value();
  }
  bool immediates() const { return immediates_; }
  bool has_uniform_buffer() const { return uniform_buffer_.has_value(); }
  int builds() const { return builds_; }

 private:
  // Makes the buffers, the bind group and the recipe for the target, and no pipeline yet.
  void build(const kivra::gpu::vk::Device& device, kivra::gpu::TextureFormat format, std::uint8_t kind);
  // The pipeline a frame of `u` draws with: the recording look's where it has one and the frame
  // fits it, else every look's, made here when the painter has none.
  const kivra::gpu::vk::RenderPipeline& pipeline_for(const DotUniforms& u);
  // Writes the frame's uniforms and dots and shades them with `pipeline`, over the whole target or
  // only where the capsule can touch.
  void shade(const dot_scope::DotFrame& frame, const DotUniforms& u, const HudTarget& target, bool whole,
             const kivra::gpu::vk::RenderPipeline& pipeline);

  std::shared_ptr<std::atomic<bool>> redraw_;
  std::shared_ptr<kivra::gpu::vk::DeviceState> device_;
  std::optional<kivra::gpu::TextureFormat> format_;
  bool floating_ = false;  // the pipeline is the floating capsule's
  std::optional<Recipe> recipe_;
  std::optional<kivra::gpu::vk::RenderPipeline> pipeline_;            // every look's
  std::optional<kivra::gpu::vk::RenderPipeline> recording_pipeline_;  // the recording look's
  std::optional<kivra::gpu::vk::BindGroup> group_;
  std::optional<kivra::gpu::vk::Buffer> uniform_buffer_;
  std::optional<kivra::gpu::vk::Buffer> dots_buffer_;
  bool immediates_ = false;
  int builds_ = 0;
  bool warning_shows_ = false, warning_showed_ = false;
  float pitch_ = 0;
  std::optional<DotUniforms> last_;
};

}  // namespace tavrin::kivra_hud
