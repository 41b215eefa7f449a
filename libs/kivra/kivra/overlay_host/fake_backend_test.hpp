#pragma once
// A scripted overlay backend for the host's state machines: windows that record what the host
// asks of their panel and surface, acquire outcomes given per call, a factory that can refuse,
// and monitors of the test's choosing.

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivra/overlay_host/backend.hpp"
#include "kivra/platform/display_link.hpp"

namespace kivra::overlay::fake {

struct Script {
  std::vector<std::string> log;  // "show", "hide", "present", "configure WxH", "prewarm", "idle", ...
  std::deque<std::optional<window::pacing::MissKind>> acquires;  // none left: a texture
  std::optional<std::string> refuse_window;
  std::optional<std::string> refuse_configure;
  bool refuse_blend = false;
  bool occluded = false;
  bool captured = false;
  bool keyed = false;
  input::fn_key::FnKey fn = input::fn_key::FnKey::scripted();  // the window's fn-key watcher
  std::deque<platform::x11::Click> clicks;  // what the panel queued, oldest first
  std::optional<std::pair<float, float>> pointer;  // the pointer position the panel saw last
  std::optional<std::pair<float, float>> dropped_release;  // where a stale capture ended
  bool make_links = false;
  bool rect_from_layout = false;  // the panel answers the edge layout's own size
  float scale = 1.0F;
  std::pair<std::int32_t, std::int32_t> position{0, 0};
  std::uint32_t next_number = 100;
  unsigned opened = 0;
  unsigned parked = 0;
  unsigned presents = 0;
  std::vector<platform::x11::OverlayInput> inputs;
  std::vector<platform::x11::Rect> regions;  // the panel's input regions as last given
  std::vector<std::optional<cursor::Cursor>> cursors;  // every cursor the panel was given
  std::vector<window::Monitor> monitors{window::Monitor{std::nullopt, 1, 0, 0, 3024, 1964, 2.0}};
  bool count(std::string_view what) const {
    for (const auto& l : log) {
      if (l == what) return true;
    }
    return false;
  }
};

class Window final : public OverlayWindow {
 public:
  Window(std::shared_ptr<Script> s, std::uint32_t number) : s_(std::move(s)), number_(number) {}
  ~Window() override { s_->log.push_back("closed " + std::to_string(number_)); }
  void show(Duration, Instant) override { s_->log.push_back("show"); }
  void hide(Duration fade, Instant) override { s_->log.push_back(fade.count() ? "fade out" : "hide"); }
  bool occluded() override { return s_->occluded; }
  std::uint32_t window_number() override { return number_; }
  window::WindowId id() override { return number_; }
  bool capture_excluded() override { return false; }
  std::uint8_t set_capture_exclusion(bool excluded) override { return excluded ? 2 : 0; }
  void set_level(std::int64_t level) override { s_->log.push_back("level " + std::to_string(level)); }
  void set_input(platform::x11::OverlayInput resolved) override { s_->inputs.push_back(resolved); }
  void set_regions(std::vector<platform::x11::Rect> regions) override { s_->regions = std::move(regions); }
  void set_cursor(std::optional<cursor::Cursor> cursor) override { s_->cursors.push_back(std::move(cursor)); }
  bool pointer_captured() override { return s_->captured; }
  void set_follow_pointer(bool) override {}
  void request_keys() override { s_->log.push_back("keys"); }
  bool is_key() override { return s_->keyed; }
  input::fn_key::FnKey* fn_keys() override { return &s_->fn; }
  std::optional<std::pair<float, float>> take_click(bool pressed) override {
    if (s_->clicks.empty() || s_->clicks.front().pressed != pressed) return std::nullopt;
    const auto c = s_->clicks.front();
    s_->clicks.pop_front();
    return std::pair{c.x, c.y};
  }
  std::optional<std::pair<float, float>> take_dropped_release() override {
    return std::exchange(s_->dropped_release, std::nullopt);
  }
  std::optional<std::pair<float, float>> take_pointer() override { return std::exchange(s_->pointer, std::nullopt); }
  void pointer_released() override {
    s_->captured = false;
    s_->log.push_back("released");
  }
  std::uint8_t global_pointer() override { return 1; }
  std::optional<Instant> next_deadline() override { return std::nullopt; }
  void on_timer(Instant) override {}
  void observe_pointer(Instant, bool) override {}
  void place(const placement::Layout&, const placement::Placement&) override {}
  std::optional<std::pair<float, float>> rect_size(const placement::Layout& l, const placement::Placement&) override {
    if (!s_->rect_from_layout) return std::nullopt;
    return std::pair{l.width, l.height};
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> position() override { return s_->position; }
  float scale() override { return s_->scale; }
  std::shared_ptr<void> prewarm() override {
    s_->log.push_back("prewarm");
    return std::shared_ptr<void>(nullptr, [s = s_](void*) { s->log.push_back("prewarm over"); });
  }
  std::expected<void, std::string> configure(std::uint32_t w, std::uint32_t h) override {
    if (s_->refuse_configure) return std::unexpected(*s_->refuse_configure);
    s_->log.push_back("configure " + std::to_string(w) + "x" + std::to_string(h));
    return {};
  }
  std::optional<window::pacing::MissKind> acquire(unsigned, frame::surface_stats::SurfaceMeter& meter,
                                                  bool check) override {
    if (check && s_->occluded) {
      meter.skipped();
      return window::pacing::MissKind::not_now;
    }
    if (s_->acquires.empty()) return std::nullopt;
    auto next = s_->acquires.front();
    s_->acquires.pop_front();
    return next;
  }
  bool render_present(runtime::RuntimeCore&) override {
    ++s_->presents;
    s_->log.push_back("present");
    return true;
  }
  void wait_idle() override { s_->log.push_back("idle"); }
  bool renderer_blend() override { return blend_; }
  bool switch_blend(bool srgb) override {
    s_->log.push_back("blend");
    if (s_->refuse_blend) return false;
    blend_ = srgb;
    return true;
  }
  std::unique_ptr<platform::display_link::DisplayLink> make_link(std::function<void()> wake, bool) override {
    if (!s_->make_links) return nullptr;
    return std::make_unique<platform::display_link::DisplayLink>(std::chrono::milliseconds(16), std::move(wake));
  }

 private:
  std::shared_ptr<Script> s_;
  std::uint32_t number_;
  bool blend_ = false;
};

class Factory final : public WindowFactory {
 public:
  explicit Factory(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::expected<std::unique_ptr<OverlayWindow>, Refusal> open(const WindowSpec&) override {
    if (s_->refuse_window) return std::unexpected(Refusal{"could not create its window: " + *s_->refuse_window});
    ++s_->opened;
    gpu_ = true;
    return std::make_unique<Window>(s_, s_->next_number++);
  }
  void park_gpu() override {
    ++s_->parked;
    gpu_ = false;
  }
  bool has_gpu() override { return gpu_; }
  std::optional<std::string> gpu_description() override {
    if (!gpu_) return std::nullopt;
    return "Vulkan on fake (Cpu), Opaque, Bgra8UnormSrgb";
  }
  std::vector<window::Monitor> monitors() override { return s_->monitors; }
  std::optional<std::size_t> primary() override { return 0; }

 private:
  std::shared_ptr<Script> s_;
  bool gpu_ = false;
};

}  // namespace kivra::overlay::fake
