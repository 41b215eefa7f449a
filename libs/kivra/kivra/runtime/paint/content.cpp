#include "kivra/runtime/paint/content.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/panic.hpp"
#include "base/unicode_text.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/paint/block_decorations.hpp"
#include "kivra/runtime/paint/primitives.hpp"
#include "kivra/runtime/paint/shape_paint.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/video/native_surface.hpp"
#include "kivra/video/video.hpp"
#include "kivra/runtime/paint/highlight.hpp"
#include "kivra/runtime/layout/text_layout.hpp"
#include "kivra/runtime/motion/timer_wake.hpp"
#include "kivra/runtime/motion/tracks.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/text/cursor.hpp"
#include "kivra/text/decorations.hpp"
#include "kivra/text/icon.hpp"
#include "kivra/text/run.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace content {

float pixel_exact_weight(bool fitted, float zoom) {
  if (fitted) return 0.0F;
  return std::clamp(1.0F - 32.0F * std::fabs(zoom - 1.0F), 0.0F, 1.0F);
}

render::Vec4 image_radii(const render::Vec4& radii, const render::Vec4& rect, pixels::FitMode fit) {
  if (fit == pixels::FitMode::Stretch) return radii;
  const float half = std::max(std::min(rect[2], rect[3]) * 0.5F, 0.0F);
  render::Vec4 out = radii;
  for (float& r : out) r = std::copysign(std::min(std::fabs(r), half), r);
  return out;
}

bool push_surface_draw(paint::DisplayList& display, paint::Scratch& sc, const el::visual::VisualCold& v,
                       const ContentArgs& args, float w, float h, video::FrameTime at,
                       const std::shared_ptr<live::Wake>& wake) {
  const auto pulled = v.video_surface->pull_video(at, wake);
  ++sc.video_pulls;
  if (pulled) sc.video_signature = video::fold_generation(sc.video_signature, pulled->first, *v.video_surface);
  if (!v.video_surface->frame() || !(w > 0.0F) || !(h > 0.0F)) return pulled && pulled->second;
  const auto fit = static_cast<pixels::FitMode>(v.fit);
  render::SurfaceDraw draw;
  draw.rect = {args.drawn[0], args.drawn[1], w, h};
  // Continuous box corners are drawn circular: the picture's corners take plain radii.
  const render::Vec4 radii = image_radii(args.radii, draw.rect, fit);
  for (std::size_t i = 0; i < 4; ++i) draw.radii[i] = std::abs(radii[i]);
  draw.clip = args.clip;
  draw.fade = render::pack_fade(args.fade, args.clip, args.clip);
  draw.surface = v.video_surface;
  draw.natural = v.fit_natural;
  draw.align_x = v.align_x;
  draw.align_y = v.align_y;
  draw.cover = fit == pixels::FitMode::Cover;
  draw.opacity = args.opacity;
  draw.order = static_cast<std::uint32_t>(display.draws.size());
  display.surfaces.push_back(std::move(draw));
  // A clear record holds the surface's place in the list, so that the layer scope around the
  // element also holds the surface, and gives the scope the element's box.
  render::Instance place;
  place.rect = display.surfaces.back().rect;
  place.clip = args.clip;
  display.draws.push_back(place);
  return pulled && pulled->second;
}

void settle_surface_draws(paint::DisplayList& display) {
  for (render::SurfaceDraw& draw : display.surfaces) {
    if (draw.order >= display.draws.size()) continue;
    const render::Instance& place = display.draws[draw.order];
    draw.clip = place.clip;
    draw.fade = place.fade;
  }
}

float icon_side(const ContentArgs& args, float scale, bool fitted) {
  const float layout_w = std::max(args.layout[2] - args.layout[0], 0.0F);
  const float layout_h = std::max(args.layout[3] - args.layout[1], 0.0F);
  const float m = std::min(layout_w, layout_h);
  if (fitted) return m;
  const float n = std::max(std::min(args.layout_width, args.layout_height), 0.0F) * scale;
  const float k = std::fabs(n - std::round(n)) < 1.0F / 512.0F ? pixel_exact_weight(false, args.zoom) : 0.0F;
  const float drawn = std::min(std::max(args.drawn[2] - args.drawn[0], 0.0F), std::max(args.drawn[3] - args.drawn[1], 0.0F));
  return m + (drawn - m) * k;
}

std::pair<std::uint32_t, std::uint32_t> shown_highlight(std::uint32_t a, std::uint32_t b, std::uint64_t e0,
                                                       std::uint64_t e1) {
  const auto k = static_cast<std::int64_t>(e1) - static_cast<std::int64_t>(e0) - 3;
  auto at = [](std::int64_t v) { return static_cast<std::uint32_t>(std::max<std::int64_t>(v, 0)); };
  if (b <= e0) return {a, b};
  if (a >= e1) return {at(a - k), at(b - k)};
  if (a < e0) return b <= e1 ? std::pair{a, at(static_cast<std::int64_t>(e0) + 3)} : std::pair{a, at(b - k)};
  if (b > e1) return {at(static_cast<std::int64_t>(e0) + 3), at(b - k)};
  return {at(static_cast<std::int64_t>(e0) + 3), at(static_cast<std::int64_t>(e0) + 3)};
}

std::pair<std::uint32_t, std::uint32_t> shown_selection(std::uint32_t start, std::uint32_t end, std::uint64_t e0,
                                                       std::uint64_t e1) {
  auto map = [&](std::uint32_t v, std::uint64_t inside) {
    if (v <= e0) return static_cast<std::uint64_t>(v);
    if (v >= e1) return v - e1 + e0 + 3;
    return inside;
  };
  return {static_cast<std::uint32_t>(map(start, e0)), static_cast<std::uint32_t>(map(end, e0 + 3))};
}

std::optional<color::Color> highlight_foreground(std::span<const text::span::TextHighlight> highlights,
                                                 std::uint32_t offset,
                                                 std::optional<std::pair<std::uint64_t, std::uint64_t>> cut) {
  for (auto it = highlights.rbegin(); it != highlights.rend(); ++it) {
    if (!it->foreground) continue;
    const auto [a, b] = cut ? shown_highlight(it->start, it->end, cut->first, cut->second) : std::pair{it->start, it->end};
    if (a <= offset && offset < b) return it->foreground;
  }
  return std::nullopt;
}

}  // namespace content

namespace {

// Without a colour of the text's own, the light blue of a selection in a window that has the
// focus ("#b3d7ff").
const color::Color& default_selection_colour() {
  static const color::Color colour = *color::hex("#b3d7ff");
  return colour;
}
render::Vec4 linear_of(const color::Color& c) { return {c.r, c.g, c.b, c.a}; }
}  // namespace

std::optional<blend::AtlasQuad> RuntimeCore::icon_quad(const text::icon::Icon& icon, std::uint32_t size, float x,
                                                       float y) const {
  if (paint_.icon_quads) return paint_.icon_quads(icon, size, x, y);
  if (!layout_.text) return std::nullopt;
  const std::optional<text::atlas::GlyphQuad> q = layout_.text->icon_quad(icon, size, x, y);
  if (!q) return std::nullopt;
  return blend::AtlasQuad{{q->x, q->y, q->w, q->h}, q->w, q->u, q->v};
}

void PaintSteps::paint_content(RuntimeCore& rt, std::uint32_t node, const content::ContentArgs& args) {
  const el::El* drawn = NodeSteps::painted_element(rt, node);
  if (drawn == nullptr) base::fatal("paint_content: node index out of range");
  const el::El& e = *drawn;
  const el::visual::VisualCold& v = e.visual.cold ? *e.visual.cold : el::visual::default_cold();
  std::vector<render::Instance>& out = rt.paint_.display.draws;
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const bool fitted = args.fit_scale.has_value();

  std::optional<color::Color> colour;
  if (v.icon) {
    colour = v.icon_color;
  } else if (e.text_part) {
    colour = e.text_part->color.value_or(color::Color{0, 0, 0, 1});
  }
  if (colour && args.tint > 0.0F && v.tint) {
    const float p = args.tint;
    colour = color::Color{colour->r + (v.tint->r - colour->r) * p, colour->g + (v.tint->g - colour->g) * p,
                          colour->b + (v.tint->b - colour->b) * p, colour->a + (v.tint->a - colour->a) * p};
  }
  const float drawn_w = std::max(args.drawn[2] - args.drawn[0], 0.0F);
  const float drawn_h = std::max(args.drawn[3] - args.drawn[1], 0.0F);
  const float layout_w = std::max(args.layout[2] - args.layout[0], 0.0F);
  const float layout_h = std::max(args.layout[3] - args.layout[1], 0.0F);

  if (v.shape) {
    const float k = s * args.zoom;
    // A shape with a view size fills the drawn box; one without keeps the element's scale about
    // the laid-out box's centre.
    const auto& view = v.shape->view;
    const render::Vec4 origin_scale =
        view && (*view)[0] > 0.0F && (*view)[1] > 0.0F
            ? render::Vec4{args.drawn[0], args.drawn[1], drawn_w / (*view)[0], drawn_h / (*view)[1]}
            : render::Vec4{args.drawn[0] + (drawn_w - layout_w) * 0.5F, args.drawn[1] + (drawn_h - layout_h) * 0.5F, k, k};
    // A trim, animated or set, keeps its fractions once it settles.
    constexpr kivra_motion::props::PropId kTrimProperty{95};
    const auto trim = rt.motion_.scene.value<std::array<float, 2>>(rt.arena_.nodes[node].id, kTrimProperty);
    const std::optional<shape::Shape> partial = shape_paint::shown(*v.shape, trim, args.drawn_fraction);
    shape_paint::push_shape(out, partial ? *partial : *v.shape, origin_scale, rt.window_.srgb_output, args.clip, args.fade, k,
                            args.opacity);
  }

  // A media element shows its player's frame for this paint (the virtual clock's time when the
  // runtime runs on one), drawn by the renderer's native-surface pass.
  if (!v.pixels && v.video_surface &&
      content::push_surface_draw(rt.paint_.display, rt.paint_.paint_scratch, v, args, drawn_w, drawn_h,
                                 rt.clock_.origin ? video::FrameTime::host() : video::FrameTime::at(rt.clock_.now), rt.live_.live_wake)) {
    rt.motion_.video_active = true;
  }
  const Rc<const pixels::Pixels>& image = v.pixels;
  if (const auto [image_w, image_h] = image ? image->size() : std::pair<std::uint32_t, std::uint32_t>{};
      image_w > 0 && image_h > 0) {
    const pixels::Fit fit{static_cast<pixels::FitMode>(v.fit), v.fit_natural, static_cast<pixels::Align>(v.align_x),
                          static_cast<pixels::Align>(v.align_y)};
    const float w = content::pixel_exact_weight(fitted, args.zoom);
    const pixels::Fitted placed = pixels::fit_in(fit, {args.drawn[0], args.drawn[1], drawn_w, drawn_h}, {image_w, image_h}, w);
    const float sw = placed.source[2] - placed.source[0];
    const float sh = placed.source[3] - placed.source[1];
    // The atlas holds the image at the size it is drawn whole; an image it cannot place is
    // skipped for this frame.
    const std::optional<pixels::Placement> at =
        sw > 0 && sh > 0 ? rt.paint_.image_atlas.place(*image, placed.rect[2] / sw, placed.rect[3] / sh) : std::nullopt;
    if (at) {
      const auto texels_w = static_cast<float>(at->width);
      const auto texels_h = static_cast<float>(at->height);
      render::Instance record;
      record.rect = placed.rect;
      record.radii = content::image_radii(args.radii, placed.rect, fit.mode);
      record.fill = {0.0F, 0.0F, 0.0F, args.opacity};
      record.params = {static_cast<float>(at->page), 7.0F, at->premultiplied ? 1.0F : 0.0F, 1.0F};
      record.uv = {static_cast<float>(at->x) + std::round(placed.source[0] * texels_w),
                   static_cast<float>(at->y) + std::round(placed.source[1] * texels_h), sw * texels_w, sh * texels_h};
      record.clip = args.clip;
      record.fade = render::pack_fade(args.fade, args.clip, args.clip);
      out.push_back(record);
    }
  }

  if (v.icon) {
    // A spinning loop turns the icon on top of its own rotation.
    const float rotation = args.loop_angle.value_or(0.0F) + v.icon_rotation;
    const float raster = fitted ? 1.0F : types::ScaleMotion::raster(args.scale_motion, args.zoom);
    const float z = fitted ? 1.0F : args.zoom;
    const float d = content::icon_side(args, s, fitted);
    if (d <= 1e-4F) return;
    const float n = std::max(std::min(args.layout_width, args.layout_height), 0.0F) * s;
    const float q = !fitted && args.scale_motion != 0 ? raster * n : d / std::max(z / std::max(raster, 1e-4F), 1e-4F);
    const auto size = static_cast<std::uint32_t>(std::max(std::round(q), 1.0F));
    const float x = (args.drawn[0] + args.drawn[2] - d) / 2.0F;
    const float y = (args.drawn[1] + args.drawn[3] - d) / 2.0F;
    const std::optional<blend::AtlasQuad> quad = rt.icon_quad(*v.icon, size, x, y);
    if (!quad) return;
    out.push_back(blend::icon_inst(*quad, x, y, blend::premul(linear_of(*colour), rt.window_.srgb_output, args.opacity), args.clip,
                                   args.fade, d, rotation));
    rt.paint_.display.icon_keys.push_back(render::icon_key(out.back()));
    return;
  }
  if (e.text_part && colour) PaintSteps::paint_text(rt, node, args, *colour);
}

bool PaintSteps::input_caret_of(RuntimeCore& rt, std::uint32_t node, const content::ContentArgs& args, render::Vec4& drawn,
                                 render::Vec4& ime) {
  if (node >= rt.layout_.text_layouts.size() || !rt.layout_.text_layouts[node] || node >= rt.commit_.retained_tree.nodes.size()) return false;
  const el::El& element = rt.commit_.retained_tree.nodes[node].element();
  const el::InputRecord* input = element.input_record.get();
  if (!element.text_part || input == nullptr) return false;
  const el::text_spec::TextSpec& spec = *element.text_part;
  const text::Layout& layout = *rt.layout_.text_layouts[node];
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const float z = args.zoom;
  const layout_pass::NodeLayout* box = node < rt.layout_.layouts.size() ? &rt.layout_.layouts[node] : nullptr;
  const float insets[3] = {box ? box->insets[0] : 0.0F, box ? box->insets[1] : 0.0F, box ? box->insets[2] : 0.0F};
  content::TextOrigin origin = content::text_origin(args.drawn, args.drawn[0], args.drawn[1], args.drawn[2], insets, z,
                                                    s, spec.wrap, spec.align, layout.width(), z, false);
  const std::size_t cursor = input->editor ? input->editor->focus() : 0;
  if (input->single_line) {
    const types::Node& n = rt.arena_.nodes.at(node);
    const std::string key = n.path ? *n.path : std::string();
    origin.x -= z * text_layout::single_line_scroll(rt.layout_.single_line_offsets, key, true, input->editor ? &*input->editor : nullptr,
                                                    layout, s,
                                                    (origin.x1 - origin.x0) / std::max(z, 1e-4F));
  }
  // A concealed input shows three bytes (one bullet) for every character before the caret.
  std::size_t at = cursor;
  if (input->editor && layout.text().size() != input->editor->text().size()) {
    const std::string_view typed = input->editor->text();
    std::size_t characters = 0;
    for (std::size_t b = 0; b < std::min(cursor, typed.size()); ++b) characters += base::unicode::is_char_boundary(typed, b) ? 1 : 0;
    at = 3 * characters;
  }
  at = std::min(at, layout.text().size());
  const text::Layout::Caret c = layout.caret(static_cast<std::uint32_t>(at));
  paint_helpers::CaretInput in;
  in.box = args.drawn;
  in.line_x = origin.x;
  in.top = origin.y;
  in.cursor = {c.x, c.top, c.x + s * 1.5F, c.top + c.height};
  in.font_size = spec.font.size;
  in.line_height = spec.font.line_height;
  in.zoom = z;
  in.scale = s;
  in.snap = args.snap_allowed;
  const paint_helpers::Caret got = paint_helpers::input_caret(in);
  drawn = got.drawn;
  ime = got.ime;
  return true;
}

float PaintSteps::reveal_factor(RuntimeCore& rt, const word_reveal::RevealState& reveal, std::uint64_t offset) {
  // The last word that starts at or before the glyph.
  const auto after = std::ranges::upper_bound(reveal.words, offset, {},
                                              [](const std::pair<std::uint32_t, double>& w) -> std::uint64_t { return w.first; });
  if (after == reveal.words.begin()) return 1.0F;
  const double t0 = std::prev(after)->second;
  if (rt.clock_.now >= t0 && reveal.fade <= 0.0F) return 1.0F;
  if (rt.clock_.now < t0) {
    // Hidden until its time: the window wakes then to show it.
    timer_wake::insert_wake(rt.clock_.wakes, t0);
    return 0.0F;
  }
  const double shown = (rt.clock_.now - t0) / static_cast<double>(reveal.fade);
  // Fading in: the next frame shows it further.
  if (shown < 1.0) timer_wake::insert_wake(rt.clock_.wakes, rt.clock_.now + 1.0 / 120.0);
  return tracks::ease_out(static_cast<float>(shown));
}

void PaintSteps::paint_text(RuntimeCore& rt, std::uint32_t node, const content::ContentArgs& args, const color::Color& colour) {
  if (!rt.layout_.text) return;
  // A node that leaves draws the text it left with, where it was.
  const RuntimeCore::PaintedText laid = PaintSteps::painted_text(rt, node);
  const el::El* drawn_element = NodeSteps::painted_element(rt, node);
  if (laid.layout == nullptr || drawn_element == nullptr || !drawn_element->text_part) return;
  const el::El& element = *drawn_element;
  const el::text_spec::TextSpec& spec = *element.text_part;
  const text::SharedLayout& shared = *laid.layout;
  const text::Layout& layout = *shared;
  const std::optional<text_layout::Elision>& elision = laid.elision;
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const bool fitted = args.fit_scale.has_value();
  auto premul = [&](const color::Color& c) { return blend::premul(linear_of(c), rt.window_.srgb_output, args.opacity); };

  // 1. Scale: fitted text is laid out at its fitted size, other text at the node's zoom.
  const float z = fitted ? 1.0F : args.zoom;
  const float raster = fitted ? 1.0F : types::ScaleMotion::raster(args.scale_motion, args.zoom);
  const float g = fitted ? *args.fit_scale : args.zoom;

  // 2. The text box inside the node's insets, where its lines start, and the snap offset.
  const float insets[3] = {laid.insets[0], laid.insets[1], laid.insets[2]};
  content::TextOrigin origin =
      content::text_origin(args.drawn, args.drawn[0], args.drawn[1], args.drawn[2], insets, g, s, spec.wrap, spec.align,
                           layout.width(), z, args.snap_allowed && args.scale_motion == 0 && !fitted);
  render::Vec4 clip = args.clip;
  const el::InputRecord* input = element.input_record.get();
  const bool single_line = input != nullptr && input->single_line;
  if (single_line) {
    const types::Node& n = rt.arena_.nodes.at(node);
    const std::string key = n.path ? *n.path : std::string();
    const float v = text_layout::single_line_scroll(rt.layout_.single_line_offsets, key, true,
                                                    input->editor ? &*input->editor : nullptr, layout, s,
                                                    (origin.x1 - origin.x0) / std::max(z, 1e-4F));
    origin.x -= v * z;
    // A scrolled text is cut at its insets.
    if (layout.width() * z > origin.x1 - origin.x0) {
      clip[0] = std::max(clip[0], origin.x0);
      clip[2] = std::min(clip[2], origin.x1);
    }
  }
  const float ox = origin.x - origin.dx;
  const float oy = origin.y - origin.dy;
  const float ex = args.scale_motion == 0 ? ox : 0.0F;
  const float ey = args.scale_motion == 0 ? oy : 0.0F;

  // 3. The block decorations of rich text: list markers, quote bars and code backgrounds.
  if (spec.extras && !spec.extras->blocks.empty()) {
    paint_helpers::BlockPaint block;
    block.origin_x = ox;
    block.origin_y = oy;
    block.box_left = origin.x0;
    block.box_right = origin.x1;
    block.scale = s;
    block.zoom = z;
    block.glyph_scale = raster;
    block.opacity = args.opacity;
    block.srgb = rt.window_.srgb_output;
    block.round_numbers = args.snap_allowed && args.scale_motion == 0;
    block.text_color = colour;
    block.clip = clip;
    block.fade = args.fade;
    paint_helpers::emit_block_decorations(rt.paint_.display.draws, *rt.layout_.text, rt.paint_.image_atlas, rt.paint_.paint_scratch.glyphs, spec, layout, block);
  }

  // 4. Inputs: the placeholder of an empty one, the selection and the composition's underline of
  // a focused one, and whether the caret shows. While the input's text flies away from it, none of
  // them shows.
  bool caret = false;
  if (input != nullptr) {
    const types::Node& n = rt.arena_.nodes.at(node);
    // An input that leaves answers no input: it shows neither selection nor caret.
    const bool focused = !n.leaving && rt.focus_.focused_path && n.path && *rt.focus_.focused_path == *n.path;
    const std::optional<std::string_view> name = n.key ? std::optional<std::string_view>(*n.key) : std::nullopt;
    const bool departs = n.path && std::ranges::any_of(rt.flight_.text_flights, [&](const flight::TextFlight& f) {
                           return f.depart_alpha > 0.0F && f.departs(*n.path, name);
                         });
    const edit::TextEdit* editor = input->editor ? &*input->editor : nullptr;
    const bool composing = editor != nullptr && editor->preedit().has_value();
    const bool empty = editor ? editor->text().empty() : spec.source_text().empty();
    if (empty && !composing && !departs && !input->placeholder.empty()) {
      PaintSteps::paint_placeholder(rt, spec, *input, args, origin, raster, z, z / raster);
    }
    if (focused && !departs && editor != nullptr) {
      const auto [a, b] = editor->range();
      if (a != b && !composing) {
        const auto [from, to] = editor->display_selection_range(a, b);
        const color::Color band = input->selection_color.value_or(default_selection_colour());
        const selectable::HighlightStyle style{premul(band), clip, args.fade, 0.0F, s};
        for (const render::Vec4& box :
             selectable::range_boxes(layout, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to))) {
          selectable::push_field_selection(
              rt.paint_.display.draws, {ox + z * box[0], oy + z * box[1], z * (box[2] - box[0]), z * (box[3] - box[1])}, style);
        }
      }
      if (composing) {
        // The composition's line is one point thick, its bottom on each box's bottom.
        if (const auto marked = editor->display().preedit) {
          for (const text::cursor::RangeBox& box : text::cursor::range_boxes(
                   layout, static_cast<std::uint32_t>(marked->first), static_cast<std::uint32_t>(marked->second), false)) {
            const auto x0 = static_cast<float>(box.x0);
            const auto x1 = static_cast<float>(box.x1);
            const auto bottom = static_cast<float>(box.bottom);
            rt.paint_.display.draws.push_back(paint_helpers::rect_inst({ox + x0 * z, oy + bottom * z - s, (x1 - x0) * z, s},
                                                             premul(colour), clip, args.fade, 0.0F));
          }
        }
      }
    }
    caret = focused && !departs;
  }

  // 5. The word reveal of a streaming text: its words show from their times on. A text laid out
  // with others as one run shows whole.
  const word_reveal::RevealState* reveal = nullptr;
  if (!rt.motion_.reveal_states.empty() && !(spec.extras && spec.extras->run)) {
    const auto found = rt.motion_.reveal_states.find(rt.arena_.nodes.at(node).id);
    if (found != rt.motion_.reveal_states.end() && !found->second.words.empty()) reveal = &found->second;
  }
  // 6 to 8. Chips, backgrounds and underlines, highlights and strikes, painted plain fills first,
  // then ringed ones, then lines; then the chips' icons. The selection's band goes behind the
  // glyphs, its ends carried over a middle elision to where they show.
  // The links that show a state: their glyph colours below, and their fills, rings and
  // underlines among the decorations.
  const links::LinkFx fx = spec.links.empty() ? links::LinkFx{} : links::LinkFx::build(spec, TextSteps::link_states(rt, node), elision);
  PaintSteps::paint_decorations(rt, spec, layout, colour, origin, z, s, clip, args, fx, elision, reveal);
  if (input == nullptr && !rt.selection_.paint_selection.empty()) {
    const auto range = std::ranges::find_if(rt.selection_.paint_selection, [&](const records::Selection::SelectedRange& r) { return r.node == node; });
    if (range != rt.selection_.paint_selection.end()) {
      auto [from, to] = std::pair{static_cast<std::uint32_t>(range->start), static_cast<std::uint32_t>(range->end)};
      if (elision) std::tie(from, to) = content::shown_selection(from, to, elision->prefix_end, elision->suffix_start);
      const color::Color band =
          spec.extras && spec.extras->selection_color ? *spec.extras->selection_color : default_selection_colour();
      const selectable::HighlightStyle style{premul(band), clip, args.fade, 1.5F, s};
      for (const render::Vec4& b : selectable::range_boxes(layout, from, to)) {
        selectable::push_selection(rt.paint_.display.draws, {ox + z * b[0], oy + z * b[1], z * (b[2] - b[0]), z * (b[3] - b[1])}, style);
      }
    }
  }

  // 9. Glyphs. Only the lines near the clip are emitted; the band is widened by two line heights
  // so that a small scroll stays inside it.
  float band_top = -std::numeric_limits<float>::infinity();
  float band_bottom = std::numeric_limits<float>::infinity();
  if (z > 1e-4F) {
    float h = std::max(spec.font.size, spec.font.resolved_line_height());
    for (const text::span::Span& span : spec.spans) {
      if (span.size) h = std::max(h, *span.size);
    }
    const float margin = 2.0F * h * s + 2.0F / std::max(raster, 1e-4F);
    band_top = (clip[1] - oy) / z - margin;
    band_bottom = (clip[3] - oy) / z + margin;
  }
  std::span<const text::span::TextHighlight> highlights;
  if (spec.extras) highlights = spec.extras->highlights;
  // Glyphs carry their text offsets when some range recolours them: a highlight's foreground or a
  // shown link's glyph colour.
  const bool detail = reveal != nullptr ||
                      std::ranges::any_of(highlights, [](const auto& hl) { return hl.foreground.has_value(); }) ||
                      std::ranges::any_of(fx.entries(), [](const links::LinkFx::Entry& e) { return e.paint.glyph.has_value(); });
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cut;
  if (elision) cut = std::pair{elision->prefix_end, elision->suffix_start};

  std::vector<text::atlas::GlyphQuad>& glyphs = rt.paint_.paint_scratch.glyphs;
  glyphs.clear();
  rt.layout_.text->set_glyph_inks(colour, spec.spans);
  rt.layout_.text->set_glyph_offset(origin.dx, origin.dy);
  // One grapheme of a shared run draws the glyphs the whole run has there, moved to its own box.
  std::shared_ptr<const text::run::RunLayout> run;
  if (spec.extras && spec.extras->run && spec.extras->run->text) {
    const el::text_spec::RunPart& part = *spec.extras->run;
    run = rt.layout_.text->run_layout(*part.text, part.hash, spec.font, s);
    if (run->layout != shared) run.reset();
  }
  float f = z / raster;
  if (run) {
    const auto piece = static_cast<std::uint32_t>(spec.extras->run->piece);
    rt.layout_.text->glyphs_in(*run, piece, ex - run->x(piece).value_or(0.0F), ey, glyphs);
    f = z;
  } else if (spec.uncached) {
    // A text kept out of the layout cache keeps its glyphs out of the glyph cache too.
    rt.layout_.text->glyphs_in_band(layout, ex, ey, detail, glyphs, raster, band_top, band_bottom);
  } else {
    rt.layout_.text->glyphs_in_band_cached(shared, ex, ey, detail, glyphs, raster, band_top, band_bottom);
  }
  rt.layout_.text->set_glyph_offset(0.0F, 0.0F);
  // A text that flights land on shows through their landing copies alone until they have landed.
  if (!rt.flight_.text_flights.empty()) {
    const types::Node& n = rt.arena_.nodes.at(node);
    const std::optional<std::string_view> name = n.key ? std::optional<std::string_view>(*n.key) : std::nullopt;
    if (n.path && std::ranges::any_of(rt.flight_.text_flights, [&](const flight::TextFlight& f) { return f.lands(*n.path, name); })) {
      glyphs.clear();
    }
  }

  const render::Vec4 base = premul(colour);
  const bool moved = f != 1.0F || ex != ox || ey != oy;
  for (const text::atlas::GlyphQuad& q : glyphs) {
    const float gx = moved ? ox + (q.x - ex) * f : q.x;
    const float gy = moved ? oy + (q.y - ey) * f : q.y;
    const float gw = moved ? q.w * f : q.w;
    const float gh = moved ? q.h * f : q.h;
    // Touching the clip counts as visible.
    if (gy > clip[3] || gy + gh < clip[1] || gx > clip[2] || gx + gw < clip[0]) continue;
    render::Vec4 fill = base;
    if (q.brush != 0 && q.brush - 1U < spec.spans.size() && spec.spans[q.brush - 1U].color) {
      fill = premul(*spec.spans[q.brush - 1U].color);
    }
    if (detail) {
      if (const auto fg = content::highlight_foreground(highlights, q.text_offset, cut)) fill = premul(*fg);
    }
    if (!fx.empty()) {
      if (const auto glyph = fx.glyph_color(q.text_offset)) fill = premul(*glyph);
    }
    if (reveal != nullptr) {
      const float factor = PaintSteps::reveal_factor(rt, *reveal, q.text_offset);
      if (factor <= 0.0F) continue;
      for (float& channel : fill) channel *= factor;
    }
    if (q.image == 0) {
      const render::Instance record =
          blend::glyph(blend::AtlasQuad{{q.x, q.y, q.w, q.h}, std::nullopt, q.u, q.v}, fill, clip, args.fade);
      rt.paint_.display.draws.push_back(paint_helpers::zoom_glyph(record, ox, oy, ex, ey, f));
    } else if (const auto image = rt.layout_.text->color_image(q.image)) {
      // A colour glyph is an image in its own colours, drawn from the image atlas.
      if (const auto at = rt.paint_.image_atlas.place(*image, gw, gh)) {
        render::Instance record;
        record.rect = {gx, gy, gw, gh};
        record.fill = {0.0F, 0.0F, 0.0F, args.opacity};
        record.params = {static_cast<float>(at->page), 7.0F, at->premultiplied ? 1.0F : 0.0F, 1.0F};
        record.uv = {static_cast<float>(at->x), static_cast<float>(at->y), static_cast<float>(at->width),
                     static_cast<float>(at->height)};
        record.clip = clip;
        record.fade = render::pack_fade(args.fade, clip, clip);
        rt.paint_.display.draws.push_back(record);
      }
    }
    ++rt.paint_.paint_scratch.glyph_count;
  }

  // 10. The caret of a focused input.
  if (caret && args.caret && input != nullptr) {
    const color::Color caret_colour = input->caret_color.value_or(colour);
    rt.paint_.display.draws.push_back(paint_helpers::rect_inst(*args.caret, premul(caret_colour), clip, args.fade, 0.0F));
  }
}

void PaintSteps::paint_decorations(RuntimeCore& rt, const el::text_spec::TextSpec& spec, const text::Layout& layout,
                                    const color::Color& colour, const content::TextOrigin& origin, float z,
                                    float s, const render::Vec4& clip, const content::ContentArgs& args,
                                    const links::LinkFx& fx, const std::optional<text_layout::Elision>& cut,
                                    const word_reveal::RevealState* reveal) {
  const bool has_spans = std::ranges::any_of(spec.spans, [](const auto& sp) { return sp.background || sp.underline; });
  const el::text_spec::TextExtras* extras = spec.extras.get();
  if (!has_spans && fx.empty() &&
      (extras == nullptr || (extras->pills.empty() && extras->highlights.empty() && extras->strikes.empty()))) {
    return;
  }
  std::vector<text::decorations::PaintedDeco>& list = rt.paint_.paint_scratch.decorations;
  std::vector<text::pill_chips::PillIcon>& icons = rt.paint_.paint_scratch.pill_icons;
  list.clear();
  icons.clear();
  // At zoom 1 the records are placed at the origin directly; otherwise they are made at the
  // layout's own size and scaled about the origin. They are built on whole pixels from the snapped
  // origin and then take the fraction the glyphs take inside their images, so that they stay
  // under their letters.
  const float ox = origin.x - origin.dx;
  const float oy = origin.y - origin.dy;
  const bool whole = z == 1.0F;
  const float dx = whole ? ox : 0.0F;
  const float dy = whole ? oy : 0.0F;
  if (extras != nullptr && !extras->pills.empty()) {
    const color::Color fallback = extras->secondary_color.value_or(colour);
    const color::Color fill = extras->pill_fill.value_or(color::Color{fallback.r, fallback.g, fallback.b, 0.2F});
    text::pill_chips::pill_chips(layout, extras->pills, dx, dy, fill, list, icons, spec.font.size, s);
  }
  // The layout of an elided text shows the shortened text: its ranges are the source's, carried
  // over the ellipsis, and those wholly cut away draw nothing.
  std::vector<text::span::Span> cut_spans;
  std::span<const text::span::Span> spans = spec.spans;
  if (cut && (has_spans || (extras != nullptr && !extras->strikes.empty()))) {
    cut_spans = cut->spans(spec.spans);
    spans = cut_spans;
  }
  if (has_spans) rt.layout_.text->decorations_with_rings(layout, spans, {}, dx, dy, list, s);
  if (extras != nullptr) {
    std::vector<text::span::TextHighlight> cut_highlights;
    std::vector<el::text_spec::ByteRange> cut_strikes;
    if (cut) {
      cut_highlights = cut->highlights(extras->highlights);
      cut_strikes = cut->strikes(extras->strikes);
    }
    rt.layout_.text->highlight_decorations(layout, cut ? cut_highlights : extras->highlights,
                                static_cast<std::uint32_t>(layout.text().size()), dx, dy, list, s);
    std::vector<text::decorations::StrikeEntry> strikes;
    for (const auto& r : cut ? cut_strikes : extras->strikes) strikes.push_back({r.start, r.end, std::nullopt});
    rt.layout_.text->strike_decorations(layout, spans, strikes, colour, dx, dy, s, list);
  }
  fx.decos(layout, layout.text().size(), {dx, dy}, s, list);
  text::decorations::sort_for_paint(list);
  const auto premul = [&](const color::Color& c) { return blend::premul(linear_of(c), rt.window_.srgb_output, args.opacity); };
  for (const text::decorations::PaintedDeco& d : list) {
    const render::Vec4 rect = whole ? render::Vec4{d.x + origin.dx, d.y + origin.dy, d.w, d.h}
                                    : render::Vec4{ox + z * d.x + origin.dx, oy + z * d.y + origin.dy, z * d.w, z * d.h};
    // A ringed decoration of a revealing text shows as far as its last byte does.
    const float shown = d.has_ring == 1 && reveal != nullptr ? PaintSteps::reveal_factor(rt, *reveal, d.last_byte) : 1.0F;
    const auto faded = [&](render::Vec4 c) {
      for (float& channel : c) channel *= shown;
      return c;
    };
    render::Instance record =
        paint_helpers::rect_inst(rect, faded(premul(d.fill)), clip, args.fade, whole ? d.radius : z * d.radius);
    if (d.has_ring == 1) {
      record.params[0] = whole ? d.ring_width : z * d.ring_width;
      record.border = faded(premul(d.ring_color));
    }
    rt.paint_.display.draws.push_back(record);
  }
  for (const text::pill_chips::PillIcon& icon : icons) {
    const float x = (whole ? icon.x : ox + z * icon.x) + origin.dx;
    const float y = (whole ? icon.y : oy + z * icon.y) + origin.dy;
    const float side = whole ? static_cast<float>(icon.size) : z * static_cast<float>(icon.size);
    const std::optional<blend::AtlasQuad> quad = rt.icon_quad(*icon.icon, icon.size, x, y);
    if (!quad) continue;
    const color::Color tint = icon.tint.value_or(extras->pill_text_color.value_or(colour));
    rt.paint_.display.draws.push_back(blend::icon_inst(*quad, x, y, premul(tint), clip, args.fade, side, 0.0F));
    rt.paint_.display.icon_keys.push_back(render::icon_key(rt.paint_.display.draws.back()));
  }
}

void PaintSteps::paint_placeholder(RuntimeCore& rt, const el::text_spec::TextSpec& spec, const el::InputRecord& input,
                                    const content::ContentArgs& args, const content::TextOrigin& origin, float raster,
                                    float z, float f) {
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  // The placeholder stands where typed text would: past the marker of a first list, quote or
  // code block.
  const float indent = spec.extras && !spec.extras->blocks.empty()
                           ? std::round(spec.extras->blocks.front().indent_pt(spec.font.size) * s) * z
                           : 0.0F;
  const float width = std::max(args.drawn[2] - args.drawn[0] - indent, 1.0F) / std::max(z, 1e-4F);
  const text::SharedLayout layout =
      rt.layout_.text->layout_rich(input.placeholder, {}, spec.font, spec.wrap ? text::hash::WrapWidth::of(width) : text::hash::WrapWidth::none(), s);
  const float ox = origin.x - origin.dx + indent;
  const float oy = origin.y - origin.dy;
  const float ex = args.scale_motion == 0 ? ox : 0.0F;
  const float ey = args.scale_motion == 0 ? oy : 0.0F;
  const color::Color colour = input.placeholder_color.value_or(color::Color{0.5F, 0.5F, 0.5F, 1.0F});
  std::vector<text::atlas::GlyphQuad>& glyphs = rt.paint_.paint_scratch.glyphs;
  glyphs.clear();
  rt.layout_.text->set_glyph_inks(colour, {});
  rt.layout_.text->set_glyph_offset(origin.dx, origin.dy);
  rt.layout_.text->glyphs_for_layout_scaled(*layout, ex, ey, false, glyphs, raster);
  rt.layout_.text->set_glyph_offset(0.0F, 0.0F);
  const render::Vec4 fill = blend::premul(linear_of(colour), rt.window_.srgb_output, args.opacity);
  // Placeholder glyphs are neither culled nor counted; a colour glyph (an emoji) keeps its colours.
  for (const text::atlas::GlyphQuad& q : glyphs) {
    if (const auto record = paint_helpers::glyph_or_image(q, *rt.layout_.text, rt.paint_.image_atlas, fill, args.clip, args.fade)) {
      rt.paint_.display.draws.push_back(paint_helpers::zoom_glyph(*record, ox, oy, ex, ey, f));
    }
  }
}

}  // namespace kivra::runtime
