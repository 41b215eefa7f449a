#include "kivra_ui/screenshot_thumbnail/editor/view.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/shape.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/export.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/marks/drawing.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/window.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

namespace {

using kivra::el::El;
using kivra::el::tx::Tx;

constexpr float kButton = 32, kToolbarTop = 8, kShotTop = 48, kRadius = 14;

std::string tr(const char* text) { return std::string(desktop::i18n::translate(text)); }

float clamp_to(float v, float high) { return std::clamp(v, 0.0F, std::max(high, 0.0F)); }

// Rounds halves away from zero.
float round_half_out(float v) { return std::round(v); }

kivra::cursor::Cursor cursor_of(kivra::cursor::CursorKind kind) { return kivra::cursor::Cursor{kind, {}}; }

// The tool icons' open paths in a 24 × 24 space, with whether each is closed.
struct IconPath {
  std::vector<std::array<float, 2>> points;
  bool closed = false;
};
std::vector<IconPath> icon_paths(Tool tool) {
  switch (tool) {
    case Tool::Pen:
      return {{{{16.5F, 3.5F}, {20.5F, 7.5F}, {8, 20}, {3.5F, 20.5F}, {4, 16}}, true},
              {{{13.5F, 6.5F}, {17.5F, 10.5F}}, false}};
    case Tool::Arrow:
      return {{{{5, 19}, {19, 5}}, false}, {{{10, 5}, {19, 5}, {19, 14}}, false}};
    case Tool::Box:
      return {{{{4, 5}, {20, 5}, {20, 19}, {4, 19}}, true}};
    case Tool::Text:
      return {{{{5, 5}, {19, 5}}, false}, {{{12, 5}, {12, 20}}, false}};
    case Tool::Crop:
      return {{{{7, 2.5F}, {7, 17}, {21.5F, 17}}, false}, {{{2.5F, 7}, {17, 7}, {17, 21.5F}}, false}};
  }
  return {};
}

El tool_icon(Tool tool, kivra::color::Color colour) {
  constexpr float kSide = 16, kUnit = kSide / 24;
  auto icon = kivra::el::group().size(kSide, kSide);
  for (const IconPath& path : icon_paths(tool)) {
    kivra::shape::Shape shape;
    for (const auto& p : path.points) shape.points.push_back({p[0] * kUnit, p[1] * kUnit});
    shape.closed = path.closed;
    shape.stroke = colour;
    shape.stroke_width = 1.2F * kUnit;
    icon = std::move(icon).child(kivra::el::canvas(std::make_shared<const kivra::shape::Shape>(std::move(shape)))
                                     .absolute(0, 0)
                                     .size(kSide, kSide));
  }
  return icon;
}

constexpr std::array<const char*, 5> kToolLabels{"Pen", "Arrow", "Box", "Text", "Crop"};

El text_button(const kivra_kit::kit::Kit& kit, const char* text, bool filled) {
  auto button = kivra::el::group()
                    .role_text("button")
                    .label(tr(text))
                    .h(kButton)
                    .px(12)
                    .radius(6)
                    .items_center()
                    .justify_center()
                    .cursor(cursor_of(kivra::cursor::CursorKind::Pointer));
  if (filled) {
    button = std::move(button).bg(kit.bg_contrast).hover_bg(kit.overlay_contrast_hover).press_bg(kit.overlay_contrast_pressed);
  } else {
    button = std::move(button).hover_bg(kit.overlay_hover).press_bg(kit.overlay_pressed);
  }
  return std::move(button).child(
      kivra::el::text_owned(tr(text)).font(kit.text_body_strong).color(filled ? kit.text_on_contrast : kit.text_base));
}

// The shade outside the crop and its outline, in shown points.
void add_crop(El& shot, const kivra_kit::kit::Kit& kit, const Rect& r, float zoom, float sw, float sh) {
  const float x = r.x * zoom, y = r.y * zoom, cw = r.width * zoom, ch = r.height * zoom;
  const auto shade = kit.alpha(kit.dark_a(1), 0.55F);
  const std::array<std::array<float, 4>, 4> bands{{{0, 0, sw, y},
                                                    {0, y + ch, sw, sh - y - ch},
                                                    {0, y, x, ch},
                                                    {x + cw, y, sw - x - cw, ch}}};
  for (const auto& b : bands) {
    if (b[2] > 0 && b[3] > 0) shot = std::move(shot).child(kivra::el::group().absolute(b[0], b[1]).size(b[2], b[3]).bg(shade));
  }
  shot = std::move(shot).child(kivra::el::group().key("crop").absolute(x, y).size(cw, ch).border(kit.light(1), 1));
}

}  // namespace

Layout layout(const EditorState& state) {
  Layout l;
  const float W = state.area.x, H = state.area.y;
  const float w = state.shot ? std::max<float>(static_cast<float>(state.shot->width), 1) : 1;
  const float h = state.shot ? std::max<float>(static_cast<float>(state.shot->height), 1) : 1;
  const float s = state.shot ? state.shot->scale : 1;
  l.zoom = std::min({std::max(W - 112, 1.0F) / w, std::max(H - 152, 1.0F) / h, 1 / std::max(s, 1.0F)});
  l.shown_width = std::trunc(l.zoom * w);
  l.shown_height = std::trunc(l.zoom * h);
  l.panel_width = std::max(l.shown_width + 16, 560.0F);
  l.panel_height = l.shown_height + 56;
  const Point at = state.panel_moved ? state.panel_position
                                     : Point{(W - l.panel_width) / 2, (H - l.panel_height) / 2};
  l.panel = {clamp_to(at.x, W - l.panel_width), clamp_to(at.y, H - l.panel_height)};
  return l;
}

kivra_motion::transition::Transition panel_transition(bool reduced_motion) {
  kivra_motion::transition::Transition fade;
  fade.enter_pose.opacity = 0;
  fade.exit_pose.opacity = 0;
  if (reduced_motion) {
    fade.enter = {0.16F, 0.0F};
    fade.exit = {0.16F, 0.0F};
    return fade;
  }
  kivra_motion::transition::Transition shrink;
  shrink.enter_pose.scale = 0.96F;
  shrink.exit_pose.scale = 0.96F;
  auto both = kivra_motion::transition::Transition::combined(fade, shrink);
  both.enter = {0.3F, 0.15F};
  both.exit = {0.22F, 0.0F};
  return both;
}

El toolbar_button(const kivra_kit::kit::Kit& kit) {
  return kivra::el::group()
      .role_text("button")
      .h(kButton)
      .radius(6)
      .items_center()
      .justify_center()
      .hover_bg(kit.overlay_hover)
      .press_bg(kit.overlay_pressed)
      .cursor(cursor_of(kivra::cursor::CursorKind::Pointer));
}

void choose_tool(EditorState& state, Tool tool) {
  finish_pending_mark(state);
  commit_draft_text(state);
  state.tool = tool;
}

void tool_press(EditorState& state, Tx& tx, Tool tool) {
  choose_tool(state, tool);
  tx.changed = true;
}

void copy_press(EditorState& state, Tx&) { start_export(state, ExportTarget::Clipboard); }

void save_press(EditorState& state, Tx&) { start_export(state, ExportTarget::File); }

void close_press(EditorState& state, Tx& tx) {
  tx.instant = false;
  close(state, tx);
  tx.changed = true;
}

void drag_panel(EditorState& state, const kivra::el::Drag& d, Tx& tx) {
  const Layout l = layout(state);
  if (d.phase == kivra::el::Drag::Down) {
    state.panel_anchor = {round_half_out(l.panel.x), round_half_out(l.panel.y)};
    if (state.own_handle) state.own_handle->focus();
  } else {
    tx.instant = true;
    state.panel_moved = true;
    state.panel_position = {round_half_out(clamp_to(state.panel_anchor.x + d.dx, state.area.x - l.panel_width)),
                            round_half_out(clamp_to(state.panel_anchor.y + d.dy, state.area.y - l.panel_height))};
  }
  tx.changed = true;
  tx.wake_after(std::chrono::nanoseconds(0));
}

void drag_shot(EditorState& state, const kivra::el::Drag& d, Tx& tx, float zoom) {
  if (d.phase == kivra::el::Drag::Down && state.own_handle) state.own_handle->focus();
  const float z = zoom > 0 ? zoom : 1;
  pointer(state, d.phase, {d.x / z, d.y / z});
  tx.changed = true;
  tx.wake_after(std::chrono::nanoseconds(0));
}

El view(EditorState& state) {
  auto root = kivra::el::group().key("screenshot-editor").w_full().h_full();
  if (!state.open || !state.shot) return root;
  const auto& kit = kivra_theme_rozodedu::kit(false);
  const Layout l = layout(state);
  const float zoom = l.zoom, s = state.shot->scale;

  const auto transition = panel_transition(state.reduced_motion);

  auto toolbar = kivra::el::group().absolute(8, kToolbarTop).size(l.panel_width - 16, kButton).row().gap(2).items_center();
  for (std::uint8_t t = 0; t < 5; ++t) {
    const Tool tool = static_cast<Tool>(t);
    const bool chosen = tool == state.tool;
    auto button = toolbar_button(kit)
                      .key("tool-" + std::string(kToolLabels[t]))
                      .role_text("radio")
                      .w(kButton)
                      .label(tr(kToolLabels[t]))
                      .help(tr(kToolLabels[t]))
                      .on_press(kivra::states::wrap<EditorState>(tool_press, tool))
                      .child(tool_icon(tool, chosen ? kit.text_base : kit.text_muted));
    if (chosen) button = std::move(button).bg(kit.overlay_pressed);
    toolbar = std::move(toolbar).child(std::move(button));
  }
  toolbar = std::move(toolbar)
                .child(kivra::el::group()
                           .key("status")
                           .grow(1)
                           .h(kButton)
                           .px(8)
                           .items_center()
                           .child(kivra::el::text_owned(state.status_text.value_or(""))
                                      .font(kit.text_small)
                                      .color(kit.text_muted)
                                      .single_line()
                                      .truncate()))
                .child(text_button(kit, "Copy", true)
                           .key("copy")
                           .on_press(kivra::states::wrap<EditorState>(copy_press)))
                .child(text_button(kit, "Save", false)
                           .key("save")
                           .on_press(kivra::states::wrap<EditorState>(save_press)))
                .child(toolbar_button(kit)
                           .key("close")
                           .w(kButton)
                           .label(tr("Close"))
                           .help(tr("Close"))
                           .on_press(kivra::states::wrap<EditorState>(close_press))
                           .child(kivra::el::icon(16, kivra_kit::kit::held(kit.icon_close)).color(kit.text_muted)));

  auto shot = kivra::el::group()
                  .key("shot")
                  .absolute(round_half_out((l.panel_width - l.shown_width) / 2), kShotTop)
                  .size(l.shown_width, l.shown_height)
                  .radius(6)
                  .bg(kit.bg_layer_2)
                  .clip_rounded(6)
                  .cursor(cursor_of(state.tool == Tool::Text ? kivra::cursor::CursorKind::Text
                                                             : kivra::cursor::CursorKind::Crosshair))
                  .on_drag(kivra::states::wrap<EditorState>(drag_shot, zoom));
  if (state.shot->image) shot = std::move(shot).pixels_fit(state.shot->image, kivra::pixels::FitMode::Stretch);
  for (std::size_t i = 0; i < state.marks.size(); ++i) {
    if (auto mark = marks::mark_element(state.marks[i], zoom, s))
      shot = std::move(shot).child(std::move(*mark).key("mark-" + std::to_string(i)));
  }
  if (state.draft_mark) {
    if (auto mark = marks::mark_element(*state.draft_mark, zoom, s)) shot = std::move(shot).child(std::move(*mark).key("draft"));
  }
  if (state.draft_text) {
    const float size = 22 * s * zoom;
    shot = std::move(shot).child(
        kivra::el::group()
            .key("draft-text")
            .absolute(zoom * state.draft_text->at.x, zoom * state.draft_text->at.y)
            .row()
            .child(kivra::el::text_owned(state.draft_text->text)
                       .font(marks::mark_text_font(s, zoom))
                       .color(marks::mark_colour())
                       .single_line())
            .child(kivra::el::group().key("caret").size(std::max(2 * s * zoom, 1.5F), 1.2F * size).bg(kit.text_accent)));
  }
  if (state.crop_drag) {
    const auto& c = *state.crop_drag;
    add_crop(shot, kit,
             Rect{std::min(c.start.x, c.current.x), std::min(c.start.y, c.current.y), std::abs(c.current.x - c.start.x),
                  std::abs(c.current.y - c.start.y)},
             zoom, l.shown_width, l.shown_height);
  } else if (state.crop) {
    add_crop(shot, kit, *state.crop, zoom, l.shown_width, l.shown_height);
  }
  shot = std::move(shot).child(kivra::el::group()
                                   .absolute(0, 0)
                                   .size(l.shown_width, l.shown_height)
                                   .radius(6)
                                   .border(kit.alpha(kit.text_base, 0.14F), 1));

  auto panel = kivra::el::group()
                   .key("panel")
                   .role_text("dialog")
                   .label(tr("Screenshot"))
                   .absolute(l.panel.x, l.panel.y)
                   .size(l.panel_width, l.panel_height)
                   .radius(kRadius)
                   .bg(kit.bg_base)
                   .transition(transition)
                   .on_drag(kivra::states::wrap<EditorState>(drag_panel));
  for (const auto& layer : kit.drawn(kit.shadow_overlay)) panel = std::move(panel).box_shadow(layer);
  panel = std::move(panel)
              .child(kivra::el::group().absolute(0, 0).size(l.panel_width, l.panel_height).radius(kRadius).border(kit.border_weak, 1))
              .child(std::move(toolbar))
              .child(std::move(shot));
  return std::move(root).child(std::move(panel));
}

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
