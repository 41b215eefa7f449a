#include "kivra_ui/capture_capsule/regions.hpp"

#include <array>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/shape.hpp"
#include "kivra/el/states.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra_ui/capture_capsule/tuning.hpp"
#include "kivra_ui/capture_capsule/view.hpp"
#include "kivra_ui/first_run/parts.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::capture_capsule::regions {

namespace {

using kivra::el::Color;
using kivra::el::El;
using R = RegionKind;
using Point = std::array<float, 2>;
using Path = std::vector<Point>;

std::string tr(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

// The element's opacity follows `value` without a rebuild; it starts at the value's current one.
El faded_by(El el, const CapsuleLive::Value& value) {
  kivra::live::Bound binding;
  binding.source = value.source();
  binding.target = kivra::live::Target::Opacity;
  return std::move(el).opacity(CapsuleLive::read(value)).bind_live(std::move(binding));
}

// The element's scale follows `value`, about its centre.
El scaled_by(El el, const CapsuleLive::Value& value) {
  kivra::live::Bound binding;
  binding.source = value.source();
  binding.target = kivra::live::Target::Scale;
  return std::move(el).bind_live(std::move(binding));
}

kivra::cursor::Cursor pointer_cursor() { return kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}}; }

// Curves as polylines of a few segments each, enough at 16 points.
constexpr int kCurveSteps = 8;

void quad(Path& path, Point control, Point to) {
  const Point from = path.back();
  for (int i = 1; i <= kCurveSteps; ++i) {
    const float t = float(i) / kCurveSteps, u = 1 - t;
    path.push_back({u * u * from[0] + 2 * u * t * control[0] + t * t * to[0],
                    u * u * from[1] + 2 * u * t * control[1] + t * t * to[1]});
  }
}

void cubic(Path& path, Point c1, Point c2, Point to) {
  const Point from = path.back();
  for (int i = 1; i <= kCurveSteps; ++i) {
    const float t = float(i) / kCurveSteps, u = 1 - t;
    const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    path.push_back({a * from[0] + b * c1[0] + c * c2[0] + d * to[0], a * from[1] + b * c1[1] + c * c2[1] + d * to[1]});
  }
}

// A closed rounded rectangle, its corners cubic arcs.
Path rounded_rect(float x, float y, float w, float h, float r) {
  const float k = 0.5522848F * r;
  Path p{{x + r, y}};
  p.push_back({x + w - r, y});
  cubic(p, {x + w - r + k, y}, {x + w, y + r - k}, {x + w, y + r});
  p.push_back({x + w, y + h - r});
  cubic(p, {x + w, y + h - r + k}, {x + w - r + k, y + h}, {x + w - r, y + h});
  p.push_back({x + r, y + h});
  cubic(p, {x + r - k, y + h}, {x, y + h - r + k}, {x, y + h - r});
  p.push_back({x, y + r});
  cubic(p, {x, y + r - k}, {x + r - k, y}, {x + r, y});
  return p;
}

struct GlyphPath {
  Path points;
  bool closed = false;
};

std::vector<GlyphPath> glyph_paths(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return {{{{3, 8}, {3, 3}, {8, 3}}},
              {{{16, 3}, {21, 3}, {21, 8}}},
              {{{21, 16}, {21, 21}, {16, 21}}},
              {{{8, 21}, {3, 21}, {3, 16}}}};
    case 1: return {{rounded_rect(2.5F, 4, 19, 16, 2.5F), true}, {{{2.5F, 9.5F}, {21.5F, 9.5F}}}};
    case 2: return {{rounded_rect(2, 3, 20, 14, 2), true}, {{{8, 21}, {16, 21}}}, {{{12, 17}, {12, 21}}}};
    case 12: return {{{{12, 4}, {12, 14}}}, {{{12, 19.5F}, {12, 19.6F}}}};
    case 13: {
      Path board{{16, 4}, {17.5F, 4}};
      quad(board, {20, 4}, {20, 6.5F});
      board.push_back({20, 19.5F});
      quad(board, {20, 22}, {17.5F, 22});
      board.push_back({6.5F, 22});
      quad(board, {4, 22}, {4, 19.5F});
      board.push_back({4, 6.5F});
      quad(board, {4, 4}, {6.5F, 4});
      board.push_back({8, 4});
      return {{board}, {rounded_rect(8, 2, 8, 4, 1), true}};
    }
    case 15: {
      Path lens{{2.06F, 12}};
      cubic(lens, {3.7F, 7.97F}, {7.65F, 5.3F}, {12, 5.3F});
      cubic(lens, {16.35F, 5.3F}, {20.3F, 7.97F}, {21.94F, 12});
      cubic(lens, {20.3F, 16.03F}, {16.35F, 18.7F}, {12, 18.7F});
      cubic(lens, {7.65F, 18.7F}, {3.7F, 16.03F}, {2.06F, 12});
      return {{lens, true}, {rounded_rect(9, 9, 6, 6, 3), true}};
    }
    case 16:
      return {{{{16.5F, 3.5F}, {20.5F, 7.5F}, {8, 20}, {3.5F, 20.5F}, {4, 16}}, true},
              {{{13.5F, 6.5F}, {17.5F, 10.5F}}}};
    default: return {};
  }
}

// A button's press, with the phase the capsule showed when the button was built.
void region_press(CapsuleScene& scene, kivra::el::tx::Tx& tx, RegionKind kind, std::uint8_t shown_phase) {
  press_shown(scene, kind, shown_phase, tx);
  tx.changed = true;
}

kivra::el::handler_kinds::Action press_of(RegionKind kind, const CapsuleScene& scene) {
  return kivra::states::wrap<CapsuleScene>(region_press, kind, static_cast<std::uint8_t>(scene.model.phase.index()));
}

El kit_icon(const kivra_kit::kit::Icon* icon, Color colour) {
  return kivra::el::icon(16, kivra_kit::kit::held(icon)).color(colour).a11y_hidden();
}

// A child placed at (x, y) in its region.
El at(El element, float x, float y) { return std::move(element).absolute(x, y); }

// A line of text in a box of that size, vertically centred.
El line(El text, float width, float height) {
  return kivra::el::group().size(width, height).row().items_center().child(std::move(text));
}

El button(El element, const char* label, std::optional<std::string> help = std::nullopt) {
  element = std::move(element).role_text("button").label(tr(label)).cursor(pointer_cursor());
  if (help) element = std::move(element).help(tr(*help));
  return element;
}

}  // namespace

const char* element_name(std::uint8_t kind) {
  static constexpr std::array<const char*, 18> names{"chip:Area", "chip:Window", "chip:Screen", "record", "cancel",
                                                     "finish",    "keep",        "discard",     "close",  "lead",
                                                     "processing", "done",       "why",         "paste",  "ask",
                                                     "inspect",   "pen",         "divider"};
  return kind < names.size() ? names[kind] : "region";
}

El glyph(std::uint8_t kind, Color colour, float size) {
  auto out = kivra::el::group().size(size, size).a11y_hidden();
  const float scale = size / 24;
  for (auto& path : glyph_paths(kind)) {
    auto shape = std::make_shared<kivra::shape::Shape>();
    for (const auto& [x, y] : path.points) shape->points.push_back({x * scale, y * scale});
    shape->closed = path.closed;
    shape->stroke = colour;
    // 19.2 / size in the 24-point space: 0.8 points at 24, at any size.
    shape->stroke_width = 19.2F / size * scale;
    out = std::move(out).child(kivra::el::canvas(std::move(shape)).absolute(0, 0).size(size, size));
  }
  return out;
}

El icon_button(const kivra_kit::kit::Kit& kit, El content) {
  return kivra::el::group()
      .size(32, 32)
      .radius(10)
      .hover_bg(kit.overlay_hover)
      .press_bg(kit.overlay_pressed)
      .cursor(pointer_cursor())
      .items_center()
      .justify_center()
      .child(std::move(content));
}

El styled_text(std::string text, const kivra_kit::kit::Font& font, Color colour) {
  return kivra::el::text_owned(std::move(text)).font(font).color(colour).single_line();
}

El region(const Paint& paint, const CapsuleScene& scene, const surface::Region& region) {
  const auto& kit = paint.kit;
  const auto kind = static_cast<RegionKind>(region.kind);
  auto el = view::place(kivra::el::group().name(element_name(region.kind)), region);
  const auto text_of = [&](std::string text, Color colour, float x) {
    return line(styled_text(std::move(text), kit.text_body, colour), std::max(region.rect.width - x, 0.0F),
                region.rect.height);
  };
  switch (kind) {
    case R::chip_area:
    case R::chip_window:
    case R::chip_screen: {
      static constexpr std::array<const char*, 3> labels{"Area", "Window", "Screen"};
      const char* label = labels[region.kind];
      const Color c = region.selected ? kit.text_base : kit.text_muted;
      el = std::move(el).radius(10).press_bg(kit.overlay_pressed).row().items_center().justify_center().gap(5)
               .child(glyph(region.kind, c, 14))
               .child(styled_text(tr(label), kit.text_body, c));
      if (!region.selected) el = std::move(el).hover_bg(kit.overlay_hover);
      el = button(std::move(el), label);
      break;
    }
    case R::record:
      el = button(std::move(el).bg(kit.bg_contrast).hover_bg(kit.overlay_contrast_hover)
                      .press_bg(kit.overlay_contrast_pressed).radius(10).items_center().justify_center()
                      .child(styled_text(tr("Record"), kit.text_body, kit.text_contrast)),
                  "Record");
      break;
    case R::cancel:
      el = button(std::move(el).child(icon_button(kit, kit_icon(kit.icon_close, kit.text_muted))), "Discard", "Discard");
      break;
    case R::finish: {
      auto square = kivra::el::group().size(10, 10).radius(2).bg(kit.text_base).a11y_hidden();
      el = button(std::move(el).child(icon_button(kit, std::move(square))), "Stop", "Stop");
      break;
    }
    case R::keep:
      el = button(std::move(el).radius(10).hover_bg(kit.overlay_hover).press_bg(kit.overlay_pressed).items_center()
                      .justify_center().child(styled_text(tr("Keep recording"), kit.text_body, kit.text_muted)),
                  "Keep recording");
      break;
    case R::discard:
      el = button(std::move(el).bg(kit.bg_layer_2).hover_bg(kit.overlay_hover).press_bg(kit.overlay_pressed)
                      .radius(10).items_center().justify_center()
                      .child(styled_text(tr("Discard"), kit.text_body, kit.danger.fg)),
                  "Discard");
      break;
    case R::close:
      el = button(std::move(el).items_center().justify_center()
                      .child(kivra::el::group().size(28, 28).radius(8).hover_bg(kit.overlay_hover)
                                 .press_bg(kit.overlay_pressed).items_center().justify_center()
                                 .child(kit_icon(kit.icon_close, kit.text_muted))),
                  "Close");
      break;
    case R::lead: {
      const Color red = kit.danger.fg;
      auto dot = kivra::el::group().absolute(0, 0).size(32, 32).a11y_hidden()
                     .child(at(scaled_by(faded_by(kivra::el::group().size(20, 20).radius(10).bg(kit.alpha(red, 0.5F)),
                                                  scene.live->dot[2]),
                                         scene.live->dot[1]),
                               6, 6))
                     .child(at(faded_by(kivra::el::group().size(8, 8).radius(4).bg(red).shadow(kit.alpha(red, 0.55F), 0, 7),
                                        scene.live->dot[0]),
                               12, 12));
      auto tabular = kit.text_body;
      tabular.features = "'tnum' 1";
      el = std::move(el).child(std::move(dot))
               .child(at(line(styled_text(scene.timer_text, tabular, kit.text_base).live_text(scene.timer_live),
                              scene.surface.measure(scene.timer_text, surface::Style::tabular) + 1, 32),
                         28, 0));
      break;
    }
    case R::processing: {
      auto spinner = kivra::el::group().absolute(0, 0).size(32, 32).a11y_hidden();
      for (int i = 0; i < 8; ++i) {
        const float a = float(i) * 0.7853982F - 1.5707964F;
        spinner = std::move(spinner).child(
            at(faded_by(kivra::el::group().size(2.7F, 2.7F).radius(1.35F).bg(kit.text_base),
                        scene.live->spinner[std::size_t(i)]),
               16 + 6.2F * std::cos(a) - 1.35F, 16 + 6.2F * std::sin(a) - 1.35F));
      }
      const std::string label = tr("Processing…");
      auto text = kivra::el::group().absolute(31.5F, 0).size(scene.surface.measure(label, surface::Style::body), 32)
                      .role_text("text").label(label);
      for (std::size_t j = 0; j < scene.processing_glyphs.size(); ++j) {
        const auto& slot = scene.processing_glyphs[j];
        if (slot.advance <= 0) continue;
        text = std::move(text).child(at(faded_by(line(styled_text(slot.character, kit.text_body, kit.text_base),
                                                     slot.advance + 0.5F, 32),
                                                scene.live->glyphs[j]),
                                        slot.before, 0));
      }
      el = std::move(el).child(std::move(spinner)).child(std::move(text));
      break;
    }
    case R::done: {
      std::uint8_t s = 0;
      if (const auto* done = std::get_if<capsule_phase::Done>(&scene.surface.phase)) s = done->accent;
      if (s == 1) {
        el = std::move(el).child(at(glyph(12, kit.warning.fg, 16), 8, 8));
      } else if (s == 2 && scene.thumbnail && !scene.thumbnail->rgba.empty()) {
        // The feed's thumbnail is a decoded image's level 0, premultiplied.
        auto pixels = kivra::pixels::Pixels::new_();
        pixels->set_decoded(std::make_shared<const kivra::image::Decoded>(kivra::image::Decoded{
            {{scene.thumbnail->rgba, scene.thumbnail->width, scene.thumbnail->height}}}));
        el = std::move(el).child(at(kivra::el::group().size(28, 20).radius(4).clip_rounded(4)
                                        .pixels_fit(std::move(pixels), kivra::pixels::FitMode::Cover)
                                        .child(kivra::el::group().absolute(0, 0).size(28, 20).radius(4)
                                                   .border(kit.alpha(kit.text_base, 0.14F), paint.hairline)),
                                    8, 6));
      } else {
        el = std::move(el).child(at(kit_icon(kit.icon_check_small, kit.success.fg), 8, 8));
      }
      el = std::move(el).role_text("text").label(region.name.empty() ? tr("Copied") : region.name);
      if (!region.name.empty())
        el = std::move(el).child(at(text_of(region.name, motion_tuning().plain_copied ? kit.text_base : kit.text_muted,
                                            s == 2 ? 44.0F : 28.0F),
                                    s == 2 ? 44.0F : 28.0F, 0));
      break;
    }
    case R::why: {
      const float shift = 0.364F * (kit.text_body.size - kit.text_small.size);
      el = std::move(el).child(at(line(styled_text(region.name.substr(0, region.name.find('\x1f')), kit.text_small,
                                                   kit.text_faint),
                                       region.rect.width, region.rect.height),
                                  0, std::isfinite(shift) ? shift : 0.0F));
      break;
    }
    case R::paste:
    case R::inspect: {
      const bool paste = kind == R::paste;
      el = button(std::move(el).items_center().justify_center()
                      .child(kivra::el::group().size(28, 28).radius(8).hover_bg(kit.overlay_hover)
                                 .press_bg(kit.overlay_pressed).items_center().justify_center()
                                 .child(glyph(region.kind, kit.text_muted, 16))),
                  paste ? "Paste" : "Inspect", std::string(paste ? "Paste the capture" : "Open the capture"));
      break;
    }
    case R::ask: {
      const auto* done = std::get_if<capsule_phase::Done>(&scene.surface.phase);
      const auto keys = done && done->action && done->ready && *done->action == region.name ? scene.surface.keys()
                                                                                            : std::vector<std::string>{};
      el = std::move(el).row().items_center().radius(10).hover_bg(kit.overlay_hover).press_bg(kit.overlay_pressed)
               .cursor(pointer_cursor()).child(styled_text(region.name, kit.text_body, kit.text_muted));
      if (!keys.empty()) {
        const ViewContext context{kit, paint.hairline};
        std::vector<El> caps;
        for (std::size_t i = 0; i < keys.size(); ++i) caps.push_back(first_run::keycap(context, keys[i], i));
        // The row is as wide as the text, the caps and their spaces; what is left over goes
        // between the text and the caps (a spacer would take a second gap of its own).
        el = std::move(el).pl(12).pr(8).gap(8).justify_between()
                 .child(gradient_card(context, "ask-keys", std::move(caps)).a11y_hidden());
      } else {
        el = std::move(el).justify_center().gap(6);
      }
      el = std::move(el).role_text("button").label(region.name);
      break;
    }
    case R::pen: {
      const Color ink = region.selected ? kit.bg_base : kit.text_muted;
      auto inner = icon_button(kit, glyph(16, ink, 16));
      if (region.selected) inner = std::move(inner).bg(kit.text_accent);
      el = button(std::move(el).child(std::move(inner)).focus_selected(region.selected), "Draw", "Draw");
      break;
    }
    case R::divider:
      el = std::move(el).items_center().justify_center().child(kivra::el::group().size(1, 16).bg(kit.border_base));
      break;
  }
  if (kind != R::lead && kind != R::processing && kind != R::done && kind != R::why && kind != R::divider)
    el = std::move(el).on_press(press_of(kind, scene));
  return el;
}

}  // namespace tavrin::kivra_ui::capture_capsule::regions
