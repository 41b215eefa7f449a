#include "kivra/runtime/paint/content.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/panic.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/paint/primitives.hpp"
#include "kivra/runtime/paint/shape_paint.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/icon.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

namespace content {

namespace {
float content_align(std::uint8_t align) { return static_cast<float>(std::min<std::uint8_t>(align, 2)) * 0.5F; }
float toward_whole(float v, float weight) { return v + (std::round(v) - v) * weight; }
}  // namespace

float pixel_exact_weight(bool fitted, float zoom) {
  if (fitted) return 0.0F;
  return std::clamp(1.0F - 32.0F * std::fabs(zoom - 1.0F), 0.0F, 1.0F);
}

Fitted fit_in(pixels::Fit fit, std::uint8_t align_x, std::uint8_t align_y, const render::Vec4& box, float image_width,
              float image_height, float weight) {
  Fitted out;
  out.rect = box;
  if (fit != pixels::Fit::Stretch && image_width > 0 && image_height > 0 && box[2] > 0 && box[3] > 0) {
    const float kx = box[2] / image_width;
    const float ky = box[3] / image_height;
    const float k = fit == pixels::Fit::Contain ? std::min(kx, ky) : std::max(kx, ky);
    const float w = image_width * k;
    const float h = image_height * k;
    if (fit == pixels::Fit::Contain) {
      out.rect = {box[0] + (box[2] - w) * content_align(align_x), box[1] + (box[3] - h) * content_align(align_y), w, h};
    } else {
      // Cover fills the box and shows the middle (or the aligned) part of the image.
      const float fw = box[2] / w;
      const float fh = box[3] / h;
      const float x0 = (1.0F - fw) * content_align(align_x);
      const float y0 = (1.0F - fh) * content_align(align_y);
      out.source = {x0, y0, x0 + fw, y0 + fh};
    }
  }
  for (float& v : out.rect) v = toward_whole(v, weight);
  return out;
}

render::Vec4 image_radii(const render::Vec4& radii, const render::Vec4& rect, pixels::Fit fit) {
  if (fit == pixels::Fit::Stretch) return radii;
  const float half = std::max(std::min(rect[2], rect[3]) * 0.5F, 0.0F);
  render::Vec4 out = radii;
  for (float& r : out) r = std::copysign(std::min(std::fabs(r), half), r);
  return out;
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

std::vector<LinkEntry> link_paints(const el::text_spec::TextSpec& spec, std::optional<std::size_t> hovered,
                                   std::optional<std::size_t> pressed, std::optional<std::size_t> focused) {
  std::vector<LinkEntry> out;
  for (std::size_t i = 0; i < spec.links.size(); ++i) {
    const text::span::Link& link = spec.links[i];
    text::span::LinkPaint style;
    if (pressed == i) {
      style = link.pressed.value_or(link.hover);
    } else if (hovered == i) {
      style = link.hover;
    } else if (focused == i) {
      style = link.focus.value_or(link.hover);
      if (!style.color && !style.underline && !style.background) {
        // A focused link must show somewhere: an underline in the colour its text has.
        std::optional<color::Color> colour;
        for (const text::span::Span& s : spec.spans) {
          if (s.start <= link.start && s.end > link.start && s.color) {
            colour = s.color;
            break;
          }
        }
        style = text::span::LinkPaint{};
        style.underline = colour ? colour : spec.color.value_or(color::Color{0, 0, 0, 1});
      }
    } else {
      continue;
    }
    LinkEntry entry{style, link.start, link.end, 2.0F};
    for (const text::span::Span& s : spec.spans) {
      if (s.start < link.end && s.end > link.start && s.pad > 0.0F) {
        entry.padding = s.pad;
        break;
      }
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace content

namespace {
render::Vec4 linear_of(const color::Color& c) { return {c.r, c.g, c.b, c.a}; }
}  // namespace

std::optional<blend::AtlasQuad> RuntimeCore::icon_quad(const text::icon::Icon& icon, std::uint32_t size, float x,
                                                       float y) const {
  if (icon_quads) return icon_quads(icon, size, x, y);
  // Until icons are rastered into the glyph atlas every icon has one fixed cell at the atlas
  // origin, of the size asked for.
  const auto side = static_cast<float>(size);
  return blend::AtlasQuad{{x, y, side, side}, side, 0.0F, 0.0F};
}

void RuntimeCore::paint_content(std::uint32_t node, const content::ContentArgs& args) {
  if (node >= retained_tree.nodes.size()) base::fatal("paint_content: node index out of range");
  const el::El& e = retained_tree.nodes[node].element;
  const el::visual::VisualCold& v = e.visual.cold ? *e.visual.cold : el::visual::default_cold();
  std::vector<render::Instance>& out = display.draws;
  const float s = pixel_scale > 0.0F ? pixel_scale : 1.0F;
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
    const render::Vec4 origin_scale{args.drawn[0] + (drawn_w - layout_w) * 0.5F, args.drawn[1] + (drawn_h - layout_h) * 0.5F,
                                    k, k};
    const std::optional<shape::Shape> partial = shape_paint::drawn(*v.shape, args.drawn_fraction);
    shape_paint::push_shape(out, partial ? *partial : *v.shape, origin_scale, srgb_output, args.clip, args.fade, k,
                            args.opacity);
  }

  if (v.pixels && v.pixels->width > 0 && v.pixels->height > 0) {
    const auto fit = static_cast<pixels::Fit>(v.fit);
    const float w = content::pixel_exact_weight(fitted, args.zoom);
    const content::Fitted placed = content::fit_in(fit, v.align_x, v.align_y, {args.drawn[0], args.drawn[1], drawn_w, drawn_h},
                                                   static_cast<float>(v.pixels->width),
                                                   static_cast<float>(v.pixels->height), w);
    const float sw = placed.source[2] - placed.source[0];
    const float sh = placed.source[3] - placed.source[1];
    // The atlas holds the image at the size it is drawn whole; an image it cannot place is
    // skipped for this frame.
    const std::optional<render::ImagePlacement> at =
        sw > 0 && sh > 0 ? image_atlas.place(v.pixels, placed.rect[2] / sw, placed.rect[3] / sh) : std::nullopt;
    if (at) {
      const auto texels_w = static_cast<float>(at->width);
      const auto texels_h = static_cast<float>(at->height);
      render::Instance record;
      record.rect = placed.rect;
      record.radii = content::image_radii(args.radii, placed.rect, fit);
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
    const float rotation = v.icon_rotation;
    const float raster = fitted ? 1.0F : types::ScaleMotion::raster(args.scale_motion, args.zoom);
    const float z = fitted ? 1.0F : args.zoom;
    const float d = content::icon_side(args, s, fitted);
    if (d <= 1e-4F) return;
    const float n = std::max(std::min(args.layout_width, args.layout_height), 0.0F) * s;
    const float q = !fitted && args.scale_motion != 0 ? raster * n : d / std::max(z / std::max(raster, 1e-4F), 1e-4F);
    const auto size = static_cast<std::uint32_t>(std::max(std::round(q), 1.0F));
    const float x = (args.drawn[0] + args.drawn[2] - d) / 2.0F;
    const float y = (args.drawn[1] + args.drawn[3] - d) / 2.0F;
    const std::optional<blend::AtlasQuad> quad = icon_quad(*v.icon, size, x, y);
    if (!quad) return;
    out.push_back(blend::icon_inst(*quad, x, y, blend::premul(linear_of(*colour), srgb_output, args.opacity), args.clip,
                                   args.fade, d, rotation));
    return;
  }
  if (e.text_part && colour) paint_text(node, args, *colour);
}

void RuntimeCore::paint_text(std::uint32_t node, const content::ContentArgs& args, const color::Color& colour) {
  if (!text || node >= text_layouts.size() || !text_layouts[node]) return;
  const el::text_spec::TextSpec& spec = *retained_tree.nodes[node].element.text_part;
  const text::Layout& layout = *text_layouts[node];
  const float s = pixel_scale > 0.0F ? pixel_scale : 1.0F;
  const bool fitted = args.fit_scale.has_value();

  // Scale: fitted text is laid out at its fitted size, other text at the node's zoom.
  const float z = fitted ? 1.0F : args.zoom;
  const float raster = fitted ? 1.0F : types::ScaleMotion::raster(args.scale_motion, args.zoom);
  const float g = fitted ? *args.fit_scale : args.zoom;

  // The text box inside the node's insets, and where its lines start.
  const layout_pass::NodeLayout* box = node < layouts.size() ? &layouts[node] : nullptr;
  const float left_inset = box ? box->insets[0] : 0.0F;
  const float top_inset = box ? box->insets[1] : 0.0F;
  const float right_inset = box ? box->insets[2] : 0.0F;
  const float x0 = args.drawn[0] + left_inset * g * s;
  const float x1 = args.drawn[2] - right_inset * g * s;
  const float y = args.drawn[1] + top_inset * g * s;
  float x = x0;
  if (!spec.wrap) {
    const float w = std::ceil(layout.width() * z);
    if (spec.align == 1) {
      x = x0 + (x1 - x0 - w) * 0.5F;
    } else if (spec.align >= 2) {
      x = x1 - w;
    }
  }
  // A box off the pixel grid by a visible fraction keeps its glyphs on the grid: the fraction
  // goes to the glyph offset, which the glyphs take in quarter pixels.
  float dx = 0.0F;
  float dy = 0.0F;
  if (args.snap_allowed) {
    dx = args.drawn[0] - std::round(args.drawn[0]);
    dy = args.drawn[1] - std::round(args.drawn[1]);
    if (std::fabs(dx) < 1.0F / 64.0F) dx = 0.0F;
    if (std::fabs(dy) < 1.0F / 64.0F) dy = 0.0F;
  }
  const float ox = x - dx;
  const float oy = y - dy;
  const float ex = args.scale_motion == 0 ? ox : 0.0F;
  const float ey = args.scale_motion == 0 ? oy : 0.0F;
  const float f = z / raster;

  // Only the lines near the clip are emitted; the band is widened by two line heights so that a
  // small scroll stays inside it.
  float band_top = -std::numeric_limits<float>::infinity();
  float band_bottom = std::numeric_limits<float>::infinity();
  if (z > 1e-4F) {
    float h = std::max(spec.font.size, spec.font.resolved_line_height());
    for (const text::span::Span& span : spec.spans) {
      if (span.size) h = std::max(h, *span.size);
    }
    const float margin = 2.0F * h * s + 2.0F / std::max(raster, 1e-4F);
    band_top = (args.clip[1] - oy) / z - margin;
    band_bottom = (args.clip[3] - oy) / z + margin;
  }

  std::vector<text::atlas::GlyphQuad>& glyphs = paint_scratch.glyphs;
  glyphs.clear();
  text->set_glyph_inks(colour, spec.spans);
  text->set_glyph_offset(dx, dy);
  text->glyphs_in_band(layout, ex, ey, false, glyphs, raster, band_top, band_bottom);
  text->set_glyph_offset(0.0F, 0.0F);

  const render::Vec4 base = blend::premul(linear_of(colour), srgb_output, args.opacity);
  const bool moved = f != 1.0F || ex != ox || ey != oy;
  for (const text::atlas::GlyphQuad& q : glyphs) {
    const float gx = moved ? ox + (q.x - ex) * f : q.x;
    const float gy = moved ? oy + (q.y - ey) * f : q.y;
    const float gw = moved ? q.w * f : q.w;
    const float gh = moved ? q.h * f : q.h;
    // Touching the clip counts as visible.
    if (gy > args.clip[3] || gy + gh < args.clip[1] || gx > args.clip[2] || gx + gw < args.clip[0]) continue;
    render::Vec4 fill = base;
    if (q.brush != 0 && q.brush - 1U < spec.spans.size() && spec.spans[q.brush - 1U].color) {
      fill = blend::premul(linear_of(*spec.spans[q.brush - 1U].color), srgb_output, args.opacity);
    }
    if (q.image == 0) {
      const render::Instance record =
          blend::glyph(blend::AtlasQuad{{q.x, q.y, q.w, q.h}, std::nullopt, q.u, q.v}, fill, args.clip, args.fade);
      display.draws.push_back(paint_helpers::zoom_glyph(record, ox, oy, ex, ey, f));
    }
    ++paint_scratch.glyph_count;
  }
}

}  // namespace kivra::runtime
