// Text flights: the launch pass, after a frame's handlers ran and before the view is built again,
// measures each departure in the tree still on screen; after the frame's last paint each flight
// measures its landing and draws its departing and landing copies above everything.

#include <algorithm>
#include <cmath>

#include "kivra/flight/selects.hpp"
#include "kivra/runtime/nodes/glyphs.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/nodes/text_box.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_motion/value.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::runtime {

void TextSteps::launch_text_flights(RuntimeCore& rt, el::tx::Tx& tx) {
  el::tx::SelectorPairs requests = std::exchange(tx.text_flights, {});
  el::tx::SelectorPairs launches = std::exchange(tx.launches, {});
  // Frozen glyphs are device pixels of one scale: a new scale drops every flight.
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  std::erase_if(rt.flight_.text_flights, [&](const flight::TextFlight& f) { return f.scale != s; });
  if (requests.empty() && launches.empty()) return;

  const auto first_selected = [&](std::string_view selector) -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
      const types::Node& n = rt.arena_.nodes[i];
      if (!n.path) continue;
      const std::optional<std::string_view> key = n.key ? std::optional<std::string_view>(*n.key) : std::nullopt;
      if (flight::selects(selector, *n.path, key)) return i;
    }
    return std::nullopt;
  };
  // A text that shows this frame: a laid-out box, a text spec and laid-out text.
  const auto measured = [&](std::uint32_t i) -> std::optional<text_layout::Extent> {
    const types::Node& n = rt.arena_.nodes[i];
    if (!n.text || i >= rt.layout_.text_layouts.size() || !rt.layout_.text_layouts[i]) return std::nullopt;
    if (n.box.width() <= 0.0F && n.box.height() <= 0.0F) return std::nullopt;
    std::array<float, 4> padding{};
    if (i < rt.layout_.layouts.size()) std::copy_n(rt.layout_.layouts[i].insets, 4, padding.begin());
    return text_layout::text_extent(*n.text, *rt.layout_.text_layouts[i], n.box, padding, s);
  };

  for (auto& [departure, landing] : requests) {
    const auto at = first_selected(departure);
    if (!at) continue;
    const types::Node& n = rt.arena_.nodes[*at];
    const auto extent = measured(*at);
    if (!extent || n.text->concealed || n.text->source_text().empty()) continue;
    const flight::Extent from{extent->x, extent->y, extent->width, extent->height};
    // The visible part: the extent within the node's clip on screen and the window.
    const types::Rect clip = *at < rt.arena_.inherited.size() ? rt.arena_.inherited[*at].clip : types::unbounded;
    const flight::Bounds visible{std::max({from.x, clip.x0 / s, 0.0F}), std::max({from.y, clip.y0 / s, 0.0F}),
                                 std::min({from.x + from.width, clip.x1 / s, rt.window_.width}),
                                 std::min({from.y + from.height, clip.y1 / s, rt.window_.height})};
    if (!(from.width > 0.0F) || !(visible.min_x < visible.max_x) || !(visible.min_y < visible.max_y)) continue;

    // The glyphs, frozen as paint would draw them, of the lines that meet the visible part.
    std::vector<render::Instance> glyphs;
    if (rt.layout_.text) {
      const color::Color c = n.text->color.value_or(color::Color{0, 0, 0, 1});
      render::Vec4 fill{c.r, c.g, c.b, c.a};
      if (rt.window_.srgb_output) {
        for (int k = 0; k < 3; ++k) fill[k] = kivra_motion::value::srgb_encode(fill[k]);
      }
      for (int k = 0; k < 3; ++k) fill[k] *= fill[3];
      const render::Vec4 device_clip{visible.min_x * s, visible.min_y * s, visible.max_x * s, visible.max_y * s};
      const auto fade = render::pack_fade({}, render::kNoClip, device_clip);
      std::vector<text::atlas::GlyphQuad>& quads = rt.paint_.paint_scratch.glyphs;
      quads.clear();
      rt.layout_.text->set_glyph_inks(c, {});
      rt.layout_.text->glyphs_for_layout(*rt.layout_.text_layouts[*at], extent->origin_x * s, extent->origin_y * s, false, quads);
      for (const text::atlas::GlyphQuad& q : quads) {
        if (q.image != 0 || !(q.y < device_clip[3] && q.y + q.h > device_clip[1])) continue;
        render::Instance g = blend::glyph(blend::AtlasQuad{{q.x, q.y, q.w, q.h}, std::nullopt, q.u, q.v}, fill,
                                          device_clip, {});
        std::copy_n(fade.begin(), 3, g.fade.begin());
        glyphs.push_back(g);
      }
      quads.clear();
    }
    rt.flight_.text_flights.push_back(
        flight::TextFlight::new_(std::move(departure), std::move(landing), from, visible, std::move(glyphs), s, rt.clock_.now));
  }

  for (auto& [source, name] : launches) {
    const auto at = first_selected(source);
    if (!at) continue;
    const auto extent = measured(*at);
    if (!extent) continue;
    rt.flight_.launches.requests.push_back(flights::LaunchRequest{std::move(name), {extent->origin_x, extent->origin_y}});
  }
}

bool TextSteps::step_text_flights(RuntimeCore& r) {
  if (r.flight().text_flights.empty()) return false;
  const float s = r.window().pixel_scale > 0.0F ? r.window().pixel_scale : 1.0F;
  const double now = r.motion().scene.store.time();
  const auto landing_of = [&](const flight::TextFlight& f) -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 0; i < r.arena().nodes.size(); ++i) {
      const types::Node& n = r.arena().nodes[i];
      const std::optional<std::string_view> key = n.key ? std::optional<std::string_view>(*n.key) : std::nullopt;
      if (n.path && f.lands(*n.path, key)) return i;
    }
    return std::nullopt;
  };
  // A flight never draws into a node that is leaving.
  std::erase_if(r.flight_.text_flights, [&](const flight::TextFlight& f) {
    const auto at = landing_of(f);
    return at && r.motion().scene.leaving(r.arena().nodes[*at].id);
  });
  const auto snap = [s](float v) { return std::round(v * s) / s; };
  std::vector<std::size_t> finished;
  for (std::size_t k = 0; k < r.flight().text_flights.size(); ++k) {
    flight::TextFlight& f = r.flight_.text_flights[k];
    // A landing that is not there yet keeps the flight waiting, its spring running on.
    const auto at = landing_of(f);
    if (!at) continue;
    const types::Node& n = r.arena().nodes[*at];
    if (!n.text || *at >= r.layout().text_layouts.size() || !r.layout().text_layouts[*at]) {
      finished.push_back(k);
      continue;
    }
    std::array<float, 4> padding{};
    if (*at < r.layout().layouts.size()) std::copy_n(r.layout().layouts[*at].insets, 4, padding.begin());
    const text_layout::Extent e = text_layout::text_extent(*n.text, *r.layout().text_layouts[*at], n.box, padding, s);
    const flight::Extent extent{e.x, e.y, e.width, e.height};
    if (f.measure(extent, r.window().reduced_motion, now)) finished.push_back(k);
    // A size within 1/64 of a device pixel of the landing's is the landing's, so the landing copy
    // does not shimmer; the rectangle then lands on device pixels.
    flight::Extent& c = f.current;
    const float near = 1.0F / (64.0F * s);
    if (std::fabs(c.width - extent.width) < near) c.width = extent.width;
    if (std::fabs(c.height - extent.height) < near) c.height = extent.height;
    c = flight::Extent{snap(c.x), snap(c.y), snap(c.x + c.width) - snap(c.x), snap(c.y + c.height) - snap(c.y)};
    const float p = f.progress(r.window().reduced_motion, now);
    std::tie(f.depart_alpha, f.land_alpha) = f.alphas(extent, r.window().reduced_motion, now);
    if (!r.window().reduced_motion) {
      // The launch clip rides along with the text and opens toward the whole window.
      const float k2 = c.width / std::max(f.from.width, 0.01F);
      const flight::Bounds m{c.x + (f.from_clip.min_x - f.from.x) * k2, c.y + (f.from_clip.min_y - f.from.y) * k2,
                             c.x + (f.from_clip.max_x - f.from.x) * k2, c.y + (f.from_clip.max_y - f.from.y) * k2};
      f.current_clip = flight::Bounds{m.min_x - m.min_x * p, m.min_y - m.min_y * p, m.max_x + (r.window().width - m.max_x) * p,
                                      m.max_y + (r.window().height - m.max_y) * p};
    } else {
      // The landing fades in where it lives, cut as its own text is.
      const types::Rect clip =
          n.parented() && n.parent < r.arena().inherited.size() ? r.arena().inherited[n.parent].clip : types::unbounded;
      f.current_clip = flight::Bounds{std::max(clip.x0 / s, 0.0F), std::max(clip.y0 / s, 0.0F),
                                      std::min(clip.x1 / s, r.window().width), std::min(clip.y1 / s, r.window().height)};
    }

    // The departing copy: the glyphs frozen at launch, carried into the current rectangle; under
    // reduced motion they fade where they were.
    if (f.depart_alpha > 0.0F) {
      const flight::Extent& target = r.window().reduced_motion ? f.from : c;
      const flight::Bounds& clip = r.window().reduced_motion ? f.from_clip : f.current_clip;
      for (const render::Instance& g : f.glyphs) {
        r.paint_.display.draws.push_back(flight::transformed(g, f.from, target, clip, {}, f.scale, f.depart_alpha));
      }
    }
    // The landing copy: the destination's own glyphs, which its paint leaves out while it flies.
    if (f.land_alpha > 0.0F && r.layout().text) {
      const color::Color ink = n.text->color.value_or(color::Color{0, 0, 0, 1});
      const render::Vec4 colour = blend::premul({ink.r, ink.g, ink.b, ink.a}, r.window().srgb_output, 1.0F);
      std::vector<text::atlas::GlyphQuad>& quads = r.paint_.paint_scratch.glyphs;
      quads.clear();
      r.layout().text->set_glyph_inks(ink, {});
      r.layout().text->glyphs_for_layout(*r.layout().text_layouts[*at], e.origin_x * s, e.origin_y * s, false, quads);
      for (const text::atlas::GlyphQuad& q : quads) {
        const auto g = paint_helpers::glyph_or_image(q, *r.layout_.text, r.paint_.image_atlas, colour, render::kNoClip, {});
        if (g) r.paint_.display.draws.push_back(flight::transformed(*g, extent, c, f.current_clip, {}, s, f.land_alpha));
      }
      quads.clear();
    }
  }
  // A finished flight was drawn in its last frame; it is gone from the next.
  for (auto k = finished.rbegin(); k != finished.rend(); ++k) {
    r.flight_.text_flights.erase(r.flight_.text_flights.begin() + static_cast<std::ptrdiff_t>(*k));
  }
  return !r.flight().text_flights.empty();
}

}  // namespace kivra::runtime
