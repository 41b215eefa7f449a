#include "kivra_ui/capture_capsule/picker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "kivra/app/app.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/platform/preferences.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/capture_capsule/surface.hpp"
#include "kivra_ui/capture_capsule/text.hpp"
#include "kivra_ui/overlays/instances.hpp"
#include "marvex_capture/capture/targets.hpp"

namespace tavrin::kivra_ui::capture_capsule::picker {

namespace {

constexpr const char* kTarget = "tavrin::kivra_ui::capture_capsule::picker";
constexpr float kBadgeHeight = 22, kMargin = 8, kGap = 14;
constexpr double kReopenAfter = 2.0, kFadeOut = 0.35, kDragWake = 0.1;

using kivra::el::El;
using kivra::el::tx::Tx;

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(std::max(s, 0.0) * 1e9)));
}

bool inside(const WindowEntry& e, double x, double y) {
  return x >= e.x && x <= e.x + e.w && y >= e.y && y <= e.y + e.h;
}

const WindowEntry* window_at(const Session& s, double local_x, double local_y) {
  if (!s.windows) return nullptr;
  const double gx = s.origin_x + local_x, gy = s.origin_y + local_y;
  for (const auto& entry : *s.windows)
    if (inside(entry, gx, gy)) return &entry;
  return nullptr;
}

PickTarget point_target(const Session& s) {
  PickTarget t;
  t.kind = 1;
  t.x = s.origin_x + (s.pointer_known ? s.pointer_x : 0);
  t.y = s.origin_y + (s.pointer_known ? s.pointer_y : 0);
  return t;
}

const PickerDesk& desk_of(const PickerScene& scene) {
  static const PickerDesk real = real_desk();
  return scene.desk ? *scene.desk : real;
}

void set_input(PickerScene& scene, kivra::overlay::InputMode mode) {
  if (scene.host) scene.host->set_input(mode);
}

void set_badge_shown(PickerScene& scene, float value) {
  if (scene.badge_shown_value == value) return;
  scene.badge_shown_value = value;
  scene.badge_shown.set(value);
}

void end_session(PickerScene& scene) {
  scene.session.reset();
  std::lock_guard lock(scene.pending->mutex);
  scene.pending->candidate = PickTarget{};
  // A pick nobody took belongs to the session that made it.
  scene.pending->picked.reset();
}

void start_window_list(PickerScene& scene) {
  const PickerDesk& desk = desk_of(scene);
  const std::uint64_t generation = ++scene.generation;
  std::function<void(std::uint64_t, std::vector<WindowEntry>)> post = desk.post;
  if (!post && scene.host) {
    post = [host = *scene.host](std::uint64_t gen, std::vector<WindowEntry> entries) mutable {
      host.update([gen, entries = std::move(entries)](PickerScene& s, Tx&) mutable {
        return take_windows(s, gen, std::move(entries));
      });
      host.wake();
    };
  }
  auto list = desk.windows;
  auto body = [list, post, generation] {
    auto entries = window_entries(list ? list() : std::vector<marvex_capture::model::TargetInfo>{});
    if (post) post(generation, std::move(entries));
  };
  auto thread = desk.spawn ? desk.spawn("capture-picker-windows", body)
                           : base::try_spawn("capture-picker-windows", body);
  if (!thread) {
    BASE_WARN(kTarget, "could not list windows for the capture picker", {"error", thread.error().alternate()});
    return;
  }
  thread->detach();
}

// Starting or restarting in mode `r`.
void start_mode(PickerScene& scene, PickerMode r, bool idle, Tx& tx) {
  scene.closing = false;
  scene.countdown = 0;
  set_input(scene, 3);
  if (r == PickerMode::Window && (!scene.session || scene.session->mode != PickerMode::Window)) {
    if (scene.session) scene.session->windows.reset();
    start_window_list(scene);
  }
  if (idle && scene.host) {
    // A pending list carries over to the session on the pointer's display.
    std::optional<std::vector<WindowEntry>> kept;
    if (scene.session) kept = scene.session->windows;
    scene.session.reset();
    if (follow_pointer_display(scene, r, tx)) {
      if (r == PickerMode::Window) scene.session->windows = std::move(kept);
      refresh_target(scene);
      return;
    }
    // No pointer or display to follow: the picker opens where its panel is.
  }
  if (idle) {
    if (!scene.session) scene.session = Session{};
    scene.session->mode = r;
    scene.session->dragging = false;
    scene.shown = false;
    refresh_target(scene);
    scene.show_requested = true;
    tx.instant = true;
    tx.wake_after(std::chrono::nanoseconds(0));
    return;
  }
  scene.session->mode = r;
  scene.session->dragging = false;
  refresh_target(scene);
}

}  // namespace

PickerDesk real_desk() {
  PickerDesk d;
  d.pointer = [] { return marvex_capture::screens::pointer(); };
  d.displays = [] { return marvex_capture::screens::displays(); };
  d.windows = [] { return marvex_capture::capture::platform::list_selectable_windows(); };
  d.measure = [](std::string_view text) { return capture_capsule::measure(text, surface::Style::secondary); };
  return d;
}

PickerScene new_scene(std::shared_ptr<const PickerDesk> desk) {
  PickerScene scene;
  scene.desk = std::move(desk);
  return scene;
}

PickTarget resolve_target(const Session& s) {
  PickTarget t;
  switch (s.mode) {
    case PickerMode::Area: {
      if (!s.dragging || !s.pointer_known) return t;
      const double x0 = std::clamp(s.start_x, 0.0, s.width), y0 = std::clamp(s.start_y, 0.0, s.height);
      const double x1 = std::clamp(s.pointer_x, 0.0, s.width), y1 = std::clamp(s.pointer_y, 0.0, s.height);
      const double w = std::abs(x1 - x0), h = std::abs(y1 - y0);
      if (w < 36 || h < 36) return t;
      t.kind = 3;
      t.x = s.origin_x + std::min(x0, x1);
      t.y = s.origin_y + std::min(y0, y1);
      t.w = w;
      t.h = h;
      return t;
    }
    case PickerMode::Window: {
      if (!s.windows || !s.pointer_known) return t;
      if (const WindowEntry* e = window_at(s, s.pointer_x, s.pointer_y)) {
        t.kind = 2;
        t.window = e->number;
        t.x = s.origin_x + s.pointer_x;
        t.y = s.origin_y + s.pointer_y;
        return t;
      }
      return point_target(s);
    }
    case PickerMode::Screen: return point_target(s);
  }
  return t;
}

Badge badge_for(const Session& s, double last_x, double last_y, std::string_view hint,
                const std::function<float(std::string_view)>& measure) {
  Badge b;
  b.overlay_w = static_cast<float>(s.width);
  b.overlay_h = static_cast<float>(s.height);
  b.window_mode = s.mode == PickerMode::Window;
  const float W = b.overlay_w, H = b.overlay_h;
  bool at_pointer = false;
  const WindowEntry* under = s.mode == PickerMode::Window && s.pointer_known ? window_at(s, s.pointer_x, s.pointer_y)
                                                                            : nullptr;
  if (s.mode == PickerMode::Area && s.dragging && s.pointer_known) {
    const float x0 = static_cast<float>(s.start_x), y0 = static_cast<float>(s.start_y);
    const float x1 = static_cast<float>(s.pointer_x), y1 = static_cast<float>(s.pointer_y);
    b.target = Rect{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
    b.label = std::to_string(std::lround(b.target.w)) + " × " + std::to_string(std::lround(b.target.h));
    b.key = "size";
    b.kind = 2;
    at_pointer = true;
  } else if (under) {
    const float ox = static_cast<float>(s.origin_x), oy = static_cast<float>(s.origin_y);
    const float x0 = std::clamp(under->x - ox, 0.0F, W), y0 = std::clamp(under->y - oy, 0.0F, H);
    const float x1 = std::clamp(under->x + under->w - ox, 0.0F, W), y1 = std::clamp(under->y + under->h - oy, 0.0F, H);
    b.target = Rect{x0, y0, x1 - x0, y1 - y0};
    b.label = under->label;
    b.key = under->label;
    b.kind = 1;
    at_pointer = true;
  } else if (s.mode == PickerMode::Area || (s.mode == PickerMode::Window && !s.windows)) {
    b.target = Rect{static_cast<float>(last_x), static_cast<float>(last_y), 0, 0};
    b.x = static_cast<float>(last_x);
    b.y = static_cast<float>(last_y);
    return b;
  } else {
    b.label = std::string(hint);
    b.key = std::string(hint);
    b.target = Rect{0, 0, W, H};
    b.kind = 3;
  }
  const float room = std::min(W - 34, 480.0F);
  const surface::Measure styled = [&](std::string_view text, surface::Style) { return measure(text); };
  b.label = surface::fit_text(*b.label, surface::Style::secondary, room, styled);
  b.w = std::round(measure(*b.label)) + 16;
  b.h = kBadgeHeight;
  const Rect& t = b.target;
  if (!at_pointer || !s.pointer_known) {
    b.x = t.x + (t.w - b.w) / 2;
    b.y = t.y + (t.h - b.h) / 2;
  } else {
    const float px = static_cast<float>(s.pointer_x), py = static_cast<float>(s.pointer_y);
    const float right = px + kGap, left = px - kGap - b.w;
    const bool right_side = px < t.x + t.w / 2;
    b.x = right_side ? right : left;
    if (right_side ? b.x + b.w > W - kMargin : b.x < kMargin) b.x = right_side ? left : right;
    const float above = py - kGap - b.h, below = py + kGap;
    const bool upper = py < t.y + t.h / 2;
    b.y = upper ? above : below;
    if (upper ? b.y < kMargin : b.y + b.h > H - kMargin) b.y = upper ? below : above;
  }
  // 8 points from every edge; on a display too small for that, the left and top edges win.
  b.x = std::max(kMargin, std::min(b.x, W - kMargin - b.w));
  b.y = std::max(kMargin, std::min(b.y, H - kMargin - b.h));
  return b;
}

bool refresh_target(PickerScene& scene) {
  if (!scene.session) return false;
  Session& s = *scene.session;
  PickTarget candidate = resolve_target(s);
  if (candidate.kind == -1 && s.mode == PickerMode::Area) candidate = point_target(s);
  {
    std::lock_guard lock(scene.pending->mutex);
    scene.pending->candidate = candidate;
  }
  const auto& measure = desk_of(scene).measure;
  const std::string hint(desktop::i18n::translate(scene.hint));
  Badge b = badge_for(s, scene.last_x, scene.last_y, hint, measure);
  if (b.kind == 0 && scene.badge.kind != 0 && s.pointer_known) {
    scene.last_x = s.pointer_x;
    scene.last_y = s.pointer_y;
    b = badge_for(s, scene.last_x, scene.last_y, hint, measure);
  }
  if (b.label) {
    scene.shown_label = ShownLabel{*b.label, b.key, b.x, b.y, b.w, b.h};
    set_badge_shown(scene, 1);
  } else {
    set_badge_shown(scene, 0);
  }
  if (b == scene.badge) return false;
  scene.badge = std::move(b);
  return true;
}

std::vector<WindowEntry> window_entries(const std::vector<marvex_capture::model::TargetInfo>& windows) {
  std::vector<WindowEntry> out;
  for (const auto& w : windows) {
    if (!w.window_id) continue;
    WindowEntry e;
    if (w.app && w.window_title && *w.window_title != *w.app) {
      e.label = *w.app + " — " + *w.window_title;
    } else if (w.app) {
      e.label = *w.app;
    } else {
      e.label = std::to_string(std::llround(w.frame.width)) + " × " + std::to_string(std::llround(w.frame.height));
    }
    e.x = static_cast<float>(w.frame.x);
    e.y = static_cast<float>(w.frame.y);
    e.w = static_cast<float>(w.frame.width);
    e.h = static_cast<float>(w.frame.height);
    e.number = *w.window_id;
    out.push_back(std::move(e));
  }
  return out;
}

bool take_windows(PickerScene& scene, std::uint64_t generation, std::vector<WindowEntry> entries) {
  if (generation != scene.generation || !scene.session) return false;
  scene.session->windows = std::move(entries);
  refresh_target(scene);
  return true;
}

void pointer_moved(PickerScene& scene, float x, float y, Tx& tx) {
  scene.camera.set({x - 20, y - 20});
  if (!scene.session || scene.closing) {
    tx.local_only = true;
    return;
  }
  Session& s = *scene.session;
  s.pointer_x = std::clamp(static_cast<double>(x), 0.0, s.width);
  s.pointer_y = std::clamp(static_cast<double>(y), 0.0, s.height);
  s.pointer_known = true;
  if (refresh_target(scene)) {
    tx.changed = true;
    tx.instant = s.dragging;
  } else {
    tx.local_only = true;
  }
}

void drag(PickerScene& scene, const kivra::el::Drag& d, Tx& tx) {
  if (!scene.session || scene.closing || !scene.shown) return;
  Session& s = *scene.session;
  s.pointer_x = std::clamp(static_cast<double>(d.x), 0.0, s.width);
  s.pointer_y = std::clamp(static_cast<double>(d.y), 0.0, s.height);
  s.pointer_known = true;
  if (s.mode != PickerMode::Area) {
    if (d.phase != kivra::el::Drag::Down) return;
    const PickTarget t = resolve_target(s);
    if (t.kind != -1) commit(scene, t, tx);
    return;
  }
  switch (d.phase) {
    case kivra::el::Drag::Down:
      s.dragging = true;
      s.start_x = s.pointer_x;
      s.start_y = s.pointer_y;
      scene.last_x = s.pointer_x;
      scene.last_y = s.pointer_y;
      tx.instant = true;
      tx.changed = refresh_target(scene) || tx.changed;
      return;
    case kivra::el::Drag::Move:
      tx.instant = true;
      tx.changed = refresh_target(scene) || tx.changed;
      return;
    default: {
      const PickTarget t = resolve_target(s);
      if (!d.cancelled() && t.kind != -1) {
        s.dragging = false;
        commit(scene, t, tx);
        return;
      }
      s.dragging = false;
      tx.instant = false;
      tx.changed = refresh_target(scene) || tx.changed;
      return;
    }
  }
}

void commit(PickerScene& scene, const PickTarget& target, Tx& tx) {
  if (scene.on_pick) scene.on_pick(target);
  {
    std::lock_guard lock(scene.pending->mutex);
    scene.pending->candidate = PickTarget{};
  }
  scene.closing = true;
  scene.closed_at = scene.now;
  scene.countdown = 2;
  set_input(scene, 1);
  tx.changed = true;
  tx.wake_after(std::chrono::nanoseconds(0));
}

bool follow_pointer_display(PickerScene& scene, PickerMode mode, Tx& tx) {
  const PickerDesk& desk = desk_of(scene);
  const auto pointer = desk.pointer ? desk.pointer() : std::nullopt;
  if (!pointer) return false;
  const auto displays = desk.displays ? desk.displays() : std::vector<marvex_capture::screens::Screen>{};
  const auto index = marvex_capture::screens::index_at(displays, pointer->first, pointer->second);
  if (!index) return false;
  const auto& frame = displays[*index].frame;
  if (scene.session && scene.session->origin_x == frame.x && scene.session->origin_y == frame.y &&
      scene.session->width == frame.width && scene.session->height == frame.height)
    return false;
  Session s;
  if (scene.session) s.windows = std::move(scene.session->windows);
  s.origin_x = frame.x;
  s.origin_y = frame.y;
  s.width = frame.width;
  s.height = frame.height;
  s.pointer_known = true;
  s.pointer_x = std::clamp(pointer->first - frame.x, 0.0, frame.width);
  s.pointer_y = std::clamp(pointer->second - frame.y, 0.0, frame.height);
  s.mode = mode;
  const float px = static_cast<float>(s.pointer_x), py = static_cast<float>(s.pointer_y);
  scene.shown_label = ShownLabel{"", "", px, py, 16, kBadgeHeight};
  scene.camera.set({px - 20, py - 20});
  scene.session = std::move(s);
  if (scene.host) {
    scene.host->set_screen(kivra::overlay::placement::Pointer{});
    scene.host->resize(static_cast<float>(frame.width), static_cast<float>(frame.height));
    scene.host->place(kivra::overlay::placement::Fill{});
  }
  scene.shown = false;
  refresh_target(scene);
  scene.show_requested = true;
  tx.instant = true;
  tx.wake_after(std::chrono::nanoseconds(0));
  return true;
}

bool pointer_left(PickerScene& scene, Tx& tx) {
  if (!scene.shown || scene.closing || !scene.session || scene.session->dragging) return false;
  if (!follow_pointer_display(scene, scene.session->mode, tx)) return false;
  tx.changed = true;
  return true;
}

bool step(PickerScene& scene, Tx& tx, double now) {
  scene.now = now;
  const std::uint8_t r = scene.request;
  const bool active = scene.closing || scene.show_requested || !scene.hiding;
  bool redraw = false;
  const bool known = r == 0 || r == 1 || r == 2;
  if (!scene.session) {
    if (!known) {
      if (std::exchange(scene.show_requested, false)) scene.shown = redraw = true;
    } else {
      start_mode(scene, static_cast<PickerMode>(r), true, tx);
      redraw = true;
    }
  } else if (!known) {
    if (active) {
      end_session(scene);
      scene.shown = scene.show_requested = scene.closing = false;
      scene.countdown = 0;
      redraw = true;
    }
  } else if (static_cast<PickerMode>(r) == scene.session->mode && active) {
    if (std::exchange(scene.show_requested, false)) scene.shown = redraw = true;
  } else {
    start_mode(scene, static_cast<PickerMode>(r), !active, tx);
    redraw = true;
  }

  if (scene.countdown > 0 && --scene.countdown == 0) {
    scene.shown = false;
    redraw = true;
  }
  if (scene.countdown > 0) tx.wake_after(std::chrono::nanoseconds(0));

  if (scene.closing) {
    if (scene.session && now - scene.closed_at >= kReopenAfter) {
      // The caller did not take the pick: pick again.
      scene.closing = false;
      scene.shown = true;
      set_input(scene, 3);
      redraw = true;
    } else if (scene.session) {
      tx.wake_after(seconds(scene.closed_at + kReopenAfter - now));
    }
  }

  // During a drag the panel takes a release it missed on its next frame. Otherwise nothing is
  // due while the picker shows: the pointer leaving it is what sends it after the pointer.
  if (scene.shown && scene.session && scene.session->dragging) tx.wake_after(seconds(kDragWake));

  if (scene.show_requested || scene.shown) {
    scene.hiding = false;
    if (!scene.panel_visible) {
      scene.panel_visible = true;
      if (scene.host) scene.host->show();
    }
  } else {
    if (!scene.hiding) {
      scene.hiding = true;
      scene.hide_since = now;
    }
    if (scene.panel_visible) {
      if (now - scene.hide_since >= kFadeOut) {
        scene.panel_visible = false;
        if (scene.host) scene.host->hide();
        if (!known) end_session(scene);
      } else {
        tx.wake_after(seconds(scene.hide_since + kFadeOut - now));
      }
    } else if (!known && scene.session) {
      end_session(scene);
    }
  }
  return redraw;
}

namespace {

// The surface's pointer-position handler: the point inside the picker.
void pointer_event(PickerScene& scene, kivra::el::PointerEvent e, Tx& tx) { pointer_moved(scene, e.x, e.y, tx); }

// The pointer went off the picker: most likely onto another display, which the picker follows.
void hover_event(PickerScene& scene, bool hovered, Tx& tx) {
  if (!hovered) pointer_left(scene, tx);
}

El floating(El el, const kivra_kit::kit::Kit& kit) {
  for (const auto& layer : kit.drawn(kit.shadow_floating)) el = std::move(el).box_shadow(layer);
  return el;
}

kivra_motion::transition::Transition badge_transition(bool reduced) {
  kivra_motion::transition::Transition blur, pop;
  blur.enter = blur.exit = {0.2F, 0.0F};
  if (!reduced) blur.enter_pose.blur = blur.exit_pose.blur = 1.5F;
  pop.enter_pose.opacity = 0;
  pop.exit_pose.opacity = 0;
  if (!reduced) pop.enter_pose.scale = 0.96F;
  auto t = kivra_motion::transition::Transition::combined(blur, pop);
  t.exit = {0.24F, 0.0F};
  return t;
}

}  // namespace

El view(PickerScene& scene) {
  const Session* s = scene.session ? &*scene.session : nullptr;
  const float W = s ? static_cast<float>(s->width) : 1440, H = s ? static_cast<float>(s->height) : 900;
  const auto& kit = kivra_theme_rozodedu::kit(false);
  using kivra::cursor::Cursor;
  using kivra::cursor::CursorKind;
  CursorKind cursor = CursorKind::Pointer;
  if (s && s->mode == PickerMode::Area) cursor = CursorKind::Crosshair;
  if (s && s->mode == PickerMode::Window) cursor = CursorKind::Hidden;

  auto root = kivra::el::group()
                  .key("picker")
                  .size(W, H)
                  .cursor(Cursor{cursor, {}})
                  .on_pointer_move_local(kivra::states::wrap<PickerScene>(pointer_event))
                  .on_hover_change(kivra::states::wrap<PickerScene>(hover_event))
                  .on_drag(kivra::states::wrap<PickerScene>(drag));

  if (scene.skeleton && s && s->windows) {
    for (const auto& w : *s->windows) {
      const float x = w.x - static_cast<float>(s->origin_x), y = w.y - static_cast<float>(s->origin_y);
      auto card = floating(kivra::el::group().absolute(x, y).size(w.w, w.h).radius(10).bg(kit.bg_base).border(
                               kit.border_base, 1.0F),
                           kit)
                      .child(kivra::el::group().absolute(0, 0).size(w.w, 28).bg(kit.bg_layer_1))
                      .child(kivra::el::group().absolute(16, 44).size((w.w - 32) * 0.6F, 10).radius(5).bg(kit.bg_layer_2))
                      .child(kivra::el::group().absolute(16, 64).size((w.w - 32) * 0.4F, 10).radius(5).bg(kit.bg_layer_2));
      root = std::move(root).child(std::move(card));
    }
  }

  const Rect& t = scene.badge.target;
  float r = 0, ring_w = 1;
  kivra::el::Color fill = kit.alpha(kit.border_focus, 0), edge = fill, ring = fill;
  if (scene.badge.kind == 1) {
    r = 10;
    ring_w = 2;
    fill = kit.alpha(kit.border_focus, 0.13F);
    ring = kit.alpha(kit.border_focus, 0.93F);
  } else if (scene.badge.kind == 2 || scene.badge.kind == 3) {
    edge = kit.alpha(kit.dark_base, 0.5F);
    ring = kit.alpha(kit.light_base, 0.92F);
  }
  auto target = kivra::el::group()
                    .key("target")
                    .absolute(t.x, t.y)
                    .size(t.w, t.h)
                    .radius(r)
                    .bg(fill)
                    .child(kivra::el::group()
                               .key("edge")
                               .absolute(-1, -1)
                               .size(t.w + 2, t.h + 2)
                               .radius(r + 1)
                               .border(edge, 1.0F)
                               .child(kivra::el::group()
                                          .key("ring")
                                          .absolute(1, 1)
                                          .size(t.w, t.h)
                                          .radius(r)
                                          .border(ring, ring_w)));
  // The dim is four bands around the target, which stays clear; a display-sized shape with a
  // hole draws far slower on a software renderer.
  const kivra::el::Color shade = kit.alpha(kit.dark_base, 0.32F);
  const float right = t.x + t.w, bottom = t.y + t.h;
  auto band = [&](const char* key, float x, float y, float w, float h) {
    return kivra::el::group().key(key).absolute(x, y).size(std::max(w, 0.0F), std::max(h, 0.0F)).bg(shade);
  };
  auto dim = kivra::el::group()
                 .key("dim")
                 .absolute(0, 0)
                 .size(W, H)
                 .child(band("above", 0, 0, W, t.y))
                 .child(band("below", 0, bottom, W, H - bottom))
                 .child(band("left", 0, t.y, t.x, t.h))
                 .child(band("right", right, t.y, W - right, t.h))
                 .child(std::move(target));

  const ShownLabel& l = scene.shown_label;
  auto badge = floating(kivra::el::group()
                            .key("badge")
                            .absolute(l.x, l.y)
                            .size(l.w, kBadgeHeight)
                            .radius(11)
                            .bg(kit.bg_base)
                            .border(kit.border_base, 1.0F),
                        kit)
                   .opacity(scene.badge_shown_value)
                   .motion_visual(0.2F, 0.0F)
                   // Between rebuilds the shown value fades the badge in and out by itself.
                   .bind_live(kivra::live::Bound{std::nullopt, scene.badge_shown.source(), std::pair{0.2F, 0.0F},
                                                 std::nullopt, kivra::live::Target::Opacity})
                   .child(kivra::el::group()
                              .key("badge-clip")
                              .absolute(0, 0)
                              .size(l.w, kBadgeHeight)
                              .clip_rounded(11)
                              .child(kivra::el::group()
                                         .key("text:" + l.key)
                                         .absolute(8, 0)
                                         .size(std::max(l.w - 16, 0.0F), kBadgeHeight)
                                         .items_center()
                                         .justify_center()
                                         .transition(badge_transition(scene.reduced_motion))
                                         .child(kivra::el::text_owned(l.label)
                                                    .font(kit.text_small)
                                                    .color(kit.text_base)
                                                    .single_line())));

  auto layer = kivra::el::group()
                   .key("layer")
                   .absolute(0, 0)
                   .size(W, H)
                   .clip_rounded(0)
                   .opacity(scene.shown ? 1.0F : 0.0F)
                   .motion(0.24F, 0.0F)
                   .motion_visual(0.2F, 0.0F)
                   .child(std::move(dim))
                   .child(std::move(badge));
  root = std::move(root).child(std::move(layer));

  if (s && s->mode == PickerMode::Window) {
    kivra::live::Bound follow;
    follow.source = scene.camera.source();
    follow.target = kivra::live::Target::Offset;
    auto lens = kivra::el::group().absolute(2.25F, 2.25F).size(4.5F, 4.5F).radius(2.25F).bg(kit.text_base);
    auto camera = floating(kivra::el::group()
                               .key("camera")
                               .absolute(0, 0)
                               .size(40, 40)
                               .radius(20)
                               .bg(kit.bg_base)
                               .border(kit.border_base, 1.0F),
                           kit)
                      // The bound position is the camera's whole offset: a static one would add to it.
                      .bind_live(std::move(follow))
                      .opacity(scene.shown ? 1.0F : 0.0F)
                      .motion_visual(0.2F, 0.0F)
                      .child(kivra::el::group().absolute(15.5F, 10.5F).size(9, 2.5F).radius(1.5F).bg(kit.text_base))
                      .child(kivra::el::group()
                                 .key("camera-body")
                                 .absolute(9.5F, 13)
                                 .size(21, 14.5F)
                                 .radius(3.5F)
                                 .bg(kit.text_base)
                                 .child(kivra::el::group()
                                            .absolute(6, 2.75F)
                                            .size(9, 9)
                                            .radius(4.5F)
                                            .bg(kit.bg_base)
                                            .child(std::move(lens))));
    root = std::move(root).child(std::move(camera));
  }
  return root;
}

namespace {

// Both pickers are this one overlay: the table's row with the picker's view and frame step, the
// scene learning its own handle on its first update.
PickerHandle open_picker(kivra::app::App& app, kivra::overlay::OverlayConfig<PickerScene> config, PickerScene scene) {
  config.view = [](PickerScene& s) { return view(s); };
  config.on_tick = [](PickerScene& s, Tx& tx, double now) { return step(s, tx, now); };
  auto handle = app.overlay(std::move(config), std::move(scene));
  handle.update([handle](PickerScene& s, Tx&) {
    s.host = handle;
    return false;
  });
  return handle;
}

}  // namespace

PickTarget PendingSelection::take() {
  std::lock_guard lock(mutex);
  PickTarget out = picked.value_or(candidate);
  picked.reset();
  candidate = PickTarget{};
  return out;
}

CaptureRequest capture_request(const PickTarget& t) {
  return CaptureRequest{static_cast<std::uint8_t>(t.kind), t.x, t.y, t.window, t.w, t.h};
}

PickerHandle open_screenshot_picker(kivra::app::App& app, ScreenshotPicker options) {
  auto settings = overlays::screenshot_picker_overlay(options.warm);
  if (options.on_window) {
    settings.on_window = [on_window = options.on_window](const kivra::overlay::WindowStatus& status) {
      if (status.has_window == 1) on_window(status.window_number);
    };
  }
  PickerScene scene = new_scene();
  scene.hint = "Full screen · Click to capture";
  scene.on_pick = std::move(options.on_pick);
  return open_picker(app, overlays::with_scene<PickerScene>(std::move(settings)), std::move(scene));
}

void request(PickerHandle& handle, std::uint8_t mode) {
  const bool reduced = kivra::platform::preferences::reduced_motion();
  handle.update([mode, reduced](PickerScene& s, Tx& tx) {
    s.request = mode;
    s.reduced_motion = reduced;
    tx.wake_after(std::chrono::nanoseconds(0));
    return true;
  });
  handle.wake();
}

Picker open_overlay(kivra::app::App& app, bool capture_excluded, std::function<void()> on_pick) {
  auto c = overlays::with_scene<PickerScene>(overlays::capture_picker_overlay(!capture_excluded));
  // The picker covers the screen under the pointer, and opens its window when first shown.
  c.placement = kivra::overlay::placement::Placement{kivra::overlay::placement::Pointer{},
                                                     kivra::overlay::placement::Fill{}};
  c.prewarm = false;
  PickerScene scene = new_scene();
  auto pending = scene.pending;
  // The pick waits for the capsule's confirm, which takes it with the candidate's lock.
  scene.on_pick = [weak = std::weak_ptr(pending), on_pick = std::move(on_pick)](const PickTarget& target) {
    if (auto cell = weak.lock()) {
      std::lock_guard lock(cell->mutex);
      cell->picked = target;
    }
    if (on_pick) on_pick();
  };
  return Picker{open_picker(app, std::move(c), std::move(scene)), pending};
}

}  // namespace tavrin::kivra_ui::capture_capsule::picker
