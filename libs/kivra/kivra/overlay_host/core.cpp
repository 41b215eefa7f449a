#include "kivra/overlay_host/core.hpp"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kivra/app/tooling_runs.hpp"
#include "kivra/platform/display_link.hpp"
#include "kivra/platform/open_url.hpp"
#include "kivra/platform/preferences.hpp"
#include "kivra/platform/scroll_bars.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/window/clipboard_flush.hpp"
#include "kivra/window/pacing.hpp"
#include "kivra/window/windows.hpp"

namespace kivra::overlay {

using namespace std::chrono_literals;
using window::pacing::MissKind;

namespace {

constexpr Duration kBackoffFloor = 250ms;
constexpr Duration kPaceStep{16'667'000};

void print_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The action kinds that must reach their handlers while the overlay is hidden.
bool served_while_hidden(const runtime::RuntimeCore& rt) {
  for (const auto& item : rt.frame().actions.items()) {
    const auto tag = static_cast<unsigned>(item.action.kind());
    if (tag == 0 || tag == 1 || tag == 24 || tag == 25 || tag == 26 || tag == 32) return true;
  }
  return false;
}

// The rounding of surface sizes: halves away from zero, at least 1.
std::uint32_t pixels(float points, float scale) {
  const long v = std::lround(static_cast<double>(points) * scale);
  return static_cast<std::uint32_t>(std::max(v, 1L));
}

}  // namespace

bool trace_input() {
  static const bool on = std::getenv("KIVRA_OVERLAY_TRACE_INPUT") != nullptr;
  return on;
}

std::shared_ptr<WindowFactory> x11_factory();          // x11_window.cpp
std::shared_ptr<WindowFactory> layer_shell_factory();  // layer_window.cpp: none without a layer shell

// On a Wayland compositor with the layer shell the overlays are layer surfaces; elsewhere (X11,
// and mutter, which has none) they are X11 panels, on XWayland under mutter.
std::shared_ptr<WindowFactory> platform_factory() {
  if (auto layers = layer_shell_factory()) return layers;
  return x11_factory();
}

OverlayHostCore::OverlayHostCore(OverlaySettings settings, runtime::RuntimeCore& runtime, void* state, Instant now)
    : settings_(std::move(settings)),
      rt_(runtime),
      state_(state),
      shared_(std::make_shared<OverlayShared>()),
      factory_(settings_.factory ? settings_.factory : platform_factory()),
      meter_(settings_.name, frame::surface_stats::make_stats(), now),
      frame_clock_(now) {
  shared_->stats = meter_.shared();
  // With interaction tracing on, the overlay's interactions are measured like a window's.
  if (app::ToolingRuns* tooling = app::installed_tooling(); tooling != nullptr && !rt_.tooling().tracker) {
    rt_.set_tracker(tooling->make_tracker());
  }
  placement_ = settings_.placement;
  if (settings_.prewarm && settings_.prewarm_after) prewarm_due_ = now + *settings_.prewarm_after;
  size_ = {settings_.width, settings_.height};
  layout_ = placement::Layout{settings_.width, settings_.height, settings_.vertical_inset, settings_.horizontal_inset,
                              settings_.align, settings_.bottom};
  level_ = settings_.level;
  input_mode_ = settings_.input;
  rt_.set_host_flag(settings_.env_first);
  rt_.set_reduced_motion(platform::preferences::reduced_motion());
  rt_.set_clock_origin(now);
  rt_.set_size(settings_.width, settings_.height);
  rt_.set_visible(false);
  // An overlay on the desktop opens the links its handlers ask for, as a window does; one on a
  // test's windows only records them.
  if (!settings_.factory) {
    rt_.open_urls_with(open_url::open);
  }
  if (rt_.live().live_wake) rt_.live().live_wake->visible(false);
  missed_.backoff = kBackoffFloor;
}

OverlayHostCore::~OverlayHostCore() {
  {
    auto guard = shared_->status_lock.lock();
    shared_->status.has_window = 0;
    shared_->status.capture_excluded = 0;
    shared_->status.open = 0;
    shared_->status.pointer = 0;
  }
  shared_->window_state.store(2, std::memory_order_release);
  // Nothing runs the queued work any more; dropped here, a closure holding the overlay's own
  // handle (as scenes are given theirs) no longer keeps the shared record alive by itself.
  (void)shared_->take();
  link_.reset();
  win_.reset();
  panel_cursor_.reset();
  if (factory_->has_gpu()) factory_->park_gpu();
}

bool OverlayHostCore::warm() const { return settings_.prewarm && !parks(); }

void OverlayHostCore::end_turn() { window::flush_clipboard(clipboard_, rt_); }

std::uint64_t OverlayHostCore::draw_signature() const {
  const auto& draws = rt_.draw_list();
  const std::string_view bytes(reinterpret_cast<const char*>(draws.data()), draws.size() * sizeof(render::Instance));
  return std::hash<std::string_view>{}(bytes) ^ draws.size();
}

// --- Frame decision.

void OverlayHostCore::tick(Instant now) {
  const bool run = !rt_.frame().actions.empty() || (visible_ && !occluded_) || hiding() ||
                   (!visible_ && warm() && hidden_pace_.ready(now));
  if (run) {
    frame(now);
  } else {
    settle(now);
  }
}

void OverlayHostCore::settle(Instant now) {
  (void)rt_.tick();
  (void)rt_.catch_up();
  if (!rt_.frame().actions.empty()) {
    frame(now);
    return;
  }
  end_turn();
  if (visible_ || hiding()) {
    redraw_pending_ = true;
    return;
  }
  if (rt_.has_pending_work()) {
    redraw_pending_ = true;
    if (warm()) (void)hidden_pace_.changed(now);
  }
}

void OverlayHostCore::frame(Instant now) {
  const std::uint64_t before = draw_signature();
  bool more = false;
  if (warm()) {
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - frame_clock_.last()).count());
    frame_clock_.hold(now);
    more = rt_.advance(0.0, elapsed);
  } else {
    more = rt_.advance(0.0, 0.0);
  }
  end_turn();
  const bool moved = draw_signature() != before;
  if (!visible_ && !hiding() && moved) {
    hidden_pace_.last = now;
    hidden_pace_.due = false;
  }
  if (!(!moved && !more && presented_)) {
    redraw_pending_ = true;
    presented_ = false;
  }
}

void OverlayHostCore::on_wake(const window::StartCause& cause) {
  using K = window::StartCause::Kind;
  const Instant now = cause.start == Instant{} ? std::chrono::steady_clock::now() : cause.start;
  meter_.turn(cause.kind == K::resume_time_reached || cause.kind == K::poll,
              cause.kind == K::resume_time_reached && cause.slept, now);
  occlusion_checked_ = false;
  if (win_) {
    win_->on_timer(now);
    const auto news = win_->take_backdrop_news();
    if (news.rebuild) rt_.request_rebuild();
    if (news.redraw || news.rebuild) redraw_pending_ = true;
  }
  if (cause.kind != K::resume_time_reached && cause.kind != K::poll) return;
  if (prewarm_due_ && now >= *prewarm_due_) {
    prewarm_due_.reset();
    if (shared_->window_state.load(std::memory_order_acquire) == 0) open_window(false, now);
  }
  if (hide_at_ && now >= *hide_at_) hide(Duration::zero(), now);
  if (const auto wake = window::pacing::next_wake(rt_); wake && *wake <= now) {
    if ((!visible_ && !hiding()) || occluded_) {
      tick(now);
    } else if (retry_at_ && *retry_at_ > now) {
      tick(now);
    } else {
      if (presented_ && !redraw_pending_) stale_frame_ = true;
      redraw_pending_ = true;
    }
  }
  if (!visible_ && !hiding() && hidden_pace_.take_due(now)) tick(now);
  if (retry_at_ && now >= *retry_at_) {
    retry_at_.reset();
    redraw_pending_ = true;
  }
}

bool OverlayHostCore::sync_screen_origin() {
  if (!win_) return false;
  const auto at = win_->position();
  if (!at) return false;
  const float s = win_->scale();
  const std::pair<float, float> origin{static_cast<float>(at->first) / s, static_cast<float>(at->second) / s};
  if (origin_ == origin) return false;
  origin_ = origin;
  if (!rt_.set_screen_origin(origin.first, origin.second)) return false;
  if (rt_.queue_layout_reads(false, true)) {
    redraw_pending_ = true;
    if (visible_ || hiding()) presented_ = false;
  }
  return true;
}

// --- Placement.

void OverlayHostCore::resolve_size() {
  placement::Layout edge = layout_;
  edge.width = size_.first;
  edge.height = size_.second;
  if (win_) {
    if (const auto rect = win_->rect_size(edge, placement_)) {
      layout_.width = rect->first;
      layout_.height = rect->second;
      return;
    }
  }
  if (const auto size = placement::resolved_size(factory_->monitors(), factory_->primary(), placement_, size_)) {
    layout_.width = size->first;
    layout_.height = size->second;
  }
}

void OverlayHostCore::place() {
  if (!win_) return;
  win_->place(layout_, placement_);
  (void)sync_screen_origin();
  const auto at = win_->position();
  if (!at) return;
  if (last_position_ && *last_position_ != *at) {
    const float s = win_->scale();
    const float dx = static_cast<float>(at->first - last_position_->first) / s;
    const float dy = static_cast<float>(at->second - last_position_->second) / s;
    // Window-local pointer positions stay right after the window moved, and so does the press's
    // start: a drag that moves its own window keeps measuring the pointer's way on the screen.
    rt_.shift_pointer(dx, dy);
  }
  last_position_ = *at;
}

// --- Window lifecycle.

WindowSpec OverlayHostCore::spec() const {
  WindowSpec s;
  s.name = settings_.name;
  s.layout = layout_;
  s.placement = placement_;
  s.interactive = settings_.interactive;
  s.follow_pointer = settings_.follow_pointer;
  s.capture_excluded = settings_.capture_excluded;
  s.takes_keys = settings_.takes_keys;
  s.prewarm = settings_.prewarm;
  s.reserved = settings_.reserved;
  s.level_offset = settings_.level_offset;
  s.input = static_cast<platform::x11::OverlayInput>(input_mode_);
  s.wake = [weak = std::weak_ptr<OverlayShared>(shared_)] {
    if (auto shared = weak.lock()) shared->wake();
  };
  s.blend_srgb = rt_.window().srgb_output;
  if (settings_.gpu_layer) s.features = settings_.gpu_layer->features();
  s.gpu_layer = settings_.gpu_layer;
  s.backdrop = settings_.backdrop;
  return s;
}

void OverlayHostCore::cant_show(const std::string& text) {
  print_line("kivra: overlay " + settings_.name + " can't show: " + text);
  {
    auto guard = shared_->error_lock.lock();
    shared_->error = text;
  }
  shared_->window_state.store(2, std::memory_order_release);
}

void OverlayHostCore::open_window(bool force, Instant now) {
  if (win_) return;
  if (!force && parks()) return;
  prewarm_due_.reset();
  resolve_size();
  auto made = factory_->open(spec());
  if (!made) {
    cant_show(made.error().text);
    return;
  }
  win_ = std::move(*made);
  // The desktop's colour scheme; dark when it gives none.
  dark_ = platform::preferences::window_dark(std::nullopt);
  const auto appearance = dark_ ? theme::Appearance::dark : theme::Appearance::light;
  if (rt_.window().appearance != appearance) {
    rt_.set_appearance(appearance);
    rt_.request_rebuild();
  }
  live_scale_ = win_->scale();
  surface_w_ = pixels(layout_.width, live_scale_);
  surface_h_ = pixels(layout_.height, live_scale_);
  rt_.set_size(layout_.width, layout_.height);
  rt_.set_pixel_scale(live_scale_);
  {
    auto guard = shared_->gpu_lock.lock();
    shared_->gpu_description = factory_->gpu_description();
  }
  if (link_wake_) link_ = win_->make_link(link_wake_, false);
  if (level_) win_->set_level(*level_);
  {
    auto guard = shared_->status_lock.lock();
    shared_->status.has_window = 1;
    shared_->status.window_number = win_->window_number();
    shared_->status.capture_excluded = win_->capture_excluded() ? 2 : 0;
    shared_->status.open = 1;
    shared_->status.pointer = 1;
  }
  place();
  {
    auto guard = shared_->error_lock.lock();
    shared_->error.reset();
  }
  shared_->window_state.store(1, std::memory_order_release);
  if (!settings_.env_third) {
    rt_.request_relayout();
    rt_.request_rebuild();
  }
  redraw_pending_ = true;
  presented_ = true;
  if (settings_.prewarm && (!force || !parks())) {
    (void)rt_.advance(0.0, 0.0);
    rt_.request_relayout();
    rt_.request_rebuild();
    (void)rt_.advance(0.0, 0.0);
    frame_clock_.hold(now);
    prewarm(now);
  }
  if (settings_.on_window && !on_window_called_) {
    on_window_called_ = true;
    settings_.on_window(shared_->window_status());
  }
}

void OverlayHostCore::take_appearance() {
  const auto appearance = dark_ ? theme::Appearance::dark : theme::Appearance::light;
  bool changed = rt_.window().appearance != appearance;
  rt_.set_appearance(appearance);
  const auto a = platform::accent::system_accent();
  const auto colour = [](const platform::accent::Rgba& c) { return color::Color{c[0], c[1], c[2], c[3]}; };
  const std::array<color::Color, 4> accents{colour(a.accent_light), colour(a.accent_dark), colour(a.focus_light),
                                            colour(a.focus_dark)};
  if (accents != rt_.window().accent_colors) {
    rt_.set_accent_colors(accents);
    changed = true;
  }
  const auto bars = platform::scroll_bars::current();
  if (!(bars == rt_.window().scroll_bars)) {
    rt_.set_scroll_bars(bars);
    changed = true;
  }
  if (changed) {
    rt_.request_rebuild();
    redraw_pending_ = true;
  }
}

void OverlayHostCore::show(Duration fade, Instant now) {
  if (visible_) return;
  take_appearance();
  const bool was_hiding = hiding();
  hide_at_.reset();
  park_at_.reset();
  const auto before = std::pair{layout_.width, layout_.height};
  resolve_size();
  if (!win_) {
    open_window(true, now);
    if (!win_ || shared_->error_text()) return;
  }
  if (rt_.live().live_wake) rt_.live().live_wake->visible(true);
  rt_.set_visible(true);
  if (rt_.has_pending_work() || (rt_.live().live_wake && rt_.live().live_wake->is_pending())) redraw_pending_ = true;
  if (before != std::pair{layout_.width, layout_.height}) apply_size(now);
  if (!was_hiding && !warm() && !settings_.env_third) {
    rt_.request_relayout();
    rt_.request_rebuild();
  }
  place();
  resize(win_ ? win_->scale() : live_scale_, now);
  if (!win_) return;
  // An overlay that draws on show has its frame in the panel before it is ordered in: that frame
  // is the one shown, and only what is still pending (a missed acquire, an animation) draws again.
  const bool drew_on_show = !was_hiding && settings_.prewarm;
  if (!was_hiding) draw_on_show(now);
  win_->show(fade, now);
  visible_ = true;
  attach_accessibility();
  keys_lost_told_ = false;
  hidden_pace_ = {};
  missed_.backoff = kBackoffFloor;
  occluded_ = false;
  occlusion_checked_ = true;
  if (win_->occluded()) {
    set_occluded(true);
  } else if (link_wake_) {
    make_or_update_link();
  }
  if (!warm() && !drew_on_show) redraw_pending_ = true;
  if (rt_.has_pending_work() || (settings_.gpu_layer && settings_.gpu_layer->active())) presented_ = false;
}

void OverlayHostCore::hide(Duration delay, Instant now) {
  // Presses made just before the hide still count.
  deliver_fn_keys();
  const bool was_shown = visible_ || hiding();
  // An overlay that took keys loses the keyboard: its handlers hear the modifiers released.
  if (settings_.takes_keys && !keys_lost_told_) {
    keys_lost_told_ = true;
    rt_.set_modifiers({});
    const auto cleared = input::physical_input::PhysicalInput::modifiers({});
    rt_.post_action(runtime::action::Action::make<runtime::action::Kind::key_input>(runtime::action::KeyInput{cleared}));
  }
  if (delay > Duration::zero() && (visible_ || hiding())) {
    hide_at_ = now + delay;
  } else {
    hide_at_.reset();
    if (link_) link_->stop();
    if (rt_.live().live_wake) rt_.live().live_wake->visible(false);
    rt_.set_visible(false);
    retry_at_.reset();
    last_frame_.reset();
    stale_frame_ = false;
    detach_accessibility();
  }
  visible_ = false;
  rt_.cancel_pointer();
  sync_cursor();
  if (!visible_ && !hiding() && served_while_hidden(rt_)) tick(now);
  if (win_) win_->hide(hiding() ? delay : Duration::zero(), now);
  if (was_shown && !hiding() && parks()) park();
}

void OverlayHostCore::park() {
  if (!parks() || !win_) return;
  close_window();
  // The GPU and renderer go through the renderer's park, which frees their resources.
  factory_->park_gpu();
  {
    auto guard = shared_->gpu_lock.lock();
    shared_->gpu_description.reset();
  }
  // A software rasteriser frees its shaders and buffers into the allocator's arenas, spread
  // over its threads; they go back to the system here rather than staying with the process.
  ::malloc_trim(0);
}

void OverlayHostCore::close_window() {
  detach_accessibility();
  link_.reset();
  win_.reset();
  panel_cursor_.reset();
  on_window_called_ = false;
  last_position_.reset();
  origin_.reset();
  auto guard = shared_->status_lock.lock();
  shared_->status.has_window = 0;
}

void OverlayHostCore::reopen_window(Instant now) {
  if (!win_) return;
  if (hiding()) hide(Duration::zero(), now);
  const bool shown = visible_;
  if (shown) {
    if (link_) link_->stop();
    visible_ = false;
  }
  close_window();
  if (shown) {
    show(Duration::zero(), now);
  } else if (warm()) {
    open_window(false, now);
  }
}

void OverlayHostCore::release() {
  close_window();
  factory_->park_gpu();
}

void OverlayHostCore::fail(const std::string& text, Instant now) {
  hide(Duration::zero(), now);
  close_window();
  cant_show(text);
}

void OverlayHostCore::apply_size(Instant now) {
  if (!win_) return;
  const float scale = live_scale_;
  live_scale_ = 0.0F;
  rt_.set_size(layout_.width, layout_.height);
  place();
  resize(scale, now);
}

void OverlayHostCore::resize(float scale, Instant now) {
  if (!win_) return;
  const float diff = std::fabs(live_scale_ - scale);
  if (!(diff >= 1.1920929e-7F) && !std::isnan(diff)) return;
  live_scale_ = scale;
  const std::uint32_t w = pixels(layout_.width, scale);
  const std::uint32_t h = pixels(layout_.height, scale);
  if (auto configured = win_->configure(w, h); !configured) {
    fail("could not resize its GPU surface: " + configured.error(), now);
    return;
  }
  surface_w_ = w;
  surface_h_ = h;
  rt_.set_size(layout_.width, layout_.height);
  rt_.set_pixel_scale(scale);
  redraw_pending_ = true;
}

void OverlayHostCore::draw_on_show(Instant now) {
  if (!settings_.prewarm) return;
  frame(now);
  prewarm(now);
}

// --- Drawing.

platform::x11::OverlayInput OverlayHostCore::resolved(InputMode mode) const {
  using platform::x11::OverlayInput;
  if (mode == 0) return settings_.interactive ? OverlayInput::All : OverlayInput::None;
  return static_cast<OverlayInput>(mode);
}

namespace {
// What the last frame painted as taking the pointer, in points; a box inside another adds nothing.
std::vector<platform::x11::Rect> input_regions(const runtime::paint::DisplayList& display) {
  using platform::x11::Rect;
  const auto within = [](const Rect& a, const Rect& b) {
    return b.x0 <= a.x0 && b.y0 <= a.y0 && a.x1 <= b.x1 && a.y1 <= b.y1;
  };
  std::vector<Rect> out;
  for (const runtime::paint::Region& hit : display.hits) {
    const Rect r{hit.rect.x0, hit.rect.y0, hit.rect.x1, hit.rect.y1};
    if (!(r.x0 < r.x1 && r.y0 < r.y1)) continue;
    if (std::ranges::any_of(out, [&](const Rect& o) { return within(r, o); })) continue;
    std::erase_if(out, [&](const Rect& o) { return within(o, r); });
    out.push_back(r);
  }
  return out;
}
}  // namespace

void OverlayHostCore::sync_cursor() {
  const platform::x11::OverlayInput mode = resolved(input_mode_);
  bool over = false;
  if (const auto& at = rt_.pointer().pointer) {
    over = at->x >= 0.0F && at->y >= 0.0F && at->x < layout_.width && at->y < layout_.height;
    // In regions, only over one of them, unless a press or drag holds the pointer.
    if (over && mode == platform::x11::OverlayInput::Regions && !rt_.pointer().press) {
      const auto regions = input_regions(rt_.paint().display);
      over = std::ranges::any_of(regions, [&](const platform::x11::Rect& r) {
        return r.x0 <= at->x && at->x < r.x1 && r.y0 <= at->y && at->y < r.y1;
      });
    }
  }
  if (!win_) return;
  const bool active = mode != platform::x11::OverlayInput::None && visible_ && over;
  std::optional<cursor::Cursor> wanted;
  if (active) wanted = rt_.pointer_cursor();
  if (panel_cursor_ && *panel_cursor_ == wanted) return;
  panel_cursor_ = wanted;
  win_->set_cursor(std::move(wanted));
}

void OverlayHostCore::set_regions() {
  if (!win_) return;
  win_->set_regions(input_regions(rt_.paint().display));
}

bool OverlayHostCore::link_running() const { return link_ && link_->running(); }

void OverlayHostCore::make_or_update_link() {
  if (!win_ || !link_wake_) return;
  if (!link_) link_ = win_->make_link(link_wake_, false);
}

void OverlayHostCore::set_pacing(bool redrawing) {
  meter_.set_pacing(platform::display_link::pacing(link_.get(), redrawing).first);
}

bool OverlayHostCore::settled(bool more, std::optional<Instant> next_tick) const {
  if (more || !rt_.frame().actions.empty()) return false;
  if (!next_tick) return true;
  const auto wake = window::pacing::next_wake(rt_);
  return !wake || *next_tick < *wake;
}

window::FrameFacts OverlayHostCore::frame_facts(std::optional<Instant> target) {
  window::FrameFacts f = window::runtime_facts(rt_);
  // The overlay clears to nothing, and its surface is known by its size.
  f.background = color::Color{0, 0, 0, 0};
  f.transparent = true;
  f.width = surface_w_;
  f.height = surface_h_;
  f.target = target;
  return f;
}

void OverlayHostCore::set_occluded(bool occluded) {
  occluded_ = occluded;
  presented_ = true;
  last_frame_.reset();
  stale_frame_ = false;
  if (occluded) {
    if (link_) link_->stop();
    if (rt_.live().live_wake) rt_.live().live_wake->visible(false);
    rt_.set_visible(false);
    return;
  }
  if (!visible_ && !hiding()) return;
  redraw_pending_ = true;
  missed_.backoff = kBackoffFloor;
  if (rt_.live().live_wake) rt_.live().live_wake->visible(true);
  rt_.set_visible(true);
  make_or_update_link();
}

void OverlayHostCore::missed_frame(MissKind kind, bool paced, bool after_retry, Instant now) {
  if (after_retry) {
    end_turn();
  } else {
    tick(now);
  }
  retry_at_ = missed_.retry(kind, paced, now);
  if (win_ && retry_at_ && link_) link_->stop();
  set_pacing(kind != MissKind::not_now);
}

void OverlayHostCore::skip_unchanged() {
  end_turn();
  set_regions();
  meter_.redraw(true);
  redraw_pending_ = false;
  presented_ = true;
  runtime_settled_ = true;
  set_pacing(false);
}

std::optional<MissKind> OverlayHostCore::acquire(bool prewarm) {
  return win_->acquire(prewarm ? 2 : 1, meter_, prewarm);
}

void OverlayHostCore::draw(bool prewarm, Instant now) {
  const bool stale = std::exchange(stale_frame_, false);
  apply_input_mode();
  if (!win_) return;
  if (!prewarm) {
    if (!occlusion_checked_) {
      occlusion_checked_ = true;
      if (win_->occluded()) {
        if (!hiding() && !occluded_) set_occluded(true);
      } else if (occluded_) {
        set_occluded(false);
      }
    }
    // A covered overlay draws nothing, unless its layer is ending: the frames it takes lead to
    // the layer's own hide.
    if (occluded_ && !(settings_.gpu_layer && settings_.gpu_layer->ending())) {
      if (retry_at_ && *retry_at_ > now) return;
      meter_.skipped(now);
      missed_frame(MissKind::not_now, false, false, now);
      return;
    }
  }
  if (!redraw_pending_ && presented_) return;
  if (!prewarm) {
    if (retry_at_ && *retry_at_ > now) return;
    retry_at_.reset();
  }
  if (!win_) return;

  // The unchanged-frame test: a stale timer wake whose frame equals the one on screen.
  bool advanced = false;
  bool more = false;
  Instant t0 = now;
  if (!prewarm && stale && last_frame_ && !settings_.gpu_layer && rt_.frame().actions.empty() &&
      win_->renderer_blend() == rt_.window().srgb_output && !(link_ && !link_->defers_start(now))) {
    const auto [a, b] = frame_clock_.step(t0, false);
    more = rt_.advance(a, b);
    advanced = true;
    const bool same = !more && frame_unchanged(last_frame_, frame_facts(std::nullopt));
    if (same) {
      skip_unchanged();
      return;
    }
  }

  std::optional<Instant> target;
  if (!prewarm && link_) {
    const auto next = link_->next_frame(now);
    if (next.kind == platform::display_link::NextFrame::Kind::wait) return;
    if (next.kind == platform::display_link::NextFrame::Kind::at) target = next.at;
  }
  const bool paced = link_running();
  if (!prewarm) meter_.redraw(paced, now);
  if (win_->renderer_blend() != rt_.window().srgb_output && !win_->switch_blend(rt_.window().srgb_output)) {
    fail("its GPU surface refused a new configuration", now);
    return;
  }
  if (const auto miss = acquire(prewarm)) {
    if (*miss == MissKind::refused) {
      fail("its GPU surface refused a new configuration", now);
      return;
    }
    if (prewarm) return;
    if (*miss == MissKind::not_now && !hiding() && !occluded_ && win_->occluded()) set_occluded(true);
    missed_frame(*miss, paced, false, now);
    return;
  }
  const Instant tf = advanced ? t0 : now;
  const Instant at = target.value_or(tf);
  if (!advanced) {
    if (!prewarm && runtime_settled_ && !redraw_pending_ && rt_.is_idle()) {
      (void)frame_clock_.step(at, false);
      more = false;
    } else if (prewarm) {
      frame_clock_.hold(at);
      more = rt_.advance(0.0, 0.0);
    } else {
      // Motion follows the elapsed time while something animates, as in the main window; the
      // first frame of an animation steps by the nominal 1/120 s, so it never starts with the
      // idle gap. Stepped by 1/120 s a frame, a full-display fade on a software renderer drew
      // three times the frames it needs and took well over a second.
      const bool live = (settings_.gpu_layer && settings_.gpu_layer->active()) || rt_.frame().animating;
      const auto [a, b] = frame_clock_.step(at, live);
      more = rt_.advance(a, b);
    }
  }
  end_turn();
  set_regions();
  const bool presented_ok = win_->render_present(rt_);
  render::gpu_events::presented();
  if (!presented_ok) {
    missed_frame(MissKind::not_yet, paced, true, now);
    redraw_pending_ = true;
    return;
  }
  std::optional<Instant> next_tick;
  redraw_pending_ = false;
  if (!prewarm) rt_.finish_interaction(std::chrono::steady_clock::now(), std::nullopt);
  if (!prewarm && settings_.on_presented) settings_.on_presented(rt_);
  if (!prewarm) {
    meter_.presented(now);
    if (link_running()) next_tick = now + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / link_->refresh_hz()));
  }
  const bool wants = settings_.gpu_layer && settings_.gpu_layer->active();
  presented_ = settled(more || wants, next_tick);
  runtime_settled_ = !prewarm && settled(more, next_tick);
  // Only a frame that settled, drawn by the renderer, is kept: a custom layer's picture is not
  // what the draw list describes.
  keep_settled_frame(last_frame_, frame_facts(next_tick), presented_ && !prewarm && !settings_.gpu_layer);
  if (!prewarm) missed_.backoff = kBackoffFloor;
  bool running = false;
  if (link_) {
    link_->presented(now);
    if (prewarm || presented_) link_->stop();
    running = link_->running();
  }
  if (!prewarm && !presented_ && !running) retry_at_ = tf + kPaceStep;
  if (!prewarm) {
    if (!link_ && link_wake_) link_ = win_->make_link(link_wake_, true);
    set_pacing(!presented_);
  }
}

void OverlayHostCore::prewarm(Instant now) {
  if (!win_) return;
  set_regions();
  auto guard = win_->prewarm();
  redraw_pending_ = true;
  draw(true, now);
  if (win_) win_->wait_idle();
}

// --- The loop's hooks.

std::optional<Instant> OverlayHostCore::wake_at(Instant now) {
  (void)now;
  std::optional<Instant> at = link_running() ? std::nullopt : window::pacing::next_wake(rt_);
  if (win_ && !occluded_) at = window::earliest(at, win_->next_deadline());
  if (visible_ || hiding()) at = window::earliest(at, retry_at_);
  at = window::earliest(at, hide_at_);
  if (!visible_ && !hiding()) at = window::earliest(at, hidden_pace_.deadline());
  if (!win_) at = window::earliest(at, prewarm_due_);
  return at;
}

void OverlayHostCore::on_user_event(const window::WakeEvent& event, Instant now) {
  meter_.mark_waited();
  // The loop's second callback for an overlay (payload 1) is the one its display links call.
  const bool refresh = event.kind == window::WakeEvent::Kind::display_link ||
                       (event.kind == window::WakeEvent::Kind::overlay && event.payload == 1);
  if (refresh) {
    if (!win_ || !link_running()) return;
    if (hide_at_ && now >= *hide_at_) hide(Duration::zero(), now);
    if (visible_ || hiding()) draw(false, now);
    return;
  }
  if (event.kind == window::WakeEvent::Kind::overlay) apply_requests(now);
  // Payload 1: the colour scheme changed; otherwise other desktop settings (the accent).
  if (event.kind == window::WakeEvent::Kind::appearance) {
    if (event.payload == 1) theme_changed(platform::preferences::window_dark(std::nullopt));
    if (visible_) take_appearance();
  }
}

void OverlayHostCore::theme_changed(bool dark) {
  dark_ = dark;
  const auto appearance = dark ? theme::Appearance::dark : theme::Appearance::light;
  if (rt_.window().appearance != appearance) {
    rt_.set_appearance(appearance);
    rt_.request_rebuild();
  }
  // Accent colours and scroll bars are read again when the overlay shows or redraws.
  redraw_pending_ = true;
}

void OverlayHostCore::deliver_fn_keys() {
  auto* watcher = win_ ? win_->fn_keys() : nullptr;
  if (!watcher) return;
  auto states = watcher->take();
  if (states.empty() || !visible_ || !settings_.takes_keys) return;
  rt_.feed_fn_states(states);
  redraw_pending_ = true;
}

void OverlayHostCore::end_of_turn(Instant now) {
  // Whatever the turn did, the cursor follows the runtime at its end.
  struct CursorAtEnd {
    OverlayHostCore* core;
    ~CursorAtEnd() { core->sync_cursor(); }
  } cursor_at_end{this};
  deliver_fn_keys();
  sync_accessibility();
  if (win_ && win_->stale_visual()) reopen_window(now);
  if (visible_) {
    if (win_) {
      if (!occlusion_checked_) {
        occlusion_checked_ = true;
        if (win_->occluded()) {
          if (!hiding() && !occluded_) set_occluded(true);
        } else if (occluded_) {
          set_occluded(false);
        }
      }
      win_->observe_pointer(now, !occluded_);
      for (const auto& event : win_->take_events()) window_event(event, now);
      if (!win_) return;
      take_pointer_samples();
    }
    draw(false, now);
    return;
  }
  if (!hiding() && served_while_hidden(rt_)) tick(now);
  if (hiding()) {
    if (now < *hide_at_) {
      draw(false, now);
      return;
    }
    hide(Duration::zero(), now);
  }
}

void OverlayHostCore::attach(WakeFn wake, WakeFn link_wake) {
  link_wake_ = std::move(link_wake);
  wake_ = wake;
  clipboard_.connect(wake);
  shared_->set_wake(wake);
  // Live values wake the overlay through the same callback; it hears them only while shown.
  if (wake) {
    rt_.reset_live_wake(wake);
    rt_.live().live_wake->visible(visible_);
  }
  if (wake) wake();
}

void OverlayHostCore::attach_accessibility() {
  // Without the host's wake nothing would bring the platform's requests to this thread.
  if (a11y_adapter_ || !wake_) return;
  auto made = settings_.a11y_backend
                  ? a11y::Adapter::with_backend(settings_.a11y_backend, wake_)
                  : a11y::Adapter::create(a11y::View{settings_.name, win_ ? win_->window_number() : 0U}, wake_);
  if (!made) return;
  a11y_adapter_ = std::move(made->first);
  a11y_link_.emplace(std::move(made->second));
  if (win_) a11y_adapter_->focus(win_->is_key());
}

void OverlayHostCore::detach_accessibility() {
  if (!a11y_adapter_) return;
  a11y_adapter_.reset();
  a11y_link_.reset();
  rt_.drop_accessibility();
}

void OverlayHostCore::sync_accessibility() {
  if (!a11y_link_) return;
  if (origin_) a11y_adapter_->place(origin_->first, origin_->second, win_ ? win_->scale() : 1.0F);
  if (a11y::service(rt_, a11y_adapter_.get(), *a11y_link_, settings_.name, true) > 0) {
    redraw_pending_ = true;
    presented_ = false;
  }
}

}  // namespace kivra::overlay
