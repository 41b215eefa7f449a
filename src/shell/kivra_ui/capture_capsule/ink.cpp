#include "kivra_ui/capture_capsule/ink.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "audio/instant.hpp"
#include "base/log.hpp"
#include "capture_host/capture_host.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/shape.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/render/color.hpp"
#include "kivra_ui/overlays/instances.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/marks/stroke_widths.hpp"
#include "platform/png_image.hpp"
#include "platform/x11_native_window.hpp"

namespace tavrin::kivra_ui::capture_capsule::ink {

namespace {

using kivra::el::El;
using kivra::el::tx::Tx;
using screenshot_thumbnail::editor::Point;

constexpr float kPenWidth = 4.5F;

kivra::color::Color colour(const char* text) { return *kivra::color::hex(text); }

float stroke_width(float w) { return std::clamp(w, 0.55F, 1.15F) * kPenWidth; }

// The trail's three layers take the screenshot pen's stroke curves: its glow, its red core as the
// trail's body and its highlight as the trail's white core.
namespace strokes = screenshot_thumbnail::editor::marks;
float glow_width(float t) { return strokes::glow_width(t).width; }
float body_width(float t) { return strokes::core_width(t).width; }
float core_width(float t) { return strokes::highlight_width(t).width; }

// The pen drawn from its tip at the lower left to its end at the upper right: a red tip, a dark
// body and a white outline around both.
std::vector<std::uint8_t> pen_pixels() {
  constexpr int kSide = 64;
  constexpr float tx = 7, ty = 57, ex = 57, ey = 7, kBody = 5, kOutline = 2, kTip = 0.2F;
  std::vector<std::uint8_t> rgba(kSide * kSide * 4, 0);
  const float dx = ex - tx, dy = ey - ty, length2 = dx * dx + dy * dy;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const float px = x + 0.5F - tx, py = y + 0.5F - ty;
      const float t = std::clamp((px * dx + py * dy) / length2, 0.0F, 1.0F);
      const float d = std::hypot(px - t * dx, py - t * dy);
      // The tip tapers to a point.
      const float half = t < kTip ? kBody * t / kTip + 0.6F : kBody;
      std::uint8_t* p = &rgba[(std::size_t(y) * kSide + x) * 4];
      if (d <= half) {
        const bool tip = t < kTip;
        p[0] = tip ? 0xff : 0x2a;
        p[1] = tip ? 0x3b : 0x2a;
        p[2] = tip ? 0x30 : 0x30;
        p[3] = 255;
      } else if (d <= half + kOutline) {
        p[0] = p[1] = p[2] = p[3] = 255;
      }
    }
  }
  return rgba;
}

}  // namespace

std::vector<InkSegment> stroke_segments(const InkStroke& stroke) {
  std::vector<InkSegment> out;
  const auto& p = stroke.points;
  for (std::size_t i = 1; i < p.size(); ++i) {
    out.push_back({{p[i - 1][0], p[i - 1][1]}, {p[i][0], p[i][1]}, (stroke_width(p[i - 1][2]) + stroke_width(p[i][2])) / 2});
  }
  if (p.size() == 1) out.push_back({{p[0][0], p[0][1]}, {p[0][0], p[0][1]}, p[0][2] * kPenWidth});
  return out;
}

std::vector<InkSegment> trail_segments(std::span<const std::vector<std::array<float, 3>>> trails, WidthOf width) {
  std::vector<InkSegment> out;
  for (const auto& trail : trails) {
    for (std::size_t i = 1; i < trail.size(); ++i) {
      const float t = (trail[i - 1][2] + trail[i][2]) / 2;
      if (!(t > 0.002F)) continue;
      out.push_back({{trail[i - 1][0], trail[i - 1][1]}, {trail[i][0], trail[i][1]}, 2 * width(std::min(t, 1.25F))});
    }
  }
  return out;
}

std::optional<El> trail_canvas(std::span<const std::vector<std::array<float, 3>>> trails, WidthOf width,
                               kivra::color::Color colour, float extra) {
  const auto segments = trail_segments(trails, width);
  return screenshot_thumbnail::editor::marks::segments_canvas(segments, colour, 1.0F, extra);
}

std::span<const std::uint8_t> pen_cursor_png() {
  static const std::vector<std::uint8_t> png = platform::png::encode_rgba(64, 64, pen_pixels());
  return png;
}

bool pen_off(capture_host::PenAndInk& pen_and_ink) { return capture_host::pen_off(pen_and_ink); }

bool ink_key(InkScene&, const kivra::edit::keys::KeyEvent& key, Tx& tx,
             const std::shared_ptr<capture_host::PenAndInk>& pen_and_ink) {
  // Only Escape asks the capture host; its answer is whether the key was used.
  if (key.value.kind != kivra::edit::keys::Key::Kind::escape || !ink::pen_off(*pen_and_ink)) return false;
  tx.changed = true;
  return true;
}

El view(InkScene& scene, const std::shared_ptr<capture_host::PenAndInk>& pen_and_ink) {
  const float w = std::max(scene.size[0], 1.0F), h = std::max(scene.size[1], 1.0F);
  auto root = kivra::el::group().key("ink").size(w, h);
  if (scene.pen_on) {
    root = std::move(root)
               .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Image, {pen_cursor_png(), 3.5F, 28.5F}})
               .takes_pointer()
               .focusable()
               .on_key(kivra::states::wrap<InkScene>(ink_key, pen_and_ink));
  }
  if (scene.strokes.empty() && scene.trails.empty() && !scene.head && scene.glow <= 0) return root;
  const auto red = colour("#ff3b30");
  if (scene.glow > 0) {
    kivra::shape::Shape edge;
    edge.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    edge.closed = true;
    edge.stroke = red;
    edge.stroke_width = 20;
    auto glow = kivra::el::canvas(std::make_shared<const kivra::shape::Shape>(std::move(edge)))
                    .key("edge-glow")
                    .absolute(0, 0)
                    .size(w, h)
                    .opacity(0.45F * scene.glow);
    glow.visual.blur = 14;
    root = std::move(root).child(std::move(glow));
  }
  for (std::size_t i = 0; i < scene.strokes.size(); ++i) {
    const auto segments = stroke_segments(scene.strokes[i]);
    if (auto canvas = screenshot_thumbnail::editor::marks::segments_canvas(segments, red, 1.0F, 2.0F)) {
      root = std::move(root).child(std::move(*canvas).key("stroke" + std::to_string(i)).opacity(scene.strokes[i].opacity));
    }
  }
  struct Layer {
    const char* key;
    WidthOf width;
    kivra::color::Color colour;
    float extra, opacity, blur;
  };
  const auto trail_red = colour("#ff2930");
  for (const Layer& layer : {Layer{"trail-glow", glow_width, trail_red, 12, 0.42F, 5},
                             Layer{"trail-body", body_width, trail_red, 2, 0.88F, 0},
                             Layer{"trail-core", core_width, colour("#fff7f7"), 2, 0.95F, 0}}) {
    if (auto canvas = trail_canvas(scene.trails, layer.width, layer.colour, layer.extra)) {
      auto el = std::move(*canvas).key(layer.key).opacity(layer.opacity);
      el.visual.blur = layer.blur;
      root = std::move(root).child(std::move(el));
    }
  }
  if (scene.head) {
    root = std::move(root).child(
        kivra::el::group().key("head").absolute((*scene.head)[0] - 2, (*scene.head)[1] - 2).size(4, 4).radius(2).bg(red));
  }
  return root;
}

namespace {

// Without a compositing manager an overlay cannot be see-through: over the whole display it
// would hide the screen for the length of the capture. The pen still records its strokes then;
// only their drawing over the screen is left out. KIVRA_X11_ARGB=1 asks for translucency as the
// panels do.
bool see_through_available() {
  const char* forced = std::getenv("KIVRA_X11_ARGB");
  return (forced != nullptr && std::string_view(forced) == "1") || ::platform::x11::compositing_manager_running();
}

// The overlay's window as the capture host's frames drive it.
class HandleOverlay final : public capture_host::ink::Overlay {
 public:
  explicit HandleOverlay(kivra::overlay::OverlayHandleBase handle) : handle_(std::move(handle)) {}
  void set_input_mode(std::uint8_t mode) override { handle_.set_input(mode); }
  // The pen takes the keys too, so that Escape reaches the view.
  void raise() override { handle_.focus(); }
  void set_frame(const capture_host::ink::DisplayFrame& f) override {
    handle_.set_screen(kivra::overlay::placement::Primary{});
    handle_.place(kivra::overlay::placement::At{static_cast<float>(f.x), static_cast<float>(f.y),
                                                static_cast<float>(f.width), static_cast<float>(f.height)});
  }
  void show() override {
    if (!see_through_available()) {
      if (!told_) BASE_WARN("tavrin::kivra_ui::capture_capsule", "no compositing manager: the pen's strokes are not drawn over the screen");
      told_ = true;
      return;
    }
    handle_.show();
  }
  void hide() override { handle_.hide(); }

 private:
  kivra::overlay::OverlayHandleBase handle_;
  bool told_ = false;
};

class TurnTx final : public capture_host::ink::Tx {
 public:
  explicit TurnTx(kivra::el::tx::Tx& tx) : tx_(tx) {}
  void wake_after(std::uint64_t ns) override { tx_.wake_after(std::chrono::nanoseconds(ns)); }
  void mark_dirty() override { tx_.changed = true; }

 private:
  kivra::el::tx::Tx& tx_;
};

}  // namespace

bool step(InkScene& scene, kivra::el::tx::Tx& tx, capture_host::ink::Overlay& overlay,
          capture_host::PenAndInk& pen_and_ink) {
  TurnTx turn(tx);
  const std::uint64_t now = audio::instant::host_now_ns();
  const bool live = capture_host::input_live();
  const auto pressed = pen_and_ink.pen.press_time();
  const std::optional<std::uint64_t> held_at =
      pressed ? std::optional(*pressed + capture_host::pen::kHeldNs) : std::nullopt;
  return capture_host::ink::frame(
      scene, &overlay, turn, pen_and_ink.ink.running(), now, live, capture_host::pen_active(pen_and_ink.pen, live, now),
      [&pen_and_ink](bool on) {
        if (auto sink = pen_and_ink.capsule_sink.capsule_sink()) sink->pen(on);
      },
      held_at);
}

InkHandle open_overlay(kivra::app::App& app, bool show_overlays, std::shared_ptr<capture_host::PenAndInk> pen_and_ink) {
  auto c = overlays::with_scene<InkScene>(overlays::ink_overlay(show_overlays));
  c.view = [pen_and_ink](InkScene& scene) { return view(scene, pen_and_ink); };
  // The frame step drives the overlay's own window, whose handle exists once the host does.
  auto window = std::make_shared<std::optional<HandleOverlay>>();
  c.on_tick = [window, pen_and_ink](InkScene& scene, kivra::el::tx::Tx& tx, double) {
    return *window ? step(scene, tx, **window, *pen_and_ink) : false;
  };
  InkHandle handle = app.overlay(std::move(c), InkScene{});
  window->emplace(handle);
  // A capture's ink starting or stopping runs a frame: an update makes the host take a turn.
  pen_and_ink->ink.set_waker([weak = std::weak_ptr<kivra::overlay::OverlayShared>(handle.shared())] {
    auto shared = weak.lock();
    if (!shared) return;
    InkHandle(shared).update([](InkScene&, kivra::el::tx::Tx&) { return true; });
  });
  return handle;
}

}  // namespace tavrin::kivra_ui::capture_capsule::ink
